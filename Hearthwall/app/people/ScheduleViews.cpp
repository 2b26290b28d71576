#include "Hearthwall/app/people/ScheduleViews.h"

#include <utility>

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/viewmodels/kit/Formatters.h"

namespace hearthwall {

namespace {

// The ring a focused day or segment wears: the accent around a plain one, the text colour around
// a chosen one, whose fill is the accent already. A style sheet's "border: none" would hide the
// theme's own ring.
QString focusRing(bool chosen) {
  return QStringLiteral("border: 2px solid %1;")
      .arg(kit::color(chosen ? kit::ColorRole::primaryText : kit::ColorRole::accent).name());
}

// A day button's look: accent with white text when chosen, a light wash of the secondary colour
// otherwise.
QString dayStyle(bool chosen) {
  const QColor accent = kit::color(kit::ColorRole::accent);
  QColor wash = kit::color(kit::ColorRole::secondaryText);
  wash.setAlphaF(0.15);
  const QColor fill = chosen ? accent : wash;
  const QColor ink = chosen ? QColor(Qt::white) : kit::color(kit::ColorRole::primaryText);
  return QStringLiteral(
             "QPushButton { border: none; border-radius: 6px; background: %1; color: %2; } "
             "QPushButton:focus { %3 }")
      .arg(fill.name(QColor::HexArgb), ink.name(), focusRing(chosen));
}

QTimeEdit* timePicker() {
  auto* picker = new QTimeEdit;
  picker->setDisplayFormat(hoursAndMinutesFormat(QLocale()));
  return picker;
}

}  // namespace

QString hoursAndMinutesFormat(const QLocale& locale) {
  // A locale's short time may still carry seconds ("HH:mm:ss" in the C locale): a schedule is set
  // to the minute, so the seconds go with the separator before them.
  QString format = locale.timeFormat(QLocale::ShortFormat);
  static const QRegularExpression seconds(QStringLiteral("[^hHmaApPt']*s+(\\.z+)?"));
  format.remove(seconds);
  return format.trimmed();
}

ScheduleEditorSheet::ScheduleEditorSheet(ScheduleEditorViewModel* model, kit::SheetHost& sheets, QWidget* parent)
    : QWidget(parent), model_(model) {
  model_->setParent(this);
  setFixedWidth(420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(16);

  auto* title = new QLabel(QString::fromLatin1(ScheduleEditorViewModel::title));
  QFont titleFont = kit::font(kit::FontRole::title3);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  layout->addWidget(title);
  setWindowTitle(title->text());

  name_ = new QLineEdit(model_->draft().name);
  name_->setPlaceholderText(QString::fromLatin1(ScheduleEditorViewModel::namePlaceholder));
  name_->setAccessibleName(QStringLiteral("Name"));
  layout->addWidget(name_);
  connect(name_, &QLineEdit::textEdited, model_, &ScheduleEditorViewModel::setName);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(0);
  block_ = new QPushButton(QString::fromLatin1(ScheduleEditorViewModel::blockChoice));
  allow_ = new QPushButton(QString::fromLatin1(ScheduleEditorViewModel::allowChoice));
  auto* group = new QButtonGroup(this);
  for (QPushButton* segment : {block_, allow_}) {
    segment->setCheckable(true);
    segment->setAutoDefault(false);
    group->addButton(segment);
    actions->addWidget(segment);
  }
  actions->addStretch(1);
  layout->addLayout(actions);
  connect(block_, &QPushButton::clicked, model_, [this] { model_->setAction(ScheduleAction::block); });
  connect(allow_, &QPushButton::clicked, model_, [this] { model_->setAction(ScheduleAction::allow); });

  auto* dayRow = new QHBoxLayout;
  dayRow->setSpacing(6);
  for (int day = 1; day <= 7; ++day) {
    auto* button = new QPushButton(QString::fromLatin1(dayLabels[day - 1]));
    button->setFixedSize(40, 28);
    button->setAutoDefault(false);
    button->setCheckable(true);
    dayRow->addWidget(button);
    days_.append(button);
    connect(button, &QPushButton::clicked, model_, [this, day] { model_->toggleDay(day); });
  }
  dayRow->addStretch(1);
  layout->addLayout(dayRow);

  auto* times = new QHBoxLayout;
  from_ = timePicker();
  to_ = timePicker();
  from_->setTime(timeOfMinutes(model_->draft().start));
  to_->setTime(timeOfMinutes(model_->draft().end));
  // Each field is named by its label, and a screen reader hears the relation.
  auto* fromLabel = new QLabel(QStringLiteral("From"));
  fromLabel->setBuddy(from_);
  auto* toLabel = new QLabel(QStringLiteral("To"));
  toLabel->setBuddy(to_);
  times->addWidget(fromLabel);
  times->addWidget(from_);
  times->addSpacing(kit::spacingLarge);
  times->addWidget(toLabel);
  times->addWidget(to_);
  times->addStretch(1);
  layout->addLayout(times);
  connect(from_, &QTimeEdit::timeChanged, model_, &ScheduleEditorViewModel::setStart);
  connect(to_, &QTimeEdit::timeChanged, model_, &ScheduleEditorViewModel::setEnd);

  summary_ = new QLabel;
  summary_->setWordWrap(true);
  kit::setTextStyle(summary_, kit::FontRole::callout, kit::color(kit::ColorRole::secondaryText));
  layout->addWidget(summary_);
  // A store's message: plain text, selectable so it can be copied.
  auto* error = new kit::PlainTextLabel;
  error->setSelectable(true);
  error_ = error;
  error_->setWordWrap(true);
  kit::setTextStyle(error_, kit::FontRole::callout, kit::color(kit::NamedColor::red));
  layout->addWidget(error_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setAutoDefault(false);
  kit::SheetHost::setCancelButton(cancel);
  save_ = new QPushButton(QStringLiteral("Save"));
  save_->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(save_);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, model_, &ScheduleEditorViewModel::cancel);
  connect(save_, &QPushButton::clicked, model_, &ScheduleEditorViewModel::save);

  connect(model_, &ScheduleEditorViewModel::draftChanged, this, &ScheduleEditorSheet::refresh);
  connect(model_, &ScheduleEditorViewModel::errorChanged, this, &ScheduleEditorSheet::refresh);
  QPointer<ScheduleEditorSheet> self(this);
  kit::SheetHost* host = &sheets;
  connect(model_, &ScheduleEditorViewModel::finished, this, [self, host] {
    if (self) host->dismiss(self);
  });
  refresh();
}

void ScheduleEditorSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Style sheets keep the colours they were written with, and a button drawn by one keeps the
  // palette it was first polished with: a desktop switching between light and dark while the sheet
  // is open would leave the segments and day buttons in the old scheme. Emptied and written again,
  // they are polished anew.
  if (event->type() != QEvent::PaletteChange || !save_) return;
  for (QPushButton* button : {block_, allow_}) button->setStyleSheet(QString());
  for (QPushButton* button : std::as_const(days_)) button->setStyleSheet(QString());
  refresh();
}

void ScheduleEditorSheet::refresh() {
  const ScheduleDraft& draft = model_->draft();
  // The chosen segment in the accent colour, as the day buttons.
  const QString segmentStyle =
      QStringLiteral(
          "QPushButton { padding: 4px 10px; } QPushButton:checked { background: %1; color: white; border: none; } "
          "QPushButton:checked:focus { %2 }")
          .arg(kit::color(kit::ColorRole::accent).name(), focusRing(true));
  for (QPushButton* segment : {block_, allow_}) {
    if (segment->styleSheet() != segmentStyle) segment->setStyleSheet(segmentStyle);
  }
  block_->setChecked(draft.action == ScheduleAction::block);
  allow_->setChecked(draft.action == ScheduleAction::allow);
  for (int day = 1; day <= 7; ++day) {
    QPushButton* button = days_[day - 1];
    const bool chosen = draft.days.contains(day);
    button->setChecked(chosen);
    if (const QString style = dayStyle(chosen); button->styleSheet() != style) button->setStyleSheet(style);
  }
  summary_->setText(model_->summaryLine());
  error_->setText(model_->error().value_or(QString()));
  error_->setVisible(model_->error().has_value());
  save_->setEnabled(model_->canSave());
}

ProfileSchedulesSection::ProfileSchedulesSection(ViewEnvironment environment, std::shared_ptr<Profile> profile,
                                                 kit::GroupedForm& form, kit::SheetHost& sheets, QObject* parent)
    : QObject(parent),
      model_(new ProfileSchedulesViewModel(std::move(environment), std::move(profile), appLocale(), this)),
      sheets_(sheets),
      section_(form.addSection(QString::fromLatin1(ProfileSchedulesViewModel::header))),
      rows_(std::make_unique<kit::KeyedRows<RowParts>>(*section_)) {
  auto* add = new QPushButton(QString::fromLatin1(ProfileSchedulesViewModel::addTitle));
  auto* menu = new QMenu(add);
  for (const ScheduleTemplate kind : allCases<ScheduleTemplate>()) {
    menu->addAction(ScheduleTemplates::title(kind), this, [this, kind] { present(model_->makeEditor(kind, nullptr)); });
  }
  add->setMenu(menu);
  section_->addRow(kit::leadingRow({add}));
  // Schedules come before "Add Schedule" in the Tab order, and it takes the focus when the last
  // schedule is deleted from the keyboard.
  rows_->setFollowing(add);
  connect(model_, &ProfileSchedulesViewModel::changed, this, &ProfileSchedulesSection::refresh);
  refresh();
}

ProfileSchedulesSection::~ProfileSchedulesSection() = default;

void ProfileSchedulesSection::present(ScheduleEditorViewModel* editor) {
  if (!editor) return;
  sheets_.present(new ScheduleEditorSheet(editor, sheets_));
}

ProfileSchedulesSection::RowParts ProfileSchedulesSection::makeRow(const QString& key) {
  RowParts parts;
  parts.content = new QWidget;
  auto* layout = new QHBoxLayout(parts.content);
  layout->setContentsMargins(0, 0, 0, 0);
  parts.enabled = new QCheckBox;
  layout->addWidget(parts.enabled);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  parts.name = new kit::PlainTextLabel;
  parts.summary = new QLabel;
  // Wraps on a narrow form (a large scale on a small screen) rather than widening it past its view.
  parts.summary->setWordWrap(true);
  kit::setTextStyle(parts.summary, kit::FontRole::caption, kit::color(kit::ColorRole::secondaryText));
  texts->addWidget(parts.name);
  texts->addWidget(parts.summary);
  layout->addLayout(texts, 1);
  auto* edit = new QPushButton(QString::fromLatin1(ProfileSchedulesViewModel::editTitle));
  edit->setFlat(true);
  auto* remove = new QToolButton;
  remove->setAutoRaise(true);
  remove->setIcon(kit::SymbolCatalog::shared().icon(QString::fromLatin1(ProfileSchedulesViewModel::deleteSymbol)));
  remove->setToolTip(QString::fromLatin1(ProfileSchedulesViewModel::deleteHelp));
  layout->addWidget(edit);
  layout->addWidget(remove);
  parts.edit = edit;
  parts.remove = remove;

  const auto id = UUID::parse(key.toStdString());
  if (!id) return parts;
  // The checkbox shows the stored value: the store's answer redraws it.
  connect(parts.enabled, &QCheckBox::clicked, model_, [this, id = *id, box = parts.enabled](bool on) {
    box->setChecked(!on);
    model_->setEnabled(id, on);
  });
  connect(edit, &QPushButton::clicked, this, [this, id = *id] { present(model_->makeEditor(id, nullptr)); });
  connect(remove, &QToolButton::clicked, model_, [this, id = *id] { model_->remove(id); });
  return parts;
}

void ProfileSchedulesSection::refresh() {
  section_->setFooter(model_->footer());
  const auto rows = model_->rows();
  std::vector<QString> keys;
  for (const auto& row : rows) keys.push_back(QString::fromStdString(row.ruleID.description()));
  rows_->sync(
      0, keys, [this](const QString& key) { return makeRow(key); },
      [&rows](RowParts& parts, std::size_t index) {
        parts.enabled->setChecked(rows[index].enabled);
        // The box, the edit and the remove button name the schedule they act on.
        parts.enabled->setAccessibleName(rows[index].name);
        parts.edit->setAccessibleName(QStringLiteral("Edit %1").arg(rows[index].name));
        parts.remove->setAccessibleName(QStringLiteral("Delete %1").arg(rows[index].name));
        parts.name->setText(rows[index].name);
        parts.summary->setText(rows[index].summary);
      });
}

}  // namespace hearthwall
