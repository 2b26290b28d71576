/*
 * Draws the list of people and, beside or below it, an editable form for the chosen one or a panel
 * when nobody is chosen. User input goes to a view model; the widgets are then set again from that
 * model when it signals a change, so switches and the level picker show stored values, not clicks.
 * The screen's signals run in a fixed order: rows are synced first, then the form is swapped, then
 * a newly created person is scrolled to. List changes made by code run under a shared flag, so
 * they are not taken for the user's choice.
 */
#include "Hearthwall/app/people/PeopleScreen.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/AvatarView.h"
#include "Hearthwall/app/kit/DeviceMarks.h"
#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/people/ScheduleViews.h"
#include "Hearthwall/viewmodels/devices/NewPersonViewModel.h"
#include "Hearthwall/viewmodels/kit/Formatters.h"
#include "HearthwallData/Profile.h"

namespace hearthwall {

namespace {

// A caption under a control: caption font, in `color`.
kit::PlainTextLabel* caption(const QString& text, const QColor& color) {
  // Wraps by default, so long text grows downwards; a caller that needs a single line turns
  // wrapping off again, as the device state label in refresh() does.
  auto* label = new kit::PlainTextLabel(text);
  label->setWordWrap(true);
  kit::setTextStyle(label, kit::FontRole::caption, color);
  return label;
}

}  // namespace

// Sections appear in the order they are built here, so moving a build call moves its section on
// screen. viewSlots is read only during construction and not kept. environment and profile go to
// both the model and the schedules section, which is why neither is moved into the first of them.
ProfileDetailView::ProfileDetailView(ViewEnvironment environment, std::shared_ptr<Profile> profile,
                                     kit::SheetHost& sheets, const PeopleSlots& viewSlots, ViewClock clock,
                                     QWidget* parent)
    : QWidget(parent),
      model_(new ProfileDetailViewModel(environment, profile, std::move(clock), this)),
      sheets_(sheets),
      form_(new kit::GroupedForm(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(form_);
  buildHeader();
  buildFiltering();
  categories_ = form_->addSection(QStringLiteral("Block categories"));
  buildCategories(categories_, model_->blockCategoryRows());
  bypass_ = form_->addSection(QStringLiteral("Bypass protection"),
                              QString::fromLatin1(ProfileDetailViewModel::bypassFooter));
  buildCategories(bypass_, model_->bypassCategoryRows());
  schedules_ = new ProfileSchedulesSection(environment, profile, *form_, sheets, this);
  websites_ = form_->addSection(QStringLiteral("Websites"), model_->websitesFooter());
  if (viewSlots.websiteRules) {
    websites_->addRow(viewSlots.websiteRules(*model_));
  } else {
    websites_->addRow(caption(QStringLiteral("Website rules are edited here once their editor is in place."),
                              kit::color(kit::ColorRole::secondaryText)));
  }
  buildDevices();
  auto* last = form_->addSection();
  delete_ = new QPushButton;
  QPalette palette = delete_->palette();
  palette.setColor(QPalette::ButtonText, kit::color(kit::NamedColor::red));
  delete_->setPalette(palette);
  connect(delete_, &QPushButton::clicked, this, &ProfileDetailView::confirmDelete);
  last->addRow(kit::leadingRow({delete_}));

  connect(model_, &ProfileDetailViewModel::changed, this, &ProfileDetailView::scheduleRefresh);
  // The name field is kept out of refresh(), so a refresh caused by another setting cannot
  // overwrite a half-typed name. Text is set only when it differs, because setText would move the
  // cursor to the end while the user types. setText does not emit textEdited, so this does not
  // loop back into setNameText.
  connect(model_, &ProfileDetailViewModel::nameTextChanged, this, [this] {
    if (nameField_->text() != model_->nameText()) nameField_->setText(model_->nameText());
  });
  connect(model_, &ProfileDetailViewModel::nameErrorChanged, this, [this] {
    errorLabel_->setText(model_->nameError().value_or(QString()));
    header_->setRowVisible(errorRow_, model_->nameError().has_value());
  });
  // Has to come after every section is built: it writes to widgets from all of them, and some,
  // such as the delete button and the level picker, have no text or entries until it has run.
  refresh();
}

ProfileDetailView::~ProfileDetailView() = default;

void ProfileDetailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets a show event each time it is shown again, for instance after its window was
  // hidden; the model is told once per view.
  if (appeared_) return;
  appeared_ = true;
  model_->appear();
}

void ProfileDetailView::buildHeader() {
  header_ = form_->addSection();
  auto* line = new QWidget;
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  avatarButton_ = new QPushButton;
  avatarButton_->setFlat(true);
  avatarButton_->setToolTip(QString::fromLatin1(ProfileDetailViewModel::avatarHelp));
  avatarButton_->setAccessibleName(QStringLiteral("Avatar: %1").arg(avatarTitle(model_->avatar())));
  avatarButton_->setFixedSize(44, 40);
  auto* avatarLayout = new QHBoxLayout(avatarButton_);
  avatarLayout->setContentsMargins(0, 0, 0, 0);
  auto* avatar = new kit::AvatarView(model_->avatar(), 30);
  // The avatar lies on top of the button and would otherwise receive the clicks meant to open the
  // menu. The object name set next is how refresh() finds this view again, so both places must use
  // the same one.
  avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
  avatar->setObjectName(QStringLiteral("avatar"));
  avatarLayout->addWidget(avatar, 0, Qt::AlignCenter);
  auto* menu = new QMenu(avatarButton_);
  for (const QString& choice : avatarChoices()) {
    // choice is captured by value: the loop's reference ends with the loop, while the action can
    // fire at any later time.
    menu->addAction(avatarTitle(choice), model_, [this, choice] { model_->chooseAvatar(choice); });
  }
  avatarButton_->setMenu(menu);
  layout->addWidget(avatarButton_);

  nameField_ = new QLineEdit(model_->storedName());
  nameField_->setPlaceholderText(QString::fromLatin1(ProfileDetailViewModel::nameLabel));
  nameField_->setAccessibleName(QString::fromLatin1(ProfileDetailViewModel::nameLabel));
  nameField_->setFont(kit::font(kit::FontRole::title3));
  layout->addWidget(nameField_, 1);
  // textEdited reports the user's typing only, not setText, so the model hears about edits and not
  // about its own text coming back.
  connect(nameField_, &QLineEdit::textEdited, model_, &ProfileDetailViewModel::setNameText);
  // Return and leaving the field both commit; a commit of the unchanged text does nothing.
  connect(nameField_, &QLineEdit::editingFinished, model_, &ProfileDetailViewModel::commitName);
  header_->addRow(line);

  // The store's refusal: selectable, so it can be copied.
  errorLabel_ = caption({}, kit::color(kit::NamedColor::red));
  errorLabel_->setSelectable(true);
  errorRow_ = header_->addRow(errorLabel_);
  header_->setRowVisible(errorRow_, false);
}

namespace {

// The switch shows the stored value: a click hands the new value on and puts the old one back
// until the store has saved the change.
template <class Toggle>
Toggle makeToggle(const QString& symbol, const QString& title, bool withSubtitle,
                  const std::function<void(bool)>& changed) {
  // Order matters in the click handler below: the box is put back first, then the value is handed
  // on. An unticked box clicked once gives value = true, is set to false again, and changed(true)
  // runs; the tick returns when refresh() reads the saved value. clicked is used rather than
  // toggled because setChecked emits toggled, which would make the put-back and each refresh()
  // look like a user's change.
  Toggle parts;
  parts.content = new QWidget;
  auto* layout = new QHBoxLayout(parts.content);
  layout->setContentsMargins(0, 0, 0, 0);
  if (!symbol.isEmpty()) layout->addWidget(new kit::SymbolView(symbol, 18));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(new kit::PlainTextLabel(title));
  // Without a subtitle the field keeps the type's default, so callers may write to it only for
  // toggles made with withSubtitle true. In refresh() those are the category rows.
  if (withSubtitle) {
    parts.subtitle = caption({}, kit::color(kit::ColorRole::secondaryText));
    texts->addWidget(parts.subtitle);
  }
  layout->addLayout(texts, 1);
  parts.box = new QCheckBox;
  parts.box->setAccessibleName(title);
  layout->addWidget(parts.box);
  QObject::connect(parts.box, &QCheckBox::clicked, parts.box, [box = parts.box, changed](bool value) {
    box->setChecked(!value);
    changed(value);
  });
  return parts;
}

}  // namespace

void ProfileDetailView::buildFiltering() {
  filtering_ = form_->addSection(QStringLiteral("Filtering"));
  level_ = new QComboBox;
  level_->setAccessibleName(QString::fromLatin1(ProfileDetailViewModel::levelLabel));
  // activated fires for a user's choice only, so the setCurrentIndex calls here and in refresh()
  // do not come back as edits. The chosen level is read from the item before the index is put
  // back, and is stored as item data because the position of a level can shift when the entries
  // change.
  connect(level_, &QComboBox::activated, model_, [this](int index) {
    const auto chosen = static_cast<FilterLevel>(level_->itemData(index).toInt());
    // The picker shows the stored level until the store has saved the new one.
    level_->setCurrentIndex(level_->findData(static_cast<int>(model_->level())));
    model_->chooseLevel(chosen);
  });
  filtering_->addRow(QString::fromLatin1(ProfileDetailViewModel::levelLabel), level_);
  levelCaption_ = caption({}, kit::color(kit::ColorRole::secondaryText));
  filtering_->addRow(levelCaption_);
  safeSearch_ = makeToggle<Toggle>({}, QString::fromLatin1(ProfileDetailViewModel::safeSearchLabel), false,
                                   [this](bool on) { model_->setSafeSearch(on); });
  filtering_->addRow(safeSearch_.content);
  allowList_ = makeToggle<Toggle>({}, QString::fromLatin1(ProfileDetailViewModel::allowListLabel), false,
                                  [this](bool on) { model_->setAllowListMode(on); });
  filtering_->addRow(allowList_.content);
  warningRow_ = filtering_->addRow(
      caption(QString::fromLatin1(ProfileDetailViewModel::allowListWarningText), kit::color(kit::NamedColor::orange)));
}

// Adds one switch per row to the section and files it by category. Both category sections share
// the one map, so a category must appear in only one of them, or the later switch would replace
// the earlier and the first would no longer be refreshed.
void ProfileDetailView::buildCategories(kit::FormSection* section,
                                        const std::vector<ProfileDetailViewModel::CategoryRow>& rows) {
  for (const auto& row : rows) {
    const BlockCategory category = row.category;
    Toggle toggle = makeToggle<Toggle>(row.symbol, row.title, true,
                                       [this, category](bool on) { model_->setCategory(category, on); });
    section->addRow(toggle.content);
    categoryToggles_[category] = toggle;
  }
}

// The section holds two alternating parts: a text when the profile has no devices, and the pause
// and resume buttons when it has some. refresh() shows exactly one of them, and syncs the device
// rows through deviceRows_, which therefore has to exist before the first refresh.
void ProfileDetailView::buildDevices() {
  devices_ = form_->addSection(QStringLiteral("Devices"));
  noDevices_ = new kit::PlainTextLabel;
  noDevices_->setWordWrap(true);
  kit::setTextStyle(noDevices_, kit::FontRole::callout, kit::color(kit::ColorRole::secondaryText));
  noDevicesRow_ = devices_->addRow(noDevices_);
  deviceRows_ = std::make_unique<kit::KeyedRows<DeviceParts>>(*devices_);
  auto* pause = new QPushButton(QString::fromLatin1(ProfileDetailViewModel::pauseAllTitle));
  auto* menu = new QMenu(pause);
  for (const auto& choice : ProfileDetailViewModel::pauseChoices()) {
    const PausePreset preset = choice.preset;
    menu->addAction(choice.title, model_, [this, preset] { model_->pauseAll(preset); });
  }
  pause->setMenu(menu);
  auto* resume = new QPushButton(QString::fromLatin1(ProfileDetailViewModel::resumeAllTitle));
  connect(resume, &QPushButton::clicked, model_, &ProfileDetailViewModel::resumeAll);
  pauseRow_ = devices_->addRow(kit::leadingRow({pause, resume}));
}

// Collapses a burst of model changes into one refresh on the next turn of the event loop: three
// signals in a row start one timer. The flag is cleared before refresh() runs, so a change
// signalled during it schedules another pass instead of being lost. With this view as the timer's
// context, the call is dropped if the view is destroyed first.
void ProfileDetailView::scheduleRefresh() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    refreshPending_ = false;
    refresh();
  });
}

