#include "Hearthwall/app/devices/DevicesScreen.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QEvent>
#include <QScrollBar>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Hearthwall/app/devices/DeviceAccess.h"
#include "Hearthwall/app/kit/DeviceMarks.h"
#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"
#include "core/MACAddress.h"

namespace hearthwall {

namespace {

// "Last Seen" is as wide as "55 minutes ago" even short of the ideals (the window at its default
// size beside the sidebar), so a relative time is never cut.
constexpr DevicesScreen::Column columns[] = {{"Name", 200, 240},      {"Access", 70, 120},      {"Person", 80, 110},
                                             {"Type", 70, 90},        {"IP Address", 100, 110}, {"Vendor", 90, 140},
                                             {"Connection", 90, 130}, {"Last Seen", 100, 120}};
// When even the minimums don't fit (the inspector open beside the list at the default window
// size), columns step aside in this order: what the name cell's symbol and the inspector already
// show for the chosen device goes first, then the rest; name, access and address always stay.
constexpr int givenUpFirst[] = {6, 3, 5, 2, 7};

// A name in its cell: whole when there is room, else cut at the end with "…" (the whole name in
// the tooltip), so a cut name never reads as another one.
class NameLabel final : public QWidget {
 public:
  explicit NameLabel(const QString& text) : text_(text) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    kit::setPlainToolTip(this, text);
  }
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().height()}; }
  QSize minimumSizeHint() const override {
    return {fontMetrics().horizontalAdvance(QStringLiteral("M\u2026")), fontMetrics().height()};
  }
  QString shownText() const { return fontMetrics().elidedText(text_, Qt::ElideRight, width()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The window's text, or the selection's on the chosen row (see inkRows).
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
  }

 private:
  QString text_;
};

QColor toneColor(DevicesScreenViewModel::Tone tone) {
  using Tone = DevicesScreenViewModel::Tone;
  switch (tone) {
    case Tone::primary: return kit::color(kit::ColorRole::primaryText);
    case Tone::secondary: return kit::color(kit::ColorRole::secondaryText);
    case Tone::green: return kit::color(kit::NamedColor::green);
    case Tone::orange: return kit::color(kit::NamedColor::orange);
    case Tone::indigo: return kit::color(kit::NamedColor::indigo);
    case Tone::red: return kit::color(kit::NamedColor::red);
  }
  return {};
}

// The "This computer" badge: small text on a capsule of the quaternary fill.
class Badge final : public kit::PlainTextLabel {
 public:
  explicit Badge(const QString& text) : kit::PlainTextLabel(text) {
    kit::setTextStyle(this, kit::FontRole::caption2);
    setContentsMargins(5, 1, 5, 1);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    fillQuaternary(painter, QRectF(rect()), height() / 2.0);
    painter.end();
    kit::PlainTextLabel::paintEvent(event);
  }
};

QWidget* nameCell(const DevicesScreenViewModel::Row& row) {
  auto* cell = new QWidget;
  auto* layout = new QHBoxLayout(cell);
  layout->setContentsMargins(kit::spacing, 0, kit::spacing, 0);
  layout->setSpacing(8);
  layout->addWidget(new OnlineDot(row.isOnline), 0, Qt::AlignVCenter);
  auto* symbol = new kit::SymbolView(row.typeSymbol, 16);
  symbol->setFixedWidth(18);
  layout->addWidget(symbol, 0, Qt::AlignVCenter);
  // The name gives way before the badge: it is the part that can be cut with "…". It takes no
  // more than it needs, so the badge follows it 8 pt after its end rather than at the column's.
  auto* name = new NameLabel(row.name);
  name->setObjectName(QStringLiteral("name"));
  name->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  layout->addWidget(name, 0, Qt::AlignVCenter);
  if (row.isThisComputer) {
    auto* badge = new Badge(QString::fromUtf8(DevicesScreenViewModel::thisComputerBadge));
    badge->setObjectName(QStringLiteral("badge"));
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(badge, 0, Qt::AlignVCenter);
  }
  layout->addStretch(1);
  return cell;
}

