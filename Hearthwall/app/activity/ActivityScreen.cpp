/*
 * Draws the activity list with its filters, summary, notice and empty-state panel from one view
 * model, and turns the user's input into calls on that model. The constructor builds the fixed
 * widgets, connects them and calls update() once; after that the model's changed signal runs
 * update() again, which redraws everything from the model's current state. Filter choices take the
 * same round trip: control to model, then back through updateFilters(). Loading starts when the
 * screen is shown. Export runs beside this path, from file choice to model, and its errors return
 * through a signal of their own and appear as an alert.
 */
#include "Hearthwall/app/activity/ActivityScreen.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QMenu>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/kit/ViewParts.h"
#include "Hearthwall/viewmodels/activity/ActivityViewModel.h"

namespace hearthwall {

namespace {

// The app's fonts (DejaVu, Noto) draw their digits at one width already, so columns of numbers
// line up without a font feature.
QFont monospacedDigits(kit::FontRole role) { return kit::font(role); }

// The result's capsule, drawn in its cell: the text in the badge colour on the same colour at
// 15 %. The cell's text is the badge's text; its tint travels in the item's data.
constexpr int tintRole = Qt::UserRole + 1;

class BadgeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The style draws the cell from a copy whose text is emptied, so the row's background stays as
    // in the other columns and the plain text does not appear under the capsule.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
    const QString text = index.data(Qt::DisplayRole).toString();
    const QColor colour = tintColor(static_cast<ViewTint>(index.data(tintRole).toInt()));
    QFont font = kit::font(kit::FontRole::caption);
    font.setWeight(QFont::Medium);
    const QFontMetricsF metrics(font);
    // The capsule is 14 wider than its text but leaves 4 free on each side of the cell: text 40
    // wide gives 54, while a cell 90 wide allows 82 at most.
    const qreal width = std::min(metrics.horizontalAdvance(text) + 14.0, option.rect.width() - 8.0);
    const qreal height = metrics.height() + 4.0;
    const QRectF box(option.rect.left() + 4.0, option.rect.center().y() - height / 2.0 + 0.5, width, height);
    // The view uses one painter for many cells, so the pen, brush, font and render hint must be
    // put back afterwards.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor fill = colour;
    fill.setAlphaF(0.15);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(box, height / 2.0, height / 2.0);
    painter->setPen(colour);
    painter->setFont(font);
    // An uncapped box leaves the text its own width plus 4 here, so it is shortened only where the
    // cell's width limited the box.
    painter->drawText(box.adjusted(6, 0, -6, 0), Qt::AlignCenter,
                      metrics.elidedText(text, Qt::ElideRight, box.width() - 10.0));
    painter->restore();
  }
};

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  kit::setTextStyle(label, kit::FontRole::caption, secondaryColor());
  return label;
}

}  // namespace

