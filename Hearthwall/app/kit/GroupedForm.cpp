#include "Hearthwall/app/kit/GroupedForm.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QApplication>
#include <QHBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall::kit {

namespace {

// The rounded box behind a section's rows.
class SectionBox final : public QFrame {
 public:
  SectionBox() { setAttribute(Qt::WA_StyledBackground, false); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(color(ColorRole::separator), 1));
    painter.setBrush(color(ColorRole::groupBackground));
    painter.drawRoundedRect(area, cornerRadius, cornerRadius);
  }
};

// A hairline between two rows, inset on the leading side like the rows' text.
class RowDivider final : public QWidget {
 public:
  RowDivider() { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(spacingLarge - 4, 0, width() - spacingLarge + 4, 1), color(ColorRole::separator));
  }
};

// A row's title (with its symbol) and its control: side by side where the row has room for both,
// the control at its natural width on the trailing side; else the control under the title. A row
// thus never asks for more width than the wider of the two (a large scale on a small screen
// would otherwise scroll the whole form sideways).
class TitledRowLayout final : public QLayout {
 public:
  explicit TitledRowLayout(QWidget* parent) : QLayout(parent) { setSpacing(kit::spacing); }
  ~TitledRowLayout() override {
    while (QLayoutItem* item = TitledRowLayout::takeAt(0)) delete item;
  }

  // The last item added is the control when the row has one.
  void setHasControl(bool hasControl) { hasControl_ = hasControl; }

  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override {
    return index >= 0 && index < count() ? items_[std::size_t(index)] : nullptr;
  }
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[std::size_t(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  QSize sizeHint() const override {
    const auto [leading, height] = leadingSize();
    QSize size(leading, height);
    if (QLayoutItem* item = control()) {
      size = QSize(leading + (leading > 0 ? spacing() : 0) + item->sizeHint().width(),
                   std::max(height, item->sizeHint().height()));
    }
    return size + margins();
  }
  QSize minimumSize() const override {
    const auto [leading, height] = leadingSize();
    QSize size(leading, height);
    // The height side by side: the height at a narrower width, stacked, comes from heightForWidth.
    if (QLayoutItem* item = control()) {
      size = QSize(std::max(leading, item->minimumSize().width()), std::max(height, item->minimumSize().height()));
    }
    return size + margins();
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }

 private:
  QSize margins() const {
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), m.top() + m.bottom()};
  }
  QLayoutItem* control() const {
    if (!hasControl_ || items_.empty() || items_.back()->isEmpty()) return nullptr;
    return items_.back();
  }
  std::vector<QLayoutItem*> leadingItems() const {
    std::vector<QLayoutItem*> leading(items_.begin(), items_.end() - (hasControl_ && !items_.empty() ? 1 : 0));
    std::erase_if(leading, [](QLayoutItem* item) { return item->isEmpty(); });
    return leading;
  }
  // The title's (and symbol's) width side by side, and their height.
  std::pair<int, int> leadingSize() const {
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : leadingItems()) {
      width += (width > 0 ? spacing() : 0) + item->sizeHint().width();
      height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
  }
  static int heightAt(QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
  }

  int arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const auto [leading, leadingHeight] = leadingSize();
    QLayoutItem* item = control();
    const int gap = leading > 0 ? spacing() : 0;
    const int room = area.width() - leading - gap;
    const bool beside = !item || room >= item->minimumSize().width();
    int controlWidth = 0;
    int controlHeight = 0;
    if (item) {
      controlWidth = beside ? std::min(item->sizeHint().width(), room)
                            : std::min(item->sizeHint().width(), area.width());
      controlWidth = std::max(controlWidth, std::min(item->minimumSize().width(), beside ? room : area.width()));
      controlHeight = heightAt(item, controlWidth);
    }
    const int height = beside ? std::max(leadingHeight, controlHeight) : leadingHeight + spacing() + controlHeight;
    if (place) {
      int x = area.x();
      const int top = beside ? area.y() + (height - leadingHeight) / 2 : area.y();
      for (QLayoutItem* part : leadingItems()) {
        const QSize hint = part->sizeHint();
        const int width = std::min(hint.width(), area.right() + 1 - x);
        part->setGeometry(QRect(x, top + (leadingHeight - hint.height()) / 2, std::max(0, width), hint.height()));
        x += width + spacing();
      }
      if (item) {
        const QRect where = beside ? QRect(area.right() + 1 - controlWidth, area.y() + (height - controlHeight) / 2,
                                           controlWidth, controlHeight)
                                   : QRect(area.x(), area.y() + leadingHeight + spacing(), controlWidth, controlHeight);
        item->setGeometry(where);
      }
    }
    const QMargins m = contentsMargins();
    return height + m.top() + m.bottom();
  }

  std::vector<QLayoutItem*> items_;
  bool hasControl_ = false;
};

