#include "Hearthwall/app/DeviceInspector.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QFontDatabase>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "Hearthwall/app/DeviceAccess.h"
#include "Hearthwall/app/NewPersonSheet.h"
#include "Hearthwall/app/DeviceMarks.h"
#include "Hearthwall/app/WebsiteRulesEditor.h"
#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"
#include "HearthwallData/Device.h"

namespace hearthwall {

namespace {

// The type's symbol at 28 in a 48 x 48 rounded square of the quaternary fill.
class TypeTile final : public QWidget {
 public:
  TypeTile() { setFixedSize(48, 48); }
  void setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    fillQuaternary(painter, QRectF(rect()), 10);
    painter.setRenderHint(QPainter::Antialiasing);
    kit::SymbolCatalog::shared().paint(painter, QRectF(10, 10, 28, 28), symbol_, palette().color(QPalette::WindowText));
  }

 private:
  QString symbol_;
};

}  // namespace

DeviceInspector::DeviceInspector(const ViewEnvironment& environment, std::optional<UUID> deviceID, ViewClock clock,
                                 Sheets sheets, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      sheets_(std::move(sheets)),
      model_(new DeviceInspectorViewModel(environment, deviceID, clock, this)),
      stack_(new QStackedLayout(this)),
      empty_(new kit::EmptyStatePanel(QString::fromUtf8(DeviceInspectorViewModel::emptySymbol),
                                      QString::fromUtf8(DeviceInspectorViewModel::emptyTitle),
                                      QString::fromUtf8(DeviceInspectorViewModel::emptyDescription))) {
  stack_->addWidget(empty_);
  if (model_->device()) {
    access_ = new AccessControlsViewModel(environment, *deviceID, clock, this);
    filtering_ = new DeviceFilteringViewModel(environment, *deviceID, this);
    buildForm();
  }
  connect(model_, &DeviceInspectorViewModel::changed, this, [this] { refresh(); });
  connect(model_, &DeviceInspectorViewModel::showNewPersonChanged, this, [this] {
    if (model_->showNewPerson()) presentNewPerson();
  });
  refresh();
}

void DeviceInspector::buildForm() {
  form_ = new kit::GroupedForm;
  stack_->addWidget(form_);

  // The header: the type's tile, the name, the online line.
  auto* header = new QWidget;
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(0, 0, 0, 0);
  headerLayout->setSpacing(12);
  auto* tile = new TypeTile;
  headerLayout->addWidget(tile, 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  title_ = new kit::PlainTextLabel;
  kit::setTextStyle(title_, kit::FontRole::headline);
  column->addWidget(title_);
  auto* line = new QHBoxLayout;
  line->setSpacing(4);
  dot_ = new OnlineDot(false);
  line->addWidget(dot_, 0, Qt::AlignVCenter);
  online_ = new kit::PlainTextLabel;
  kit::setTextStyle(online_, kit::FontRole::subheadline, kit::color(kit::ColorRole::secondaryText));
  line->addWidget(online_);
  line->addStretch(1);
  column->addLayout(line);
  headerLayout->addLayout(column, 1);
  form_->addSection()->addRow(header);
  connect(model_, &DeviceInspectorViewModel::changed, tile, [this, tile] {
    if (const auto header = model_->header()) tile->setSymbol(header->typeSymbol);
  });
  if (const auto current = model_->header()) tile->setSymbol(current->typeSymbol);

  // Identity.
  kit::FormSection* identity = form_->addSection(QString::fromUtf8(DeviceInspectorViewModel::identityHeader));
  name_ = new QLineEdit(model_->name());
  name_->setPlaceholderText(model_->namePlaceholder());
  name_->setMinimumWidth(180);
  identity->addRow(QStringLiteral("Name"), name_);
  person_ = new QComboBox;
  person_->setMinimumWidth(180);
  identity->addRow(QStringLiteral("Person"), person_);
  type_ = new QComboBox;
  type_->setMinimumWidth(180);
  for (const auto& entry : DeviceInspectorViewModel::typeEntries()) {
    type_->addItem(kit::SymbolCatalog::shared().icon(entry.symbol), entry.title, static_cast<int>(entry.type));
  }
  identity->addRow(QStringLiteral("Type"), type_);
  connect(name_, &QLineEdit::textEdited, model_, [this](const QString& text) { model_->setName(text); });
  // Return and the loss of focus both end an edit.
  connect(name_, &QLineEdit::editingFinished, model_, [this] { model_->commitName(); });
  connect(person_, &QComboBox::activated, model_, [this](int index) {
    const QString value = person_->itemData(index).toString();
    model_->selectPerson(value.isEmpty() ? std::nullopt : UUID::parse(value.toStdString()));
    // The picker goes on showing the stored person until the store says otherwise.
    refresh();
  });
  connect(type_, &QComboBox::activated, model_, [this](int index) {
    model_->selectType(static_cast<DeviceType>(type_->itemData(index).toInt()));
  });

  // Network facts.
  auto* facts = new QWidget;
  facts_ = new QVBoxLayout(facts);
  facts_->setContentsMargins(0, 0, 0, 0);
  facts_->setSpacing(kit::spacing);
  form_->addSection(QString::fromUtf8(DeviceInspectorViewModel::networkHeader))->addRow(facts);

  // Internet access.
  new DeviceAccessSection(*form_->addSection(QString::fromUtf8(AccessControlsViewModel::header)), *access_);

  // Filtering.
  kit::FormSection* filtering = form_->addSection(QString::fromUtf8(DeviceFilteringViewModel::header),
                                                  QString::fromUtf8(DeviceFilteringViewModel::footer));
  summary_ = new kit::PlainTextLabel;
  summary_->setWordWrap(true);
  kit::setTextStyle(summary_, kit::FontRole::callout, kit::color(kit::ColorRole::secondaryText));
  filtering->addRow(summary_);
  rules_ = new WebsiteRulesEditor(filtering_->rules());
  filtering->addRow(rules_);
  connect(filtering_, &DeviceFilteringViewModel::changed, this, [this] {
    summary_->setText(filtering_->summary());
    rules_->refresh();
  });
  summary_->setText(filtering_->summary());
}

void DeviceInspector::refresh() {
  const auto header = model_->header();
  if (!header || !form_) {
    stack_->setCurrentWidget(empty_);
    return;
  }
  stack_->setCurrentWidget(form_);
  refreshing_ = true;
  title_->setText(header->name);
  dot_->setOnline(header->isOnline);
  online_->setText(header->isThisMac ? header->onlineText + QStringLiteral(" \u00B7 This computer") : header->onlineText);
  name_->setPlaceholderText(model_->namePlaceholder());

  person_->clear();
  int current = 0;
  for (const auto& entry : model_->personEntries()) {
    if (entry.divider) {
      person_->insertSeparator(person_->count());
      continue;
    }
    person_->addItem(entry.title, entry.value ? QString::fromStdString(entry.value->description()) : QString());
    if (entry.value == model_->personSelection()) current = person_->count() - 1;
  }
  person_->setCurrentIndex(current);
  if (const auto type = model_->typeSelection()) type_->setCurrentIndex(type_->findData(static_cast<int>(*type)));
  refreshFacts();
  refreshing_ = false;
}

void DeviceInspector::refreshFacts() {
  while (QLayoutItem* item = facts_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  for (const auto& fact : model_->facts()) {
    if (fact.isNote) {
      auto* note = new kit::PlainTextLabel(fact.value);
      note->setWordWrap(true);
      kit::setTextStyle(note, kit::FontRole::caption, kit::color(kit::ColorRole::secondaryText));
      facts_->addWidget(note);
      continue;
    }
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new kit::PlainTextLabel(fact.title));
    layout->addStretch(1);
    auto* value = new kit::PlainTextLabel(fact.value);
    value->setSelectable(fact.selectable);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (fact.monospaced) value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    kit::setTextStyle(value, kit::FontRole::body, kit::color(kit::ColorRole::secondaryText));
    if (fact.monospaced) value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(value);
    facts_->addWidget(row);
  }
}

void DeviceInspector::presentNewPerson() {
  kit::SheetHost* host = sheets_ ? sheets_() : nullptr;
  if (!host) {
    model_->newPersonDismissed();
    return;
  }
  QPointer<DeviceInspectorViewModel> model(model_);
  NewPersonSheet::present(
      *host, environment_,
      [model](std::shared_ptr<Profile> person) {
        if (model) model->personCreated(person);
      },
      [model] {
        if (model) model->newPersonDismissed();
      });
}

}  // namespace hearthwall