// Copies the model's state into the widgets, apart from the name field and its error, which have
// signals of their own. It can run any number of times, since setting a check box or combo index
// from code does not emit the signals that the edits listen to.
void ProfileDetailView::refresh() {
  ProfileDetailViewModel& model = *model_;
  if (auto* avatar = avatarButton_->findChild<kit::AvatarView*>(QStringLiteral("avatar")))
    avatar->setAvatar(model.avatar());
  avatarButton_->setAccessibleName(QStringLiteral("Avatar: %1").arg(avatarTitle(model.avatar())));

  // The level's entries change only when "Custom" comes or goes; an open list stays open.
  const auto entries = model.levelEntries();
  // Only the levels and their order are compared, not the titles: a title that changed while its
  // level stayed would not be picked up here. Different counts settle it at once, and the loop
  // stops at the first mismatch.
  bool sameEntries = level_->count() == static_cast<int>(entries.size());
  for (int index = 0; sameEntries && index < level_->count(); ++index) {
    sameEntries = level_->itemData(index).toInt() == static_cast<int>(entries[static_cast<std::size_t>(index)].level);
  }
  if (!sameEntries) {
    level_->clear();
    for (const auto& entry : entries) level_->addItem(entry.title, static_cast<int>(entry.level));
  }
  // Looked up by level rather than position, and repeated on each pass because clear() above loses
  // the current index. A level without an entry gives -1, which leaves the picker with nothing
  // chosen.
  level_->setCurrentIndex(level_->findData(static_cast<int>(model.level())));
  levelCaption_->setText(model.levelCaption());
  safeSearch_.box->setChecked(model.safeSearch());
  allowList_.box->setChecked(model.allowListMode());
  filtering_->setRowVisible(warningRow_, model.allowListWarning().has_value());

  for (const auto& rows : {model.blockCategoryRows(), model.bypassCategoryRows()}) {
    for (const auto& row : rows) {
      // The category must have been built by buildCategories: operator[] would otherwise insert an
      // empty Toggle, with no box or subtitle to write to. A model that starts returning further
      // categories later needs its switches built first.
      Toggle& toggle = categoryToggles_[row.category];
      toggle.box->setChecked(row.on);
      toggle.subtitle->setText(row.summary);
    }
  }

  websites_->setFooter(model.websitesFooter());

  const auto devices = model.deviceRows();
  noDevices_->setText(model.noDevicesText());
  devices_->setRowVisible(noDevicesRow_, devices.empty());
  devices_->setRowVisible(pauseRow_, !devices.empty());
  // Keys are pushed in the order of devices, because the second lambda below uses a row's index to
  // read devices[index]. Sorting or filtering one without the other would show a device's state
  // under another's name.
  std::vector<QString> keys;
  for (const auto& device : devices) keys.push_back(QString::fromStdString(device.id.description()));
  // The first lambda only creates widgets, with an empty symbol and the dot offline; whatever
  // belongs to a particular device is filled in by the second. That one holds devices by
  // reference, a local of this function, so it must not outlive this call.
  deviceRows_->sync(
      1, keys,
      [](const QString&) {
        DeviceParts parts;
        parts.content = new QWidget;
        auto* layout = new QHBoxLayout(parts.content);
        layout->setContentsMargins(0, 0, 0, 0);
        parts.symbol = new kit::SymbolView(QString(), 18);
        parts.symbol->setFixedWidth(20);
        layout->addWidget(parts.symbol);
        parts.name = new kit::PlainTextLabel;
        layout->addWidget(parts.name);
        layout->addStretch(1);
        parts.state = caption({}, kit::color(kit::ColorRole::secondaryText));
        parts.state->setWordWrap(false);
        layout->addWidget(parts.state);
        parts.dot = new OnlineDot(false);
        layout->addWidget(parts.dot);
        return parts;
      },
      [&devices](DeviceParts& parts, std::size_t index) {
        const auto& device = devices[index];
        parts.symbol->setName(device.symbol);
        parts.name->setText(device.name);
        parts.state->setText(device.stateLabel.value_or(QString()));
        parts.state->setVisible(device.stateLabel.has_value());
        if (device.stateLabel) kit::setTextStyle(parts.state, kit::FontRole::caption, accessColor(device.stateTint));
        parts.dot->setOnline(device.online);
      });

  delete_->setText(model.deleteButtonTitle());
}

