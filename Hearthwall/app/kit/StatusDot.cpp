#include "Hearthwall/app/kit/StatusDot.h"

#include <QPainter>

#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall::kit {

QColor tintColor(StatusTint tint) {
  switch (tint) {
    case StatusTint::green: return color(NamedColor::green);
    case StatusTint::orange: return color(NamedColor::orange);
    case StatusTint::red: return color(NamedColor::red);
    case StatusTint::gray: return color(NamedColor::gray);
  }
  return color(NamedColor::gray);
}

StatusDot::StatusDot(int diameter, int ring, QWidget* parent) : QWidget(parent), diameter_(diameter), ring_(ring) {
  setFixedSize(diameter + 2 * ring, diameter + 2 * ring);
  setColor(kit::color(NamedColor::gray));
}

void StatusDot::setColor(const QColor& color) {
  // Held in the palette, where a switch between light and dark finds it and recolours it by the
  // theme entry it came from, as it does a label's text.
  QPalette own = palette();
  own.setColor(QPalette::WindowText, color);
  setPalette(own);
  update();
}

QColor StatusDot::color() const { return palette().color(QPalette::WindowText); }

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  if (ring_ > 0) {
    painter.setBrush(kit::color(ColorRole::windowBackground));
    painter.drawEllipse(rect());
  }
  painter.setBrush(color());
  painter.drawEllipse(QRectF(ring_, ring_, diameter_, diameter_));
}

}  // namespace hearthwall::kit