ActivityScreen::ActivityScreen(std::unique_ptr<ActivityViewModel> model, kit::SheetHost* sheets, ChooseFile chooseFile,
                               QWidget* parent)
    : QWidget(parent), model_(std::move(model)), sheets_(sheets), chooseFile_(std::move(chooseFile)) {
  // An empty function means the real save dialog; a caller that passes its own can choose a path
  // without one.
  if (!chooseFile_) chooseFile_ = chooseWithDialog;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The bar: title, search, the three pickers, export and refresh; the controls wrap onto a
  // second row where the window is too narrow for one (a large scale on a small screen).
  auto* bar = new QWidget(this);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(16, 10, 16, 10);
  barLayout->setSpacing(kit::spacingLarge);
  auto* title = new QLabel(QString::fromUtf8(ActivityViewModel::title), bar);
  QFont titleFont = kit::font(kit::FontRole::title2);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  barLayout->addWidget(title, 0, Qt::AlignTop);
  auto* controls = new WrappingRow;
  barLayout->addLayout(controls, 1);
  search_ = new QLineEdit(bar);
  search_->setPlaceholderText(QString::fromUtf8(ActivityViewModel::searchPrompt));
  search_->setClearButtonEnabled(true);
  search_->setObjectName(QStringLiteral("find"));
  search_->setAccessibleName(QStringLiteral("Search activity"));
  search_->setToolTip(QStringLiteral("Search activity (Ctrl+F)"));
  search_->addAction(kit::SymbolCatalog::shared().icon(QStringLiteral("magnifyingglass")), QLineEdit::LeadingPosition)
      ->setText(QStringLiteral("Search"));
  search_->setFixedWidth(180);
  search_->setText(model_->search());
  range_ = new QComboBox(bar);
  range_->setAccessibleName(QStringLiteral("Range"));
  for (const auto& option : ActivityViewModel::rangeOptions())
    range_->addItem(option.title, static_cast<int>(option.range));
  device_ = new QComboBox(bar);
  device_->setAccessibleName(QStringLiteral("Device"));
  device_->setFixedWidth(180);
  result_ = new QComboBox(bar);
  result_->setAccessibleName(QStringLiteral("Result"));
  for (const auto& option : ActivityViewModel::resultOptions()) {
    // -1 stands for "no result filter". The handler below turns a negative value back into an
    // empty optional, and updateFilters() looks up the same -1.
    result_->addItem(option.title, option.result ? static_cast<int>(*option.result) : -1);
  }
  // A screen reader on Linux names a combo box by its current choice ("Last 24 Hours") and says
  // what it chooses through its label: each picker has one, unseen (the bar shows the choices
  // alone), so it is heard as "Range, Last 24 Hours".
  for (QComboBox* picker : {range_, device_, result_}) {
    auto* label = new QLabel(picker->accessibleName(), bar);
    label->setBuddy(picker);
    label->hide();
  }
  auto* exportButton = new QPushButton(
      kit::SymbolCatalog::shared().icon(QString::fromUtf8(ActivityViewModel::exportSymbol)),
      QString::fromUtf8(ActivityViewModel::exportLabel), bar);
  exportButton->setToolTip(QString::fromUtf8(ActivityViewModel::exportHelp));
  auto* refresh = new QPushButton(
      kit::SymbolCatalog::shared().icon(QString::fromUtf8(ActivityViewModel::refreshSymbol)), QString(), bar);
  refresh->setToolTip(QStringLiteral("%1 (F5, Ctrl+R)").arg(QString::fromUtf8(ActivityViewModel::refreshLabel)));
  refresh->setAccessibleName(QString::fromUtf8(ActivityViewModel::refreshLabel));
  refresh->setShortcut(QKeySequence::Refresh);
  // The button above holds a single shortcut, so Ctrl+R gets its own object, connected to the same
  // model call.
  auto* ctrlR = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
  for (QWidget* widget :
       {static_cast<QWidget*>(search_), static_cast<QWidget*>(range_), static_cast<QWidget*>(device_),
        static_cast<QWidget*>(result_), static_cast<QWidget*>(exportButton), static_cast<QWidget*>(refresh)}) {
    controls->addWidget(widget);
  }
  layout->addWidget(bar);
  layout->addWidget(kit::separatorLine());

  summary_ = new QWidget(this);
  // A plain child widget does not paint its palette's window colour unless this is on.
  summary_->setAutoFillBackground(true);
  QPalette summaryPalette = summary_->palette();
  summaryPalette.setColor(QPalette::Window, kit::color(kit::ColorRole::groupedBackground));
  summary_->setPalette(summaryPalette);
  summaryLayout_ = new QVBoxLayout(summary_);
  summaryLayout_->setContentsMargins(0, 0, 0, 0);
  summaryLayout_->setSpacing(0);
  layout->addWidget(summary_);

  // Why the list may be missing lookups, in the daemon's words, while it says so.
  notice_ = new QWidget(this);
  auto* noticeLayout = new QHBoxLayout(notice_);
  noticeLayout->setContentsMargins(16, 8, 16, 8);
  noticeLayout->setSpacing(8);
  noticeLayout->addWidget(new kit::SymbolView(QStringLiteral("exclamationmark.triangle"), 16, notice_), 0,
                          Qt::AlignTop);
  noticeText_ = new kit::PlainTextLabel(QString(), notice_);
  noticeText_->setWordWrap(true);
  noticeText_->setSelectable(true);
  kit::setTextStyle(noticeText_, kit::FontRole::callout, kit::color(kit::NamedColor::orange));
  noticeLayout->addWidget(noticeText_, 1);
  notice_->setVisible(false);
  layout->addWidget(notice_);

  // The table with the panels over it, in one cell.
  auto* stack = new QWidget(this);
  auto* grid = new QGridLayout(stack);
  grid->setContentsMargins(0, 0, 0, 0);
  table_ = new QTableWidget(0, 4, stack);
  table_->setHorizontalHeaderLabels(
      {QStringLiteral("Time"), QStringLiteral("Device"), QStringLiteral("Website"), QStringLiteral("Result")});
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSortingEnabled(false);
  // Reached with Tab and read row by row with the arrows (a reader hears each cell); Tab leaves it.
  table_->setFocusPolicy(Qt::StrongFocus);
  table_->setTabKeyNavigation(false);
  table_->setAccessibleName(QStringLiteral("Activity"));
  table_->verticalHeader()->hide();
  table_->setShowGrid(false);
  table_->setAlternatingRowColors(true);
  table_->setFrameShape(QFrame::NoFrame);
  table_->setWordWrap(false);
  auto* header = table_->horizontalHeader();
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setMinimumSectionSize(60);
  // The first call sets the mode of every column and the second makes an exception of the website
  // column. In the other order the exception would be overwritten.
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setSectionResizeMode(2, QHeaderView::Stretch);
  // The columns give way on a narrow window (fitColumns): the table never scrolls sideways.
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setTextElideMode(Qt::ElideRight);
  // The viewport is watched rather than the screen because its width also changes when the
  // vertical scroll bar comes or goes.
  table_->viewport()->installEventFilter(this);
  fitColumns();
  table_->setItemDelegateForColumn(3, new BadgeDelegate(table_));
  grid->addWidget(table_, 0, 0);
  // Over the table on an opaque ground: rows left from before the daemon went away would show
  // through an "Activity unavailable" panel and bury its words.
  // The panel scrolls up and down where the table's place is lower than it (a large scale on a
  // small screen) rather than drawing its symbol, title and words over one another.
  auto* holder = new QScrollArea(stack);
  // Shares the table's grid cell. It is created after the table under the same parent, so it is
  // stacked above it.
  panelHolder_ = holder;
  panelHolder_->setObjectName(QStringLiteral("panelHolder"));
  holder->setFrameShape(QFrame::NoFrame);
  holder->setWidgetResizable(true);
  holder->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The panel's actions take the focus; the area around them is no Tab stop.
  holder->setFocusPolicy(Qt::NoFocus);
  panelGround_ = new QWidget;
  // The scroll area, its viewport and the widget inside each paint their own ground, so each needs
  // the opaque fill.
  for (QWidget* opaque : {static_cast<QWidget*>(holder), holder->viewport(), panelGround_}) {
    opaque->setAutoFillBackground(true);
    QPalette ground = opaque->palette();
    ground.setColor(QPalette::Window, kit::color(kit::ColorRole::windowBackground));
    opaque->setPalette(ground);
  }
  auto* panelLayout = new QVBoxLayout(panelGround_);
  panelLayout->setAlignment(Qt::AlignCenter);
  // The scroll area takes ownership of the ground widget, whose layout is set first so that its
  // size hint is known.
  holder->setWidget(panelGround_);
  grid->addWidget(panelHolder_, 0, 0);
  layout->addWidget(stack, 1);

  loadOlder_ = new QWidget(this);
  auto* olderLayout = new QVBoxLayout(loadOlder_);
  olderLayout->setContentsMargins(0, 0, 0, 0);
  olderLayout->addWidget(kit::separatorLine());
  auto* older = new QPushButton(QString::fromUtf8(ActivityViewModel::loadOlderLabel), loadOlder_);
  older->setFlat(true);
  olderLayout->addWidget(older, 0, Qt::AlignCenter);
  layout->addWidget(loadOlder_);

  // textEdited reports typing only, so the setText() in updateFilters() does not come back as a
  // new search.
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setSearch(text); });
  // activated fires when the user picks an entry, not when setCurrentIndex() is called, so
  // updateFilters() can set the three pickers without calling the model again.
  connect(range_, &QComboBox::activated, this, [this](int index) {
    model_->setRange(static_cast<ActivityService::Range>(range_->itemData(index).toInt()));
  });
  connect(device_, &QComboBox::activated, this, [this](int index) {
    // An empty id is the entry for no device filter; updateFilters() stores the ids in this form.
    const QString id = device_->itemData(index).toString();
    model_->setDeviceFilter(id.isEmpty() ? std::nullopt : UUID::parse(id.toStdString()));
  });
  connect(result_, &QComboBox::activated, this, [this](int index) {
    const int raw = result_->itemData(index).toInt();
    model_->setResultFilter(raw < 0 ? std::nullopt : std::optional<QueryResult>(static_cast<QueryResult>(raw)));
  });
  connect(exportButton, &QPushButton::clicked, this, [this] { exportEntries(); });
  connect(refresh, &QPushButton::clicked, this, [this] { model_->refresh(); });
  connect(ctrlR, &QShortcut::activated, this, [this] { model_->refresh(); });
  connect(older, &QPushButton::clicked, this, [this] { model_->loadOlder(); });
  // Rows are not selectable, so a domain is copied from its cell's menu.
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
    const QTableWidgetItem* item = table_->itemAt(position);
    // itemAt() gives null below the last row, and only the website column has a menu.
    if (!item || item->column() != 2) return;
    QMenu menu(table_);
    // The text is copied before the menu opens: exec() runs an event loop, in which a model change
    // can replace the table's items and leave the pointer dangling.
    const QString domain = item->text();
    menu.addAction(QStringLiteral("Copy Website"), [domain] { QGuiApplication::clipboard()->setText(domain); });
    menu.exec(table_->viewport()->mapToGlobal(position));
  });
  connect(model_.get(), &ActivityViewModel::changed, this, [this] { update(); });
  connect(model_.get(), &ActivityViewModel::exportErrorChanged, this, [this] { showExportError(); });
  update();
}

