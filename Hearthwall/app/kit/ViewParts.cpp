/*
 * Builds the small pieces that views are assembled from: labels, rows, a busy bar, a refillable
 * picker and two arrangements that adapt to their width. FieldWithButtons keeps its buttons in one
 * container and moves that between two grid cells as resize events arrive. WrappingRow runs both
 * measuring and placing through arrange(), so the height it reports for a width matches the rows
 * it then lays out.
 */
#include "Hearthwall/app/kit/ViewParts.h"

#include <algorithm>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QResizeEvent>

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

// An empty range of 0 to 0 puts QProgressBar in its busy state, moving without a percentage.
QProgressBar* smallSpinner() {
  auto* bar = new QProgressBar;
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(40, 6);
  return bar;
}

FieldWithButtons::FieldWithButtons(QWidget* field, std::initializer_list<QWidget*> buttons, int fieldRoom,
                                   QWidget* parent)
    : QWidget(parent), grid_(new QGridLayout(this)), fieldRoom_(fieldRoom) {
  // The field first among the children: a form row's title names the first control it finds.
  field->setParent(this);
  buttons_ = new QWidget(this);
  auto* row = new QHBoxLayout(buttons_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kit::spacing);
  // The leading stretch keeps the buttons at the right edge when the container spans the full
  // width under the field.
  row->addStretch(1);
  for (auto* button : buttons) row->addWidget(button);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(kit::spacing);
  grid_->setVerticalSpacing(kit::spacingSmall);
  grid_->addWidget(field, 0, 0);
  grid_->setColumnStretch(0, 1);
  // The buttons follow the field in the Tab order wherever they stand.
  QWidget* previous = field;
  for (auto* button : buttons) {
    // Buttons that refuse Tab focus are skipped, and previous stays at the last one that takes it,
    // so the chain has no gap.
    if (button->focusPolicy() & Qt::TabFocus) {
      QWidget::setTabOrder(previous, button);
      previous = button;
    }
  }
  placeButtons(false);
}

void FieldWithButtons::placeButtons(bool under) {
  buttonsUnder_ = under;
  // Removing only takes the container out of its grid cell; it stays a child of this widget and
  // can be added again.
  grid_->removeWidget(buttons_);
  if (under) {
    grid_->addWidget(buttons_, 1, 0);
  } else {
    grid_->addWidget(buttons_, 0, 1);
  }
}

void FieldWithButtons::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The limit rests on the buttons' size hint, not on where they stand now. With a fieldRoom_ of
  // 200 and buttons 120 wide it is 200 + 8 + 120 = 328: at 327 they go under, at 328 beside.
  const bool under = event->size().width() < fieldRoom_ + kit::spacing + buttons_->sizeHint().width();
  if (under != buttonsUnder_) placeButtons(under);
}

// Leaves a picker that already shows these entries untouched, so a repeated refresh keeps the
// user's selection. A rebuild does not restore the earlier choice.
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

namespace hearthwall {

WrappingRow::WrappingRow(QWidget* parent, Qt::Alignment side) : QLayout(parent), side_(side) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(kit::spacing);
}

// The layout owns its items, so it deletes them here; the widgets they wrap belong to their parent
// widget.
WrappingRow::~WrappingRow() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrappingRow::addItem(QLayoutItem* item) { items_.push_back(item); }
int WrappingRow::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* WrappingRow::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}
// Ownership of the item passes to the caller. Null past the end is what stops loops that take
// items until none is left.
QLayoutItem* WrappingRow::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  invalidate();
  return item;
}
Qt::Orientations WrappingRow::expandingDirections() const { return {}; }
bool WrappingRow::hasHeightForWidth() const { return true; }
int WrappingRow::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// The widest and tallest single minimum is enough, because the row can wrap down to one widget per
// line.
QSize WrappingRow::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) {
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  }
  const QMargins margins = contentsMargins();
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

// The preferred size has everything on one line; heightForWidth() covers narrower widths.
QSize WrappingRow::sizeHint() const {
  int width = 0;
  int height = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    width += (width > 0 ? spacing() : 0) + item->sizeHint().width();
    height = std::max(height, item->sizeHint().height());
  }
  const QMargins margins = contentsMargins();
  return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void WrappingRow::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int WrappingRow::arrange(const QRect& rect, bool place) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  // Rows of the widgets that fit side by side, each row flush to its side and its widgets centred on it.
  std::vector<std::vector<QLayoutItem*>> rows(1);
  int used = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const int width = item->sizeHint().width();
    // The first item of a row is accepted however wide it is, so no row is left empty by wrapping.
    // In a width of 100, three items of 40 use 40, then 88; the third would need 136 and starts a
    // new row.
    if (!rows.back().empty() && used + spacing() + width > area.width()) {
      rows.emplace_back();
      used = 0;
    }
    used += (rows.back().empty() ? 0 : spacing()) + width;
    rows.back().push_back(item);
  }
  int top = area.top();
  for (const auto& row : rows) {
    if (row.empty()) continue;
    // Starting one spacing below zero cancels the extra gap the loop adds: two items of 40 give -8
    // + 48 + 48 = 88.
    int width = -spacing();
    int height = 0;
    for (const QLayoutItem* item : row) {
      width += spacing() + item->sizeHint().width();
      height = std::max(height, item->sizeHint().height());
    }
    // QRect::right() is left + width - 1, hence the + 1. Capping the width keeps an oversized item
    // from starting left of the area.
    int left = side_ & Qt::AlignLeft ? area.left() : area.right() + 1 - std::min(width, area.width());
    for (QLayoutItem* item : row) {
      const QSize size(std::min(item->sizeHint().width(), area.width()), item->sizeHint().height());
      if (place) item->setGeometry(QRect(QPoint(left, top + (height - size.height()) / 2), size));
      left += size.width() + spacing();
    }
    top += height + spacing();
  }
  const QMargins margins = contentsMargins();
  // top has moved one spacing past the last row, which is taken off again; with no visible items
  // only the margins count.
  const int rowsHeight = top == area.top() ? 0 : top - spacing() - area.top();
  return rowsHeight + margins.top() + margins.bottom();
}

}  // namespace hearthwall