// Deletes nothing itself: it asks first, and only the Delete button passes the request to the
// model. The title is taken from the model when the sheet is made, so it does not follow a later
// rename.
void ProfileDetailView::confirmDelete() {
  auto* alert = new kit::AlertSheet(model_->deleteConfirmTitle(),
                                    QString::fromLatin1(ProfileDetailViewModel::deleteMessage));
  alert->addButton(QStringLiteral("Cancel"), kit::ButtonRole::cancel);
  // The edit belongs to the device actions; the view may be gone when it ends.
  QPointer<ProfileDetailViewModel> model(model_);
  alert->addButton(QStringLiteral("Delete"), kit::ButtonRole::destructive, [model] {
    if (model) model->confirmDelete();
  });
  alert->present(sheets_);
}

// environment is moved into environment_, and model_ is built from the member, not from the
// emptied parameter. Members are initialised in the order of their declaration, so environment_
// has to stay declared ahead of model_.
PeopleScreen::PeopleScreen(ViewEnvironment environment, kit::SheetHost& sheets, PeopleSlots viewSlots, QWidget* parent)
    : QWidget(parent),
      environment_(std::move(environment)),
      sheets_(sheets),
      slots_(std::move(viewSlots)),
      model_(new PeopleViewModel(environment_, this)),
      list_(new QListWidget) {
  setWindowTitle(QString::fromLatin1(PeopleViewModel::title));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The screen's own toolbar item.
  auto* toolbar = new QHBoxLayout;
  toolbar->setContentsMargins(kit::spacingLarge, kit::spacing, kit::spacingLarge, kit::spacing);
  auto* title = new QLabel(QString::fromLatin1(PeopleViewModel::title));
  title->setFont(kit::font(kit::FontRole::title2));
  // The main window shows it in its toolbar.
  title->setObjectName(QStringLiteral("screenTitle"));
  toolbar->addWidget(title);
  toolbar->addStretch(1);
  auto* add = new QPushButton(kit::SymbolCatalog::shared().icon(QString::fromLatin1(PeopleViewModel::addPersonSymbol)),
                              QString::fromLatin1(PeopleViewModel::addPersonTitle));
  connect(add, &QPushButton::clicked, this, &PeopleScreen::addPerson);
  toolbar->addWidget(add);
  layout->addLayout(toolbar);

  // A plain QBoxLayout instead of a QHBoxLayout, since placeColumns() turns its direction when the
  // screen becomes narrow.
  auto* body = new QBoxLayout(QBoxLayout::LeftToRight);
  body_ = body;
  body->setSpacing(0);
  list_->setFixedWidth(listWidth);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // By pixels: a row kept in place after a change above it is put back exactly where it was.
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setAccessibleName(QString::fromLatin1(PeopleViewModel::title));
  body->addWidget(list_);
  auto* divider = new QWidget;
  divider_ = divider;
  divider->setFixedWidth(1);
  QPalette hairline = divider->palette();
  hairline.setColor(QPalette::Window, kit::color(kit::ColorRole::separator));
  divider->setPalette(hairline);
  divider->setAutoFillBackground(true);
  body->addWidget(divider);
  // The minimum has to be 1 and not 0: Qt treats a minimum of 0 as unset and falls back to the
  // layout's own minimum, which is the form's full width.
  auto* area = new QWidget;
  // The form scrolls, and stands under the list where the screen is too narrow for it beside the
  // list: its width never widens the window (a screen's first layout, before the list could move
  // above the form, made the window wider than a small screen).
  area->setMinimumWidth(1);
  detailArea_ = new QStackedLayout(area);
  body->addWidget(area, 1);
  layout->addLayout(body, 1);

  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { inkRows(); });
  // Turns the current row into the model's selection, through the id that syncList() stored under
  // Qt::UserRole. Changes made while filling_ is set are the code's own and are skipped; without
  // that, removing the current row would select a neighbour in the model. A row of -1 means no
  // current row, and leaves the model's selection as it is.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (filling_ || row < 0) return;
    model_->setSelection(UUID::parse(list_->item(row)->data(Qt::UserRole).toString().toStdString()));
  });
  // syncList() comes first because revealCreated() looks for the new row in rows_. It comes last
  // so that its scrolling is not undone by syncList() restoring the earlier scroll position.
  connect(model_, &PeopleViewModel::changed, this, [this] {
    syncList();
    showDetail();
    revealCreated();
  });
  connect(model_, &PeopleViewModel::selectionChanged, this, [this] {
    markSelection();
    showDetail();
  });
  syncList();
  showDetail();
}

void PeopleScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->appear();
}

// Gives a row fresh widgets and hands them to the list, which owns them from then on. The item
// must already be in the list, because setItemWidget works by the item's index. The pointers in
// row are replaced, so a copy of the row taken earlier would point to the old widgets.
void PeopleScreen::makeRowWidgets(PersonRow& row) {
  // Avatar, name, and the subtitle under it: a row as tall as its two lines, whatever the list
  // has laid out so far.
  auto* widget = new QWidget;
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(kit::spacing, 2, kit::spacing, 2);
  layout->setSpacing(10);
  row.avatar = new kit::AvatarView(QString(), 22);
  row.avatar->setFixedWidth(28);
  layout->addWidget(row.avatar);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  // One line each, cut with "…" to the list's width (the whole name stays the row's accessible
  // name): a long name would else make the row wider than the list and be cut off bare.
  row.name = new kit::ElidedLabel;
  texts->addWidget(row.name);
  auto* subtitle = new kit::ElidedLabel;
  kit::setTextStyle(subtitle, kit::FontRole::caption, kit::color(kit::ColorRole::secondaryText));
  row.subtitle = subtitle;
  texts->addWidget(row.subtitle);
  layout->addLayout(texts, 1);
  // Height is both text lines plus the gap, at least 28, plus 4 for the margins of 2 above and
  // below. Lines of 17 and 14 give 17 + 2 + 14 = 33, so the row is 37 high; lines of 12 and 10
  // give 24, raised to 28, so it is 32.
  const int lines = row.name->fontMetrics().height() + texts->spacing() + row.subtitle->fontMetrics().height();
  // As narrow as the row can be (the list stretches it to its own width), as tall as its lines.
  row.item->setSizeHint(QSize(widget->minimumSizeHint().width(), std::max(lines, 28) + 4));
  list_->setItemWidget(row.item, widget);
}