ActivityScreen::~ActivityScreen() {
  // The alert is presented in the sheet host and not in this screen's widget tree, so destroying
  // the screen would not take it down.
  if (alert_ && sheets_) sheets_->dismiss(alert_);
}

namespace {

// The columns that give way, with their ideal and least widths; the domain column stretches.
struct FittedColumn {
  // The table column's number; the website column, 2, has no entry because it stretches.
  int index;
  int ideal;
  int minimum;
};
// The ideal widths add up to 470 and the least widths to 270; fitColumns() works between these two
// sums.
constexpr FittedColumn fittedColumns[] = {{0, 150, 90}, {1, 170, 90}, {3, 150, 90}};
constexpr int domainMinimum = 100;

}  // namespace

// Shares out the viewport's width after keeping 100 for the website column. From 570 up each
// column gets its ideal width, and at 370 or below its least. Between them each grows by the same
// fraction of its own span: at 470 the room is 370, halfway from 270 to 470, so the columns get
// 120, 130 and 120 and the website column is left with 100.
void ActivityScreen::fitColumns() {
  const int room = table_->viewport()->width() - domainMinimum;
  int most = 0;
  int least = 0;
  for (const FittedColumn& column : fittedColumns) {
    most += column.ideal;
    least += column.minimum;
  }
  for (const FittedColumn& column : fittedColumns) {
    // The product comes before the division because these are integers: the fraction alone would
    // come out as 0 below the ideal width. What rounding cuts off goes to the stretched column.
    const int width = room >= most ? column.ideal
                      : room <= least
                          ? column.minimum
                          : column.minimum + (column.ideal - column.minimum) * (room - least) / (most - least);
    // An unchanged width is not set again, which spares the header needless resize work.
    if (table_->columnWidth(column.index) != width) table_->setColumnWidth(column.index, width);
  }
}