// A name that is a MAC address (a device nothing else names) is never cut: a missing last digit
// reads as another address.
bool isAddress(const QString& name) { return MACAddress::parse(name.toStdString()).has_value(); }

}  // namespace

DevicesScreen::DevicesScreen(DevicesScreenViewModel* model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      search_(new QLineEdit),
      showOffline_(new QToolButton),
      table_(new QTableWidget(0, std::size(columns))),
      noDevices_(new kit::EmptyStatePanel(QString::fromUtf8(DevicesScreenViewModel::emptySymbol),
                                          QString::fromUtf8(DevicesScreenViewModel::emptyTitle),
                                          QString::fromUtf8(DevicesScreenViewModel::emptyDescription))),
      noResults_(new kit::EmptyStatePanel(QString::fromUtf8(DevicesScreenViewModel::noResultsSymbol), QString(),
                                          DevicesScreenViewModel::noResultsDescription())) {
  model_->setParent(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* toolbar = new QHBoxLayout;
  toolbar->setContentsMargins(kit::spacingLarge, kit::spacing, kit::spacingLarge, kit::spacing);
  toolbar->addStretch(1);
  showOffline_->setText(QString::fromUtf8(DevicesScreenViewModel::showOfflineTitle));
  showOffline_->setIcon(
      kit::SymbolCatalog::shared().icon(QString::fromUtf8(DevicesScreenViewModel::showOfflineSymbol)));
  showOffline_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  showOffline_->setCheckable(true);
  showOffline_->setToolTip(QString::fromUtf8(DevicesScreenViewModel::showOfflineHelp));
  toolbar->addWidget(showOffline_);
  search_->setPlaceholderText(QString::fromUtf8(DevicesScreenViewModel::searchPrompt));
  search_->setObjectName(QStringLiteral("find"));
  search_->setAccessibleName(QStringLiteral("Search devices"));
  search_->setToolTip(QStringLiteral("Search devices (Ctrl+F)"));
  search_->setClearButtonEnabled(true);
  search_->setFixedWidth(240);
  toolbar->addWidget(search_);
  layout->addLayout(toolbar);

  for (int index = 0; index < static_cast<int>(std::size(columns)); ++index) {
    table_->setHorizontalHeaderItem(index, new QTableWidgetItem(QString::fromUtf8(columns[index].title)));
    table_->setColumnWidth(index, columns[index].ideal);
  }
  // The widths are the screen's: each column between its minimum and ideal width, the name
  // column taking what is left (fitColumns).
  table_->horizontalHeader()->setMinimumSectionSize(40);
  table_->horizontalHeader()->setStretchLastSection(false);
  table_->horizontalHeader()->setTextElideMode(Qt::ElideRight);
  table_->setTextElideMode(Qt::ElideRight);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->horizontalHeader()->setSortIndicatorShown(true);
  table_->horizontalHeader()->setSectionsClickable(true);
  table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  table_->verticalHeader()->setVisible(false);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(false);
  table_->setAlternatingRowColors(true);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  table_->setWordWrap(false);
  table_->setAccessibleName(QStringLiteral("Devices"));
  // Tab leaves the list for the next control; the arrows move through its rows.
  table_->setTabKeyNavigation(false);

  auto* area = new QWidget;
  // The table scrolls; a stack asks for the height of its tallest page (an empty state's symbol,
  // title and text), which with the inspector under the list made the window taller than a small
  // screen (a scale factor of 2 on 1280 x 720).
  area->setMinimumHeight(64);
  stack_ = new QStackedLayout(area);
  stack_->setStackingMode(QStackedLayout::StackOne);
  stack_->addWidget(table_);
  stack_->addWidget(noDevices_);
  stack_->addWidget(noResults_);
  layout->addWidget(area, 1);

  connect(search_, &QLineEdit::textChanged, model_, [this](const QString& text) { model_->setSearch(text); });
  connect(showOffline_, &QToolButton::toggled, model_, [this](bool shown) { model_->setShowOffline(shown); });
  connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, model_, [this](int column) {
    if (const auto key = DevicesScreenViewModel::sortKey(column)) model_->sortBy(*key);
    showSortIndicator();
  });
  // The header moves its arrow on any click; only the screen's own sort order may place it.
  connect(table_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this] { showSortIndicator(); });
  // A right click opens the row's menu and leaves the selection (and the inspector) alone.
  table_->viewport()->installEventFilter(this);
  table_->installEventFilter(this);
  // The scroll bar coming or going changes the room without always resizing the viewport first.
  table_->verticalScrollBar()->installEventFilter(this);
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { inkRows(); });
  connect(table_, &QTableWidget::itemSelectionChanged, model_, [this] {
    if (refreshing_) return;
    const auto selected = table_->selectedItems();
    if (selected.isEmpty()) return;
    if (const auto id = UUID::parse(
            table_->item(selected.front()->row(), 0)->data(Qt::UserRole).toString().toStdString())) {
      model_->select(*id);
    }
  });
  connect(table_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { showContextMenu(position); });
  connect(model_, &DevicesScreenViewModel::changed, this, [this] { refresh(); });

  auto* clock = new QTimer(this);
  clock->setInterval(DevicesScreenViewModel::clockSeconds * 1000);
  connect(clock, &QTimer::timeout, model_, &DevicesScreenViewModel::tick);
  clock->start();
  refresh();
}