// The form's scrolling column. Its height is the one its sections take at its own width: the
// scroll area asks for that (height for width) and lets the column be no lower than its minimum,
// which a layout of wrapping texts gives as the height at the narrowest width, every text
// wrapped to its shortest lines. Held to that, the column ran hundreds of points past its last
// section into a blank page. So while the sections wrap, the minimum says nothing of the height.
class FormColumn final : public QWidget {
 public:
  QSize minimumSizeHint() const override {
    const QSize least = QWidget::minimumSizeHint();
    return layout() && layout()->hasHeightForWidth() ? QSize(least.width(), 0) : least;
  }
};

}  // namespace

FormSection::FormSection(const QString& header, const QString& footer, QWidget* parent)
    : QWidget(parent), header_(new PlainTextLabel(header)), footer_(new PlainTextLabel(footer)), box_(new SectionBox) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacingSmall + 2);
  setTextStyle(header_, FontRole::headline);
  header_->setContentsMargins(spacingSmall, 0, 0, 0);
  setTextStyle(footer_, FontRole::footnote, color(ColorRole::secondaryText));
  footer_->setWordWrap(true);
  footer_->setContentsMargins(spacingSmall, 0, spacingSmall, 0);
  rows_ = new QVBoxLayout(box_);
  rows_->setContentsMargins(0, spacingSmall, 0, spacingSmall);
  rows_->setSpacing(0);
  layout->addWidget(header_);
  layout->addWidget(box_);
  layout->addWidget(footer_);
  header_->setVisible(!header.isEmpty());
  footer_->setVisible(!footer.isEmpty());
  box_->setVisible(false);
}

namespace {

// The first widget in `container` that takes the keyboard focus, else the container itself.
QWidget* firstFocusable(QWidget* container) {
  for (auto* child : container->findChildren<QWidget*>()) {
    if (child->focusPolicy() & Qt::TabFocus) return child;
  }
  return container;
}

}  // namespace

QWidget* FormSection::addRow(const QString& title, QWidget* control, const QString& symbol) {
  auto* row = new QWidget;
  auto* layout = new TitledRowLayout(row);
  if (!symbol.isEmpty()) layout->addWidget(new SymbolView(symbol, 18));
  auto* label = new PlainTextLabel(title);
  // The title names the control for a screen reader; a row of several widgets lends it to the
  // first one that takes the focus (the field beside its button).
  QWidget* named = control && control->focusPolicy() == Qt::NoFocus ? firstFocusable(control) : control;
  label->setBuddy(named);
  // A reader finds a buddy's label only beside it: a field inside a row of widgets takes the
  // title as its name.
  if (named && named != control && named->accessibleName().isEmpty()) named->setAccessibleName(title);
  layout->addWidget(label);
  if (control) layout->addWidget(control);
  layout->setHasControl(control != nullptr);
  return placeRow(row, rowCount());
}

QWidget* FormSection::addRow(QWidget* content) { return insertRow(rowCount(), content); }

QWidget* FormSection::insertRow(int index, QWidget* content) { return placeRow(makeRow(content), index); }

QWidget* FormSection::makeRow(QWidget* content) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->addWidget(content, 1);
  return row;
}

QWidget* FormSection::placeRow(QWidget* row, int index) {
  row->layout()->setContentsMargins(spacingLarge - 4, spacing - 2, spacingLarge - 4, spacing - 2);
  row->setProperty("formRow", true);
  rows_->insertWidget(layoutPosition(index), row);
  // Shown now rather than when the layout gets round to it: until then the hairlines would take
  // it for hidden, and the form would shrink for a moment under a scrolled reader.
  row->setVisible(true);
  box_->setVisible(true);
  rebuildDividers();
  return row;
}

void FormSection::removeRow(QWidget* row) {
  if (rowIndex(row) < 0) return;
  if (QWidget* focused = QApplication::focusWidget(); focused && row->isAncestorOf(focused)) focused->clearFocus();
  rows_->removeWidget(row);
  row->hide();
  row->deleteLater();
  box_->setVisible(rowCount() > 0);
  rebuildDividers();
}

void FormSection::moveRow(QWidget* row, int index) {
  const int from = rowIndex(row);
  if (from < 0 || from == index) return;
  // Out of the layout and back in: the widget is never hidden, so its focus and state stay.
  rows_->removeWidget(row);
  rows_->insertWidget(layoutPosition(index), row);
  rebuildDividers();
}

