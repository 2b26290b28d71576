#include "Hearthwall/app/kit/ViewParts.h"

#include <QComboBox>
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
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(40, 6);
  return bar;
}

void fillPicker(QComboBox& picker, const std::vector<PickerEntry>& entries) {
  bool same = picker.count() == static_cast<int>(entries.size());
  for (int index = 0; same && index < picker.count(); ++index) {
    const PickerEntry& entry = entries[static_cast<std::size_t>(index)];
    same = picker.itemText(index) == entry.title && picker.itemData(index).toString() == entry.data;
  }
  if (same) return;
  picker.clear();
  for (const PickerEntry& entry : entries) picker.addItem(entry.title, entry.data);
}

}  // namespace hearthwall