// Brings the list in line with the model while keeping existing items, so that selection and
// scroll position survive. Rows that are gone are removed first, then the model's order is walked
// once, inserting, moving or leaving each row, and its texts are rewritten either way. The
// selection and the text colours are settled afterwards, since moves disturb both.
void PeopleScreen::syncList() {
  filling_ = true;
  // The chosen row stays where it is on screen (under the pointer that chose it), whatever
  // comes, goes or moves above it.
  QListWidgetItem* anchor = list_->currentItem();
  const int anchorTop = anchor ? list_->visualItemRect(anchor).top() : 0;

  const auto rows = model_->rows();
  std::map<UUID, PersonRow> kept;
  // Surviving rows are moved out of rows_ into kept, so what remains in rows_ is exactly the rows
  // to remove.
  for (const auto& row : rows) {
    if (auto found = rows_.find(row.id); found != rows_.end()) kept.insert(rows_.extract(found));
  }
  for (auto& [id, gone] : rows_) {
    // Cleared before the item is deleted, as a new item could be given the same address and pass
    // for the old anchor. takeItem gives up ownership, so the item has to be deleted here.
    if (gone.item == anchor) anchor = nullptr;
    delete list_->takeItem(list_->row(gone.item));
  }
  rows_ = std::move(kept);
  // After each step, rows 0 to index match the model. With A, B, C on screen and A renamed so that
  // the order is B, C, A: B is taken from 1 to 0 (B, A, C), then C from 2 to 1 (B, C, A), and A is
  // already at 2. So the renamed row may stay put while the others move around it.
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const auto& person = rows[index];
    const int position = static_cast<int>(index);
    auto found = rows_.find(person.id);
    if (found == rows_.end()) {
      PersonRow row;
      row.item = new QListWidgetItem;
      row.item->setData(Qt::UserRole, QString::fromStdString(person.id.description()));
      list_->insertItem(position, row.item);
      makeRowWidgets(row);
      found = rows_.emplace(person.id, row).first;
    } else if (list_->row(found->second.item) != position) {
      // A renamed person moves; the view drops a taken row's widgets, so the row gets new ones.
      const bool wasCurrent = list_->currentItem() == found->second.item;
      list_->takeItem(list_->row(found->second.item));
      list_->insertItem(position, found->second.item);
      makeRowWidgets(found->second);
      if (wasCurrent) list_->setCurrentItem(found->second.item, QItemSelectionModel::NoUpdate);
    }
    PersonRow& row = found->second;
    row.avatar->setAvatar(person.avatar);
    row.name->setText(person.name);
    row.subtitle->setText(person.subtitle);
    // The whole name where the row cuts it short.
    row.item->setToolTip(kit::toolTipText(person.name));
    // The row is drawn by its widgets: a screen reader hears "name, N devices, level".
    row.item->setData(Qt::AccessibleTextRole,
                      person.name + QStringLiteral(", ") +
                          QString(person.subtitle).replace(QStringLiteral(" \u00B7 "), QStringLiteral(", ")));
  }
  filling_ = false;
  markSelection();
  inkRows();
  // Skipped when the model now selects someone else or the anchor's row was removed. Otherwise, if
  // the anchor was 80 pixels from the top and now sits at 110, the scroll value grows by 30 and
  // the row is back at 80.
  if (anchor && anchor == list_->currentItem()) {
    QScrollBar* scroll = list_->verticalScrollBar();
    scroll->setValue(scroll->value() + list_->visualItemRect(anchor).top() - anchorTop);
  }
}