bool ActivityScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_->viewport() && event->type() == QEvent::Resize) fitColumns();
  // The event is only observed; the base class's answer lets the viewport go on to handle its own
  // resize.
  return QWidget::eventFilter(watched, event);
}

void ActivityScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Called at each show rather than in the constructor, so a screen that is built but not shown
  // starts nothing.
  model_->start();
}

// Runs a modal save dialog and returns the chosen path, or nothing when it is cancelled or holds
// no file. It is the default for chooseFile_, so it keeps to that function's terms: a parent and a
// full proposed path in, an optional path out.
std::optional<QString> ActivityScreen::chooseWithDialog(QWidget* parent, const QString& proposedPath) {
  QFileDialog dialog(parent, QString::fromUtf8(ActivityViewModel::exportLabel));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("CSV files (*.csv)"));
  // Added when the user types a name without an extension: "week" becomes "week.csv".
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  // The whole path: the dialog opens in its folder with the name filled in.
  dialog.selectFile(proposedPath);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

namespace {

// Where the next export is proposed: the folder of the last one chosen while the app runs, else
// the home folder (never the program's working folder, which means nothing to a parent).
QString& exportFolder() {
  // A function-local static outlives each screen, so a screen made later proposes the same folder;
  // it is lost when the program ends.
  static QString folder;
  return folder;
}

}  // namespace

