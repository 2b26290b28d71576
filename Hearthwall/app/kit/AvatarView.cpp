#include "Hearthwall/app/kit/AvatarView.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "Hearthwall/app/kit/SymbolCatalog.h"

namespace hearthwall::kit {

namespace {

QFont textFont(const QFont& base, int size) {
  QFont font = base;
  font.setPixelSize(size);
  return font;
}

}  // namespace

AvatarView::AvatarView(const QString& avatar, int size, QWidget* parent)
    : QWidget(parent), avatar_(avatar), size_(size) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AvatarView::setAvatar(const QString& avatar) {
  if (avatar == avatar_) return;
  avatar_ = avatar;
  updateGeometry();
  update();
}

void AvatarView::setSize(int size) {
  if (size == size_) return;
  size_ = size;
  updateGeometry();
  update();
}

bool AvatarView::isSymbol(const QString& avatar) { return SymbolCatalog::shared().contains(avatar); }

void AvatarView::paint(QPainter& painter, const QRectF& area, const QString& avatar, int size, const QColor& color) {
  if (isSymbol(avatar)) {
    const double side = 0.8 * size;
    const QRectF square(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    SymbolCatalog::shared().paint(painter, square, avatar, color);
    return;
  }
  painter.save();
  painter.setFont(textFont(painter.font(), size));
  painter.setPen(color);
  painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, avatar);
  painter.restore();
}

QSize AvatarView::sizeHint() const {
  if (avatar_.isEmpty() || isSymbol(avatar_)) return {size_, size_};
  const QFontMetricsF metrics(textFont(font(), size_));
  return {std::max(size_, static_cast<int>(std::ceil(metrics.horizontalAdvance(avatar_)))),
          std::max(size_, static_cast<int>(std::ceil(metrics.height())))};
}

void AvatarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  paint(painter, rect(), avatar_, size_, palette().color(foregroundRole()));
}

}  // namespace hearthwall::kit