QList<QWidget*> FormSection::rows() const {
  QList<QWidget*> rows;
  for (int i = 0; i < rows_->count(); ++i) {
    if (QWidget* widget = rows_->itemAt(i)->widget(); widget && widget->property("formRow").toBool()) rows << widget;
  }
  return rows;
}

int FormSection::rowIndex(QWidget* row) const { return static_cast<int>(rows().indexOf(row)); }

int FormSection::layoutPosition(int index) const {
  const QList<QWidget*> shown = rows();
  return index >= 0 && index < shown.size() ? rows_->indexOf(shown[index]) : rows_->count();
}

void FormSection::setRowVisible(QWidget* row, bool visible) {
  if (!row || row->parentWidget() != box_) return;
  row->setVisible(visible);
  updateDividers();
}

void FormSection::rebuildDividers() {
  for (int i = rows_->count() - 1; i >= 0; --i) {
    QWidget* widget = rows_->itemAt(i)->widget();
    if (widget && !widget->property("formRow").toBool()) {
      rows_->removeWidget(widget);
      delete widget;
    }
  }
  for (int i = rows_->count() - 1; i > 0; --i) rows_->insertWidget(i, new RowDivider);
  updateDividers();
}

void FormSection::updateDividers() {
  // A divider shows only between two shown rows.
  bool rowBefore = false;
  QWidget* pending = nullptr;
  for (int i = 0; i < rows_->count(); ++i) {
    QWidget* widget = rows_->itemAt(i)->widget();
    if (!widget) continue;
    if (!widget->property("formRow").toBool()) {
      widget->setVisible(false);
      if (rowBefore) pending = widget;
      continue;
    }
    if (widget->isHidden()) continue;
    if (pending) pending->setVisible(true);
    pending = nullptr;
    rowBefore = true;
  }
}

int FormSection::rowCount() const { return static_cast<int>(rows().size()); }

void FormSection::setHeader(const QString& header) {
  header_->setText(header);
  header_->setVisible(!header.isEmpty());
}

void FormSection::setFooter(const QString& footer) {
  footer_->setText(footer);
  footer_->setVisible(!footer.isEmpty());
}

QString FormSection::header() const { return header_->text(); }
QString FormSection::footer() const { return footer_->text(); }

GroupedForm::GroupedForm(QWidget* parent)
    : QScrollArea(parent), column_(new FormColumn), layout_(new QVBoxLayout(column_)) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  // The rows' controls take the focus (and scroll into view with it); the form around them is no
  // Tab stop a keyboard would land on with nothing to read.
  setFocusPolicy(Qt::NoFocus);
  layout_->setContentsMargins(spacingLarge + 4, spacingLarge, spacingLarge + 4, spacingLarge);
  layout_->setSpacing(spacingLarge + 4);
  layout_->addStretch(1);
  setWidget(column_);
  QPalette palette = column_->palette();
  palette.setColor(QPalette::Window, color(ColorRole::groupedBackground));
  column_->setPalette(palette);
  column_->setAutoFillBackground(true);
  column_->installEventFilter(this);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { noteFocus(); });
  focusChanges_ = connect(qApp, &QApplication::focusChanged, this, [this] { noteFocus(); });
}

GroupedForm::~GroupedForm() {
  // The focus leaves the form's widgets while they are torn down, after this part of it is gone.
  disconnect(focusChanges_);
}

QWidget* GroupedForm::focusedControl() const {
  QWidget* focused = QApplication::focusWidget();
  return focused && column_->isAncestorOf(focused) ? focused : nullptr;
}

QWidget* GroupedForm::keptInView(QWidget* focused) {
  // A field's Add and Allow buttons beside or under it are what the next click aims at.
  QWidget* parent = focused->parentWidget();
  if (parent && !parent->property("formRow").toBool() && parent->height() <= 3 * focused->height() + spacingLarge) {
    return parent;
  }
  return focused;
}

bool GroupedForm::isInView(QWidget* widget) const {
  const QRect area(widget->mapTo(viewport(), QPoint(0, 0)), widget->size());
  return viewport()->rect().contains(area);
}

void GroupedForm::noteFocus() {
  QWidget* focused = focusedControl();
  keptInView_ = focused && focused->isVisible() && isInView(focused) ? focused : nullptr;
}

void GroupedForm::setMaximumColumnWidth(int width) {
  maximumColumnWidth_ = width;
  fitColumnWidth();
}