// Asks for a path and hands it to the model, which does the writing. This method reports no
// failure itself: an error arrives through exportErrorChanged and showExportError().
void ActivityScreen::exportEntries() {
  const QString folder = exportFolder().isEmpty() ? QDir::homePath() : exportFolder();
  const auto path = chooseFile_(this, QDir(folder).filePath(model_->exportFileName()));
  if (!path || path->isEmpty()) return;  // cancelled: nothing written, nothing shown
  // The folder is remembered before the export starts, so a failed write does not lose the choice.
  // A folder that does not exist is not kept, and the next proposal stays where it was.
  if (const QFileInfo chosen(*path); chosen.absoluteDir().exists()) exportFolder() = chosen.absolutePath();
  model_->exportTo(path->toStdString());
}

// Shows the model's export error, if it has one and there is a host to show it in. At most one
// alert is up at a time: a further error replaces the message of the open one.
void ActivityScreen::showExportError() {
  const auto& error = model_->exportError();
  if (!error || !sheets_) return;
  if (alert_) {
    // The cast holds because alert_ is assigned in this method alone, from an AlertSheet.
    static_cast<kit::AlertSheet*>(alert_.data())->setMessage(*error);
    return;
  }
  auto* alert = new kit::AlertSheet(QString::fromUtf8(ActivityViewModel::exportAlertTitle), *error);
  alert->addButton(QString::fromUtf8(ActivityViewModel::exportAlertButton), kit::ButtonRole::cancel);
  alert_ = alert;
  // The callback runs when the alert closes, which may be after this screen is gone; the guarded
  // pointer then reads null and the model is not touched.
  const QPointer<ActivityScreen> self(this);
  alert->present(*sheets_, [self] {
    if (self) self->model_->dismissExportError();
  });
}

