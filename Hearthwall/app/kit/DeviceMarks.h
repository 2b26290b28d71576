#pragma once
// The small marks the device views, a person's device rows, the map and the tray share: the
// filled dot before a device's name or its online text (green while the device is online, grey at
// half strength otherwise), the faint fill behind a badge or a type's tile, and the colour of a
// device's access state. Main thread only.
#include <QColor>
#include <QWidget>

#include "Hearthwall/viewmodels/kit/AccessState.h"

class QPainter;

namespace hearthwall {

class OnlineDot final : public QWidget {
 public:
  explicit OnlineDot(bool online, QWidget* parent = nullptr);
  void setOnline(bool online);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool online_;
};

// Fills a rounded rectangle with the faintest fill of the palette's text colour.
void fillQuaternary(QPainter& painter, const QRectF& area, qreal radius);

// The palette's colour of an access state's tint.
QColor accessColor(AccessTint tint);

}  // namespace hearthwall