void DevicesScreen::refresh() {
  refreshing_ = true;
  showOffline_->setChecked(model_->showOffline());
  const auto rows = model_->rows();
  nameMinimum_ = columns[0].minimum;
  table_->clearContents();
  table_->setRowCount(static_cast<int>(rows.size()));
  int selectedRow = -1;
  for (int index = 0; index < static_cast<int>(rows.size()); ++index) {
    const auto& row = rows[index];
    auto* anchor = new QTableWidgetItem;
    anchor->setData(Qt::UserRole, QString::fromStdString(row.id.description()));
    // The name cell is drawn (dot, symbol, name, badge): a screen reader hears the row instead.
    anchor->setData(Qt::AccessibleTextRole, DevicesScreenViewModel::spokenRow(row));
    table_->setItem(index, 0, anchor);
    QWidget* cell = nameCell(row);
    table_->setCellWidget(index, 0, cell);
    if (isAddress(row.name)) nameMinimum_ = std::max(nameMinimum_, cell->sizeHint().width());
    const DevicesScreenViewModel::Cell* cells[] = {&row.access, &row.person,     &row.type,    &row.address,
                                                   &row.vendor, &row.connection, &row.lastSeen};
    for (int column = 1; column < static_cast<int>(std::size(columns)); ++column) {
      auto* item = new QTableWidgetItem(cells[column - 1]->text);
      item->setForeground(toneColor(cells[column - 1]->tone));
      // A schedule's name can make the access words longer than the column.
      if (column == 1) item->setToolTip(kit::toolTipText(item->text()));
      table_->setItem(index, column, item);
    }
    if (model_->selection() == row.id) selectedRow = index;
  }
  table_->clearSelection();
  if (selectedRow >= 0) table_->selectRow(selectedRow);
  inkRows();
  showSortIndicator();
  fitColumns();

  switch (model_->emptyState()) {
    case DevicesScreenViewModel::EmptyState::none: stack_->setCurrentWidget(table_); break;
    case DevicesScreenViewModel::EmptyState::noDevices: stack_->setCurrentWidget(noDevices_); break;
    case DevicesScreenViewModel::EmptyState::noResults:
      delete noResults_;
      noResults_ = new kit::EmptyStatePanel(QString::fromUtf8(DevicesScreenViewModel::noResultsSymbol),
                                            model_->noResultsTitle(), DevicesScreenViewModel::noResultsDescription());
      stack_->addWidget(noResults_);
      stack_->setCurrentWidget(noResults_);
      break;
  }
  refreshing_ = false;
}

void DevicesScreen::inkRows() {
  // The drawn name cell (name, type symbol, badge) takes the selection's text colour on the chosen
  // row, as the plain cells beside it do: the window's text on the selection's fill reads at
  // 4.45:1 or less.
  for (int row = 0; row < table_->rowCount(); ++row) {
    QWidget* cell = table_->cellWidget(row, 0);
    if (!cell) continue;
    const bool chosen = table_->item(row, 0) && table_->item(row, 0)->isSelected();
    const QPalette::ColorRole ink = chosen ? QPalette::HighlightedText : QPalette::WindowText;
    for (QWidget* part : cell->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (part->foregroundRole() == ink) continue;
      part->setForegroundRole(ink);
      part->update();
    }
  }
}