// Makes the list show the model's selection, never the reverse. A selected id that has no row
// counts as no selection, and the list is cleared.
void PeopleScreen::markSelection() {
  QListWidgetItem* chosen = nullptr;
  if (const auto& selection = model_->selection()) {
    if (const auto found = rows_.find(*selection); found != rows_.end()) chosen = found->second.item;
  }
  // Being current is not enough: a row that syncList() has just moved is current but not
  // highlighted, and still has to be selected below. With nobody chosen, having no current item is
  // enough to stop.
  if (list_->currentItem() == chosen && (!chosen || chosen->isSelected())) return;
  filling_ = true;
  // Not setCurrentItem alone: the view would scroll to the row, away from where it was chosen.
  const bool autoScroll = list_->hasAutoScroll();
  list_->setAutoScroll(false);
  if (chosen) {
    list_->setCurrentItem(chosen, QItemSelectionModel::ClearAndSelect);
  } else {
    list_->clearSelection();
    list_->setCurrentItem(nullptr);
  }
  list_->setAutoScroll(autoScroll);
  filling_ = false;
}

void PeopleScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeColumns();
}

void PeopleScreen::placeColumns() {
  // Too narrow for the list beside a person's form (a large scale on a small screen), the list
  // stands above the form, a few rows high, and the form takes the whole width below it.
  const bool stacked = width() < listWidth + 1 + detailMinimumWidth;
  const auto direction = stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
  // Resizes that do not cross the threshold end here. The layout starts as LeftToRight with the
  // fixed widths set in the constructor, so a screen that is wide from the start needs nothing
  // more.
  if (body_->direction() == direction) return;
  body_->setDirection(direction);
  if (stacked) {
    // setFixedWidth pins both the minimum and the maximum, so both are released before the other
    // direction is fixed. Otherwise the list would keep its narrow width above the form and the
    // divider would be a dot. The other branch does the same for the heights.
    list_->setMinimumWidth(0);
    list_->setMaximumWidth(QWIDGETSIZE_MAX);
    list_->setFixedHeight(stackedListHeight);
    divider_->setMinimumWidth(0);
    divider_->setMaximumWidth(QWIDGETSIZE_MAX);
    divider_->setFixedHeight(1);
  } else {
    list_->setMinimumHeight(0);
    list_->setMaximumHeight(QWIDGETSIZE_MAX);
    list_->setFixedWidth(listWidth);
    divider_->setMinimumHeight(0);
    divider_->setMaximumHeight(QWIDGETSIZE_MAX);
    divider_->setFixedWidth(1);
  }
}