void GroupedForm::fitColumnWidth() {
  // Wider than the sections need, the room goes to both sides: labels stay near their values.
  // Measured against the viewport, not the column: the column's width follows its margins (the
  // scroll area gives it at least its minimum), so measuring it would feed each margin back into
  // the next without end. The sections keep at least their own minimum width.
  const int side = spacingLarge + 4;
  const QMargins now = layout_->contentsMargins();
  const int sectionsMinimum = layout_->minimumSize().width() - now.left() - now.right();
  const int columnWidth = std::max(maximumColumnWidth_, sectionsMinimum);
  const int extra = maximumColumnWidth_ > 0 ? (viewport()->width() - 2 * side - columnWidth) / 2 : 0;
  const int margin = side + std::max(0, extra);
  if (now.left() != margin) layout_->setContentsMargins(margin, now.top(), margin, now.bottom());
}

bool GroupedForm::eventFilter(QObject* watched, QEvent* event) {
  // Also when the sections' minimum changes at the same width: a row that needed more than the
  // column for a while (a long status) widened it, and the column stays that wide until told.
  if (watched == column_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
    fitColumnWidth();
  // The column grows or shrinks when rows come or go, after its rows have moved: whether the
  // focused control was in view is what was noted at the last scroll or focus change. A control
  // the user had scrolled away from is left where it is.
  if (watched == column_ && event->type() == QEvent::Resize && keptInView_ && keptInView_ == focusedControl()) {
    QTimer::singleShot(0, this, [this, focus = keptInView_] {
      if (!focus || focus != focusedControl() || !focus->isVisible()) return;
      QWidget* target = keptInView(focus);
      // The control alone: room under it for buttons placed under a narrow field.
      if (!isInView(target)) ensureWidgetVisible(target, 0, target == focus ? 3 * spacingLarge : spacing);
      noteFocus();
    });
  }
  return QScrollArea::eventFilter(watched, event);
}

FormSection* GroupedForm::addSection(const QString& header, const QString& footer) {
  auto* section = new FormSection(header, footer);
  // Before the closing stretch, so sections stay at the top.
  layout_->insertWidget(layout_->count() - 1, section);
  return section;
}

QWidget* insertInto(QBoxLayout& column, int index, QWidget* content) {
  column.insertWidget(index, content);
  content->setVisible(true);
  return content;
}

void removeFrom(QBoxLayout& column, QWidget* row) {
  if (column.indexOf(row) < 0) return;
  if (QWidget* focused = QApplication::focusWidget(); focused && row->isAncestorOf(focused)) focused->clearFocus();
  column.removeWidget(row);
  row->hide();
  row->deleteLater();
}

void moveWithin(QBoxLayout& column, QWidget* row, int index) {
  if (column.indexOf(row) < 0 || column.indexOf(row) == index) return;
  column.removeWidget(row);
  column.insertWidget(index, row);
}

QList<QWidget*> tabStopsOf(QWidget* row) {
  // The whole window's chain: a row's controls, once placed, no longer follow the row itself.
  QList<QWidget*> stops;
  QWidget* window = row->window();
  for (QWidget* widget = window->nextInFocusChain(); widget && widget != window; widget = widget->nextInFocusChain()) {
    // A control that hands its focus on (a spin box's editor) is no stop of its own.
    if (row->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy()) stops << widget;
  }
  return stops;
}

void placeTabStopsBefore(QWidget* row, QWidget* next) {
  const QList<QWidget*> stops = tabStopsOf(row);
  if (stops.isEmpty() || !next || next->window() != row->window() || row->isAncestorOf(next)) return;
  // The control before `next`: setTabOrder() moves nothing after a widget that takes no focus.
  QWidget* before = next->previousInFocusChain();
  for (int steps = 0; before && before != next && before->focusPolicy() == Qt::NoFocus && steps < 10000; ++steps)
    before = before->previousInFocusChain();
  if (!before || before == next || row->isAncestorOf(before)) return;  // none, or already there
  QWidget::setTabOrder(before, stops.front());
  for (qsizetype index = 1; index < stops.size(); ++index) QWidget::setTabOrder(stops[index - 1], stops[index]);
}

QWidget* leadingRow(std::initializer_list<QWidget*> widgets) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* widget : widgets) layout->addWidget(widget);
  layout->addStretch(1);
  return row;
}

void GroupedForm::addWidget(QWidget* widget) { layout_->insertWidget(layout_->count() - 1, widget); }

QList<FormSection*> GroupedForm::sections() const {
  // In the order they are shown.
  QList<FormSection*> sections;
  for (int i = 0; i < layout_->count(); ++i) {
    if (auto* section = dynamic_cast<FormSection*>(layout_->itemAt(i)->widget())) sections << section;
  }
  return sections;
}

}  // namespace hearthwall::kit
