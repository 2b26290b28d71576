#include "Hearthwall/app/kit/AppLogo.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>

#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {

AppLogo::AppLogo(int size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(size, size);
  setAccessibleName(QStringLiteral("Hearthwall"));
}

void AppLogo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  const QIcon icon = QApplication::windowIcon();
  if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
    icon.paint(&painter, rect());
    return;
  }
  // No installed icon: a rounded tile in the accent colour with the shield on it.
  const QRectF tile = QRectF(rect()).adjusted(1, 1, -1, -1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kit::color(kit::ColorRole::accent));
  painter.drawRoundedRect(tile, size_ * 0.22, size_ * 0.22);
  const qreal inset = size_ * 0.2;
  kit::SymbolCatalog::shared().paint(painter, tile.adjusted(inset, inset, -inset, -inset),
                                     QStringLiteral("shield.lefthalf.filled"), Qt::white);
}

}  // namespace hearthwall