// Runs after a creation and again on each model change, because the new person's row may not exist
// yet. Until it does, reveal_ is kept; once the row is found it is cleared first, so later changes
// do not scroll the list back there.
void PeopleScreen::revealCreated() {
  if (!reveal_) return;
  const auto found = rows_.find(*reveal_);
  if (found == rows_.end()) return;  // its row comes with the store's save
  reveal_.reset();
  list_->scrollToItem(found->second.item, QAbstractItemView::EnsureVisible);
}

// The rows' texts are separate widgets that do not follow the list's highlight, so their colour
// role is set by hand. It has to run when the selection changes and after syncList(), where new or
// moved rows have fresh widgets.
void PeopleScreen::inkRows() {
  for (const auto& [id, row] : rows_) {
    const QPalette::ColorRole ink = row.item->isSelected() ? QPalette::HighlightedText : QPalette::WindowText;
    row.name->setForegroundRole(ink);
    row.subtitle->setForegroundRole(ink);
    // A symbol avatar is drawn in its widget's text colour: black on the selection's fill before.
    row.avatar->setForegroundRole(ink);
    row.avatar->update();
  }
}

// Swaps the right-hand side only when a different person is chosen: a change to the same one keeps
// the view, with its typing and scroll position, and that view refreshes itself. With nobody
// chosen the panel is made anew on each call, which also picks up a changed title.
void PeopleScreen::showDetail() {
  const auto profile = model_->selectedProfile();
  const std::optional<UUID> shown = profile ? std::optional<UUID>(profile->id()) : std::nullopt;
  if (shown && shown == detailFor_ && detail_) return;
  detailFor_ = shown;
  if (detail_) {
    detailArea_->removeWidget(detail_);
    // Deferred, because this can be reached from a signal of the widget being replaced, such as
    // the panel's own add button; deleting it at once would pull it away beneath its running
    // handler.
    detail_->deleteLater();
  }
  if (empty_) {
    detailArea_->removeWidget(empty_);
    empty_->deleteLater();
    empty_ = nullptr;
  }
  if (profile) {
    // A fresh view per person: half-typed text does not follow to another.
    detail_ = new ProfileDetailView(environment_, profile, sheets_, slots_);
    detailArea_->addWidget(detail_);
    detailArea_->setCurrentWidget(detail_);
    return;
  }
  auto* panel = new kit::EmptyStatePanel(QString::fromLatin1(PeopleViewModel::emptySymbol), model_->emptyTitle(),
                                         QString::fromLatin1(PeopleViewModel::emptyDescription));
  connect(panel->addAction(QString::fromLatin1(PeopleViewModel::addPersonTitle)), &QPushButton::clicked, this,
          &PeopleScreen::addPerson);
  empty_ = panel;
  detailArea_->addWidget(empty_);
  detailArea_->setCurrentWidget(empty_);
}

// Does nothing when no newPerson slot was given. Both pointers are guarded because the callback
// may come long after the click, when the screen or its model is gone.
void PeopleScreen::addPerson() {
  if (!slots_.newPerson) return;
  QPointer<PeopleViewModel> model(model_);
  QPointer<PeopleScreen> self(this);
  // reveal_ is set before personCreated(), so that a change the model signals from within that
  // call already finds it. The last call covers a row that is there by then; if it is not, a later
  // change finishes the job.
  slots_.newPerson(sheets_, [model, self](const UUID& id) {
    // The new person is chosen and, wherever the list was scrolled, brought into view.
    if (self) self->reveal_ = id;
    if (model) model->personCreated(id);
    if (self) self->revealCreated();
  });
}

}  // namespace hearthwall
