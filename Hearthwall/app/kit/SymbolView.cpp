#include "Hearthwall/app/kit/SymbolView.h"

#include <QPainter>

#include "Hearthwall/app/kit/SymbolCatalog.h"

namespace hearthwall::kit {

SymbolView::SymbolView(const QString& name, int size, QWidget* parent) : QWidget(parent), name_(name) {
  setFixedSize(size, size);
}

void SymbolView::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  update();
}

void SymbolView::setColor(std::optional<QColor> color) {
  color_ = color;
  update();
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  SymbolCatalog::shared().paint(painter, rect(), name_, color_.value_or(palette().color(foregroundRole())));
}

}  // namespace hearthwall::kit
