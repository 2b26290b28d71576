#include "Hearthwall/app/DevicesScreen.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Hearthwall/app/DeviceAccess.h"
#include "Hearthwall/app/DeviceMarks.h"
#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {

namespace {

struct Column {
  const char* title;
  int minimum;
  int ideal;
};
constexpr Column columns[] = {{"Name", 200, 240},   {"Access", 70, 120},  {"Person", 80, 110},
                              {"Type", 70, 90},     {"IP Address", 100, 110}, {"Vendor", 90, 140},
                              {"Connection", 90, 130}, {"Last Seen", 80, 100}};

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
  auto* name = new kit::PlainTextLabel(row.name);
  layout->addWidget(name, 0, Qt::AlignVCenter);
  if (row.isThisMac) layout->addWidget(new Badge(QString::fromUtf8(DevicesScreenViewModel::thisMacBadge)), 0, Qt::AlignVCenter);
  layout->addStretch(1);
  return cell;
}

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
  showOffline_->setIcon(kit::SymbolCatalog::shared().icon(QString::fromUtf8(DevicesScreenViewModel::showOfflineSymbol)));
  showOffline_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  showOffline_->setCheckable(true);
  showOffline_->setToolTip(QString::fromUtf8(DevicesScreenViewModel::showOfflineHelp));
  toolbar->addWidget(showOffline_);
  search_->setPlaceholderText(QString::fromUtf8(DevicesScreenViewModel::searchPrompt));
  search_->setClearButtonEnabled(true);
  search_->setFixedWidth(240);
  toolbar->addWidget(search_);
  layout->addLayout(toolbar);

  for (int index = 0; index < static_cast<int>(std::size(columns)); ++index) {
    table_->setHorizontalHeaderItem(index, new QTableWidgetItem(QString::fromUtf8(columns[index].title)));
    table_->setColumnWidth(index, columns[index].ideal);
  }
  table_->horizontalHeader()->setMinimumSectionSize(70);
  table_->horizontalHeader()->setStretchLastSection(true);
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

  auto* area = new QWidget;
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
  });
  connect(table_, &QTableWidget::itemSelectionChanged, model_, [this] {
    if (refreshing_) return;
    const auto selected = table_->selectedItems();
    if (selected.isEmpty()) return;
    if (const auto id = UUID::parse(table_->item(selected.front()->row(), 0)->data(Qt::UserRole).toString().toStdString())) {
      model_->select(*id);
    }
  });
  connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) { showContextMenu(position); });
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
  table_->clearContents();
  table_->setRowCount(static_cast<int>(rows.size()));
  int selectedRow = -1;
  for (int index = 0; index < static_cast<int>(rows.size()); ++index) {
    const auto& row = rows[index];
    auto* anchor = new QTableWidgetItem;
    anchor->setData(Qt::UserRole, QString::fromStdString(row.id.description()));
    table_->setItem(index, 0, anchor);
    table_->setCellWidget(index, 0, nameCell(row));
    const DevicesScreenViewModel::Cell* cells[] = {&row.access, &row.person, &row.type, &row.address,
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
  // The access words are the column's point: it grows to show them whole.
  table_->resizeColumnToContents(1);
  table_->setColumnWidth(1, std::max(columns[1].ideal, table_->columnWidth(1)));
  table_->clearSelection();
  if (selectedRow >= 0) table_->selectRow(selectedRow);

  const auto& order = model_->sortOrder();
  if (!order.empty()) {
    for (int column = 0; column < static_cast<int>(std::size(columns)); ++column) {
      if (DevicesScreenViewModel::sortKey(column) == order.front().key) {
        table_->horizontalHeader()->setSortIndicator(column, order.front().ascending ? Qt::AscendingOrder
                                                                                     : Qt::DescendingOrder);
      }
    }
  }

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

void DevicesScreen::showContextMenu(const QPoint& position) {
  const int row = table_->rowAt(position.y());
  std::vector<UUID> ids;
  if (row >= 0) {
    if (const auto id = UUID::parse(table_->item(row, 0)->data(Qt::UserRole).toString().toStdString())) ids.push_back(*id);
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