// Copies the model's filter state into the controls. It runs on each model change, so it must
// neither call the model's setters nor disturb a control in use.
void ActivityScreen::updateFilters() {
  range_->setCurrentIndex(range_->findData(static_cast<int>(model_->range())));
  const auto filter = model_->resultFilter();
  result_->setCurrentIndex(result_->findData(filter ? static_cast<int>(*filter) : -1));
  // Refilled only when the devices changed, so a reload does not close an open list.
  std::vector<PickerEntry> devices;
  for (const auto& option : model_->deviceOptions()) {
    // An option without an id gets an empty string, the value looked up below when no device is
    // filtered.
    devices.push_back({option.title, option.id ? QString::fromStdString(option.id->description()) : QString()});
  }
  fillPicker(*device_, devices);
  const auto device = model_->deviceFilter();
  const int index = device_->findData(device ? QString::fromStdString(device->description()) : QString());
  // findData() gives -1 for a device that is no longer listed, which would leave the picker blank,
  // so the first entry is shown instead. The model's own filter is not changed here.
  device_->setCurrentIndex(index < 0 ? 0 : index);
  // While the field has the focus its text belongs to the user: writing an older search into it
  // would undo typing and move the cursor.
  if (search_->text() != model_->search() && !search_->hasFocus()) search_->setText(model_->search());
}

