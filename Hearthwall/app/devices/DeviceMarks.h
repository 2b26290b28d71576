#pragma once
// The small marks the device list and the inspector share: the filled dot before a device's name
// or its online text (green while the device is online, grey at half strength otherwise) and the
// faint fill behind a badge or a type's tile. Main thread only.
#include <QWidget>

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

}  // namespace hearthwall
