/*
 * Builds small widgets without a parent, so the layout or widget that takes one in becomes its
 * owner.
 */
#include "Hearthwall/app/ViewParts.h"

#include <QHBoxLayout>
#include <QProgressBar>

namespace hearthwall {

kit::PlainTextLabel* wrappedText(const QString& text, kit::FontRole role, const QColor& colour) {
  auto* label = new kit::PlainTextLabel(text);
  label->setWordWrap(true);
  kit::setTextStyle(label, role, colour);
  return label;
}

QWidget* hbox(std::initializer_list<QWidget*> widgets, bool stretch) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kit::spacing);
  for (auto* widget : widgets) layout->addWidget(widget);
  if (stretch) layout->addStretch();
  return row;
}

QProgressBar* smallSpinner() {
  auto* bar = new QProgressBar;
  // A range from 0 to 0 puts the bar in its busy state, which moves without showing a percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(40, 6);
  return bar;
}

}  // namespace hearthwall