void DevicesScreen::showSortIndicator() {
  QHeaderView& header = *table_->horizontalHeader();
  const QSignalBlocker blocker(&header);
  const auto& order = model_->sortOrder();
  for (int column = 0; !order.empty() && column < static_cast<int>(std::size(columns)); ++column) {
    if (DevicesScreenViewModel::sortKey(column) == order.front().key) {
      header.setSortIndicator(column, order.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
      return;
    }
  }
  // No arrow at all rather than one on a header that does not sort.
  header.setSortIndicator(-1, Qt::AscendingOrder);
}

std::vector<int> DevicesScreen::columnWidths(int room, std::span<const Column> columns, int nameMinimum) {
  std::vector<int> minimum;
  std::vector<int> ideal;
  for (const Column& column : columns) {
    minimum.push_back(column.minimum);
    ideal.push_back(column.ideal);
  }
  if (!minimum.empty()) {
    minimum[0] = std::max(minimum[0], nameMinimum);
    ideal[0] = std::max(ideal[0], minimum[0]);
  }
  std::vector<bool> shown(columns.size(), true);
  const auto sum = [&](const std::vector<int>& widths) {
    int total = 0;
    for (std::size_t index = 0; index < widths.size(); ++index) total += shown[index] ? widths[index] : 0;
    return total;
  };
  for (const int column : givenUpFirst) {
    if (sum(minimum) <= room) break;
    if (static_cast<std::size_t>(column) < shown.size()) shown[static_cast<std::size_t>(column)] = false;
  }
  std::vector<int> widths(columns.size(), 0);
  const int least = sum(minimum);
  const int most = sum(ideal);
  for (std::size_t index = 0; index < columns.size(); ++index) {
    if (!shown[index]) continue;
    // Between minimum and ideal in proportion to the room there is; the name column takes the rest.
    const int give = ideal[index] - minimum[index];
    widths[index] = room >= most    ? ideal[index]
                    : room <= least ? minimum[index]
                                    : minimum[index] + give * (room - least) / std::max(1, most - least);
  }
  int used = 0;
  for (const int width : widths) used += width;
  if (!widths.empty() && room > used) widths[0] += room - used;
  return widths;
}

void DevicesScreen::fitColumns() {
  const int room = table_->viewport()->width();
  if (room <= 0) return;
  const auto widths = columnWidths(room, columns, nameMinimum_);
  for (int column = 0; column < static_cast<int>(widths.size()); ++column) {
    table_->setColumnHidden(column, widths[static_cast<std::size_t>(column)] == 0);
    if (widths[static_cast<std::size_t>(column)] > 0)
      table_->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
  }
}

bool DevicesScreen::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == table_ && event->type() == QEvent::Resize) ||
      (watched == table_->verticalScrollBar() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))) {
    fitColumns();
  } else if (watched == table_->viewport()) {
    if (event->type() == QEvent::Resize) fitColumns();
    const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
                       event->type() == QEvent::MouseButtonDblClick;
    // Kept from the table, which would select the row: the context menu comes on its own event.
    if (press && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void DevicesScreen::showContextMenu(const QPoint& position) {
  const int row = table_->rowAt(position.y());
  std::vector<UUID> ids;
  if (row >= 0) {
    if (const auto id = UUID::parse(table_->item(row, 0)->data(Qt::UserRole).toString().toStdString()))
      ids.push_back(*id);
  }
  const auto items = model_->contextMenu(ids);
  if (items.empty()) return;
  QMenu menu;
  const UUID id = ids.front();
  fillAccessMenu(menu, items, [model = QPointer<DevicesScreenViewModel>(model_), id](AccessAction action) {
    if (model) model->performMenuAction(id, action);
  });
  menu.exec(table_->viewport()->mapToGlobal(position));
}

}  // namespace hearthwall
