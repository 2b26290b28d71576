#include "Hearthwall/app/kit/DeviceMarks.h"

#include <QPainter>

#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {

OnlineDot::OnlineDot(bool online, QWidget* parent) : QWidget(parent), online_(online) { setFixedSize(7, 7); }

void OnlineDot::setOnline(bool online) {
  online_ = online;
  update();
}

void OnlineDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = online_ ? kit::color(kit::NamedColor::green) : kit::color(kit::NamedColor::gray);
  if (!online_) fill.setAlphaF(0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawEllipse(rect());
}

void fillQuaternary(QPainter& painter, const QRectF& area, qreal radius) {
  QColor fill = kit::color(kit::ColorRole::primaryText);
  fill.setAlphaF(0.08);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(area, radius, radius);
  painter.restore();
}

QColor accessColor(AccessTint tint) {
  switch (tint) {
    case AccessTint::orange: return kit::color(kit::NamedColor::orange);
    case AccessTint::indigo: return kit::color(kit::NamedColor::indigo);
    case AccessTint::green: return kit::color(kit::NamedColor::green);
    case AccessTint::red: return kit::color(kit::NamedColor::red);
  }
  return kit::color(kit::ColorRole::primaryText);
}

}  // namespace hearthwall
