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
  // Held as the widget's own text colour, where the theme finds it: a switch between light and
  // dark recolours it by the entry it came from (the theme's green of the new scheme), as it does
  // a label's text; a colour kept aside would stay the old scheme's, too faint on the new ground.
  QPalette own = palette();
  if (color) {
    own.setColor(QPalette::WindowText, *color);
    setPalette(own);
  } else {
    setPalette(QPalette());
  }
  color_ = color.has_value();
  update();
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  SymbolCatalog::shared().paint(painter, rect(), name_,
                                palette().color(color_ ? QPalette::WindowText : foregroundRole()));
}

}  // namespace hearthwall::kit
