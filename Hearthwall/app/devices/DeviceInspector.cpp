#include "Hearthwall/app/devices/DeviceInspector.h"

#include <map>

#include <QComboBox>
#include <QResizeEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QFontDatabase>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "Hearthwall/app/devices/DeviceAccess.h"
#include "Hearthwall/app/devices/NewPersonSheet.h"
#include "Hearthwall/app/kit/DeviceMarks.h"
#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/kit/WebsiteRulesEditor.h"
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

// A fact's title and value side by side, or the value under the title when the pane is too narrow
// for both on one line (a long host name in the inspector's 320). A value longer than the whole
// width ends in "…" rather than widening the pane; its tooltip gives it all.
// A note has no title and wraps. Laid out by hand: the two labels are its only children.
class FactRow final : public QWidget {
 public:
  FactRow()
      : title_(new kit::PlainTextLabel(QString(), this)),
        value_(new kit::ElidedLabel(QString(), Qt::ElideRight, this)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  kit::PlainTextLabel* title() const { return title_; }
  kit::ElidedLabel* value() const { return value_; }
  // After the texts changed.
  void relayout() {
    updateGeometry();
    place();
  }

  QSize sizeHint() const override {
    if (isNote()) return value_->sizeHint();
    const QSize title = title_->sizeHint();
    const QSize value = value_->sizeHint();
    return {title.width() + kit::spacing + value.width(), std::max(title.height(), value.height())};
  }
  QSize minimumSizeHint() const override { return {title_->sizeHint().width(), sizeHint().height()}; }
  int heightForWidth(int width) const override {
    if (isNote()) return value_->heightForWidth(width);
    const QSize title = title_->sizeHint();
    const QSize value = value_->sizeHint();
    return stacked(width) ? title.height() + 2 + value.height() : std::max(title.height(), value.height());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }

 private:
  bool isNote() const { return title_->isHidden(); }
  bool stacked(int width) const {
    return !isNote() && title_->sizeHint().width() + kit::spacing + value_->sizeHint().width() > width;
  }
  void place() {
    const int width = this->width();
    if (isNote()) {
      value_->setGeometry(0, 0, width, height());
      return;
    }
    const QSize title = title_->sizeHint();
    const QSize value = value_->sizeHint();
    title_->setGeometry(0, 0, std::min(title.width(), width), title.height());
    if (stacked(width)) {
      value_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      value_->setGeometry(0, title.height() + 2, width, value.height());
    } else {
      value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      const int line = std::max(title.height(), value.height());
      title_->setGeometry(0, (line - title.height()) / 2, title.width(), title.height());
      value_->setGeometry(width - value.width(), (line - value.height()) / 2, value.width(), value.height());
    }
  }

  kit::PlainTextLabel* title_;
  kit::ElidedLabel* value_;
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

DeviceInspector::~DeviceInspector() = default;

QSize DeviceInspector::minimumSizeHint() const {
  // A stack asks for its tallest page's minimum, hidden pages too: the empty state's 145 points
  // held the pane that high under the device list at a large scale, leaving two rows of the list
  // above it. The form scrolls its own content, so it may be as low as the pane is given.
  QSize least = QWidget::minimumSizeHint();
  if (const QWidget* page = stack_->currentWidget()) least.setHeight(page->minimumSizeHint().height());
  return least;
}

void DeviceInspector::showPage(QWidget* page) {
  if (stack_->currentWidget() == page) return;
  stack_->setCurrentWidget(page);
  updateGeometry();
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
  // A name from the network or the parent can be any length: it ends in "…" at the pane's edge.
  title_ = new kit::ElidedLabel;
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
  // A name longer than the field shows its start, as the title does, not its end.
  name_->setCursorPosition(0);
  name_->setPlaceholderText(model_->namePlaceholder());
  name_->setMinimumWidth(180);
  identity->addRow(QStringLiteral("Name"), name_);
  person_ = new QComboBox;
  person_->setMinimumWidth(180);
  // Sized by the field, not by the longest name in it, which would widen the pane.
  person_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  person_->setMinimumContentsLength(12);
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
  connect(type_, &QComboBox::activated, model_,
          [this](int index) { model_->selectType(static_cast<DeviceType>(type_->itemData(index).toInt())); });

  // Network facts.
  auto* facts = new QWidget;
  facts_ = new QVBoxLayout(facts);
  facts_->setContentsMargins(0, 0, 0, 0);
  facts_->setSpacing(kit::spacing);
  factRows_ = std::make_unique<kit::KeyedRows<FactParts>>(*facts_);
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
    showPage(empty_);
    return;
  }
  showPage(form_);
  refreshing_ = true;
  title_->setText(header->name);
  kit::setPlainToolTip(title_, header->name);
  dot_->setOnline(header->isOnline);
  online_->setText(header->isThisComputer ? header->onlineText + QStringLiteral(" \u00B7 This computer")
                                          : header->onlineText);
  name_->setPlaceholderText(model_->namePlaceholder());

  // The entries are made anew only when the people changed: an open list stays open.
  const auto entries = model_->personEntries();
  if (entries != personEntries_) {
    personEntries_ = entries;
    person_->clear();
    for (const auto& entry : entries) {
      if (entry.divider) {
        person_->insertSeparator(person_->count());
        continue;
      }
      person_->addItem(entry.title, entry.value ? QString::fromStdString(entry.value->description()) : QString());
    }
  }
  int current = 0;
  for (int index = 0; index < person_->count(); ++index) {
    const QString value = person_->itemData(index).toString();
    if (person_->itemText(index).isEmpty()) continue;  // the divider
    const std::optional<UUID> id = value.isEmpty() ? std::nullopt : UUID::parse(value.toStdString());
    if (id == model_->personSelection()) {
      current = index;
      break;
    }
  }
  person_->setCurrentIndex(current);
  if (const auto type = model_->typeSelection()) type_->setCurrentIndex(type_->findData(static_cast<int>(*type)));
  refreshFacts();
  refreshing_ = false;
}

void DeviceInspector::refreshFacts() {
  // A fact keeps its row while it is there (a refresh moves nothing under a reader scrolled down
  // to the rules); the MAC rows are told apart by their order.
  const auto facts = model_->facts();
  std::vector<QString> keys;
  std::map<QString, int> seen;
  for (const auto& fact : facts) {
    const QString name = fact.isNote ? QStringLiteral("(note)") : fact.title;
    keys.push_back(name + QLatin1Char('#') + QString::number(seen[name]++));
  }
  factRows_->sync(
      0, keys,
      [](const QString&) {
        FactParts parts;
        auto* row = new FactRow;
        parts.content = row;
        parts.title = row->title();
        parts.value = row->value();
        return parts;
      },
      [&facts](FactParts& parts, std::size_t index) {
        const auto& fact = facts[index];
        parts.title->setText(fact.title);
        parts.title->setVisible(!fact.isNote);
        parts.value->setText(fact.value);
        kit::setPlainToolTip(parts.value, fact.isNote ? QString() : fact.value);
        parts.value->setWordWrap(fact.isNote);
        parts.value->setSelectable(!fact.isNote && fact.selectable);
        if (fact.isNote) {
          kit::setTextStyle(parts.value, kit::FontRole::caption, kit::color(kit::ColorRole::secondaryText));
        } else {
          kit::setTextStyle(parts.value, kit::FontRole::body, kit::color(kit::ColorRole::secondaryText));
          if (fact.monospaced) parts.value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        }
        static_cast<FactRow*>(parts.content)->relayout();
      });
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