// Rebuilds the summary strip from nothing on each call and hides the area when the model has no
// summary. The outer widget and its layout stay; only their contents are replaced.
void ActivityScreen::updateSummary() {
  // Only direct children are listed, since each deletes its own descendants; a recursive list
  // would delete those a second time. Deleted widgets leave the layout by themselves.
  qDeleteAll(summary_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  const auto summary = model_->summary();
  summary_->setVisible(summary.has_value());
  if (!summary) return;
  auto* strip = new QWidget(summary_);
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(24);
  auto* totals = new QWidget(strip);
  totals->setMinimumWidth(110);
  auto* totalsLayout = new QVBoxLayout(totals);
  totalsLayout->setContentsMargins(0, 0, 0, 0);
  totalsLayout->setSpacing(4);
  totalsLayout->addWidget(caption(QString::fromUtf8(ActivitySummary::stoppedTitle), totals));
  auto* total = new QLabel(summary->total, totals);
  QFont totalFont = monospacedDigits(kit::FontRole::title);
  totalFont.setWeight(QFont::DemiBold);
  total->setFont(totalFont);
  totalsLayout->addWidget(total);
  if (summary->caveat) {
    // Right under the number it qualifies, so the count is never read as the whole story.
    auto* caveat = new kit::PlainTextLabel(*summary->caveat, totals);
    caveat->setFont(kit::font(kit::FontRole::caption));
    caveat->setWordWrap(true);
    caveat->setMaximumWidth(200);
    caveat->setAccessibleName(*summary->caveat);
    totalsLayout->addWidget(caveat);
  }
  for (const auto& line : summary->resultLines) {
    auto* label = new kit::PlainTextLabel(line, totals);
    label->setFont(kit::font(kit::FontRole::caption));
    totalsLayout->addWidget(label);
  }
  totalsLayout->addStretch();
  row->addWidget(totals, 0, Qt::AlignTop);
  for (const auto& column : summary->columns) {
    auto* box = new QWidget(strip);
    box->setMinimumWidth(160);
    box->setMaximumWidth(260);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(4);
    boxLayout->addWidget(caption(column.title, box));
    // A column with no items keeps its title and shows a mark, so it does not look as if it were
    // still to come.
    if (column.items.empty()) {
      auto* dash = new QLabel(QString::fromUtf8(ActivitySummary::emptyMark), box);
      kit::setTextStyle(dash, kit::FontRole::callout, secondaryColor());
      boxLayout->addWidget(dash);
    }
    for (const auto& item : column.items) {
      auto* line = new QWidget(box);
      auto* lineLayout = new QHBoxLayout(line);
      lineLayout->setContentsMargins(0, 0, 0, 0);
      lineLayout->setSpacing(8);
      auto* label = new kit::PlainTextLabel(QString(), line);
      label->setFont(kit::font(kit::FontRole::callout));
      // The font is set first because the measuring uses it. Cutting in the middle at 200 pixels
      // keeps both ends of a long name readable, and the tooltip carries it whole.
      label->setText(QFontMetrics(label->font()).elidedText(item.label, Qt::ElideMiddle, 200));
      kit::setPlainToolTip(label, item.label);
      auto* count = new QLabel(item.count, line);
      count->setFont(monospacedDigits(kit::FontRole::callout));
      QPalette palette = count->palette();
      palette.setColor(QPalette::WindowText, secondaryColor());
      count->setPalette(palette);
      lineLayout->addWidget(label, 1);
      lineLayout->addWidget(count);
      boxLayout->addWidget(line);
    }
    boxLayout->addStretch();
    row->addWidget(box, 0, Qt::AlignTop);
  }
  row->addStretch();
  summaryLayout_->addWidget(strip);
  summaryLayout_->addWidget(kit::separatorLine());
}

// Redraws the whole screen from the model: filters, summary, table rows, notice, panel, then the
// button for older entries. It keeps no earlier state to compare with, so it can be called at any
// time after the widgets exist.
void ActivityScreen::update() {
  updateFilters();
  updateSummary();
  const auto rows = model_->rows();
  // Rows beyond the new count are dropped and missing ones added. Rows that stay need no clearing,
  // because setItem() deletes the item it replaces and takes ownership of the new one.
  table_->setRowCount(static_cast<int>(rows.size()));
  const QFont timeFont = monospacedDigits(kit::FontRole::body);
  for (int index = 0; index < static_cast<int>(rows.size()); ++index) {
    const auto& row = rows[static_cast<std::size_t>(index)];
    // Table items are plain text: a domain of tags shows as the tags.
    auto* time = new QTableWidgetItem(row.time);
    time->setFont(timeFont);
    table_->setItem(index, 0, time);
    table_->setItem(index, 1, new QTableWidgetItem(row.device));
    auto* domain = new QTableWidgetItem(row.domain);
    // The column cuts off long names, so the tooltip gives the full one.
    domain->setToolTip(kit::toolTipText(row.domain));
    domain->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    table_->setItem(index, 2, domain);
    auto* badge = new QTableWidgetItem(row.badge.text);
    // The tint is stored as a number under the role that BadgeDelegate reads when it paints the
    // cell.
    badge->setData(tintRole, static_cast<int>(row.badge.tint));
    table_->setItem(index, 3, badge);
  }
  const auto notice = model_->logNotice();
  noticeText_->setText(notice.value_or(QString()));
  noticeText_->setAccessibleName(notice.value_or(QString()));
  notice_->setVisible(notice.has_value());
  const auto panel = model_->panel();
  // The old panel goes before a new one is added, so the layout never holds two. The pointer must
  // then be cleared: with no panel to show, the visibility test below relies on it being null.
  delete panel_;
  panel_ = nullptr;
  if (panel.kind != ActivityViewModel::Panel::Kind::none) {
    panel_ = new kit::EmptyStatePanel(panel.symbol, panel.title, panel.description, panelGround_);
    // The explanation of why activity is unavailable can be selected, so it can be copied
    // elsewhere.
    if (panel.kind == ActivityViewModel::Panel::Kind::unavailable) panel_->descriptionLabel()->setSelectable(true);
    panelGround_->layout()->addWidget(panel_);
  }
  // Hiding the holder uncovers the table; while it shows, its opaque ground hides the rows, which
  // are filled in either case.
  panelHolder_->setVisible(panel_ != nullptr);
  loadOlder_->setVisible(model_->showsLoadOlder());
}

}  // namespace hearthwall
