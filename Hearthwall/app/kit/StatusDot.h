#pragma once
// The small filled circle the status views mark the daemon's state with (the sidebar's badge, the
// tray window's logo), optionally ringed in the window's background so it stands out where it
// overlaps a picture; and the colour of each status tint. Main thread only.
#include <QColor>
#include <QWidget>

#include "Hearthwall/viewmodels/kit/ViewTint.h"

namespace hearthwall::kit {

QColor tintColor(StatusTint tint);

class StatusDot : public QWidget {
 public:
  // `diameter` and `ring` in device-independent pixels; the widget is the dot and its ring.
  explicit StatusDot(int diameter = 8, int ring = 0, QWidget* parent = nullptr);
  void setColor(const QColor& color);
  // Follows the theme between light and dark, as a text colour does.
  QColor color() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int diameter_;
  int ring_;
};

}  // namespace hearthwall::kit
