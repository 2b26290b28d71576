/*
 * Ties a view model of website rules to widgets in both directions. Typing, Return and button
 * clicks go straight to the model, and its changed signal comes back through refresh(), which
 * redraws the rows, the field and the error from the model's state. Rows are keyed by rule id:
 * makeRow() builds the widgets for a key, and refresh() fills in their texts and colours. The
 * width alone decides where the buttons stand, through resizeEvent() and placeButtons().
 */
#include "Hearthwall/app/kit/WebsiteRulesEditor.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {

// ruleRows_ dereferences rows_, so rows_ has to stay declared before it in the class: members are
// initialised in declaration order.
WebsiteRulesEditor::WebsiteRulesEditor(WebsiteRulesEditorViewModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      rows_(new QVBoxLayout),
      ruleRows_(std::make_unique<kit::KeyedRows<RuleParts>>(*rows_)),
      add_(new QGridLayout),
      field_(new QLineEdit),
      buttons_(new QWidget),
      error_(new kit::PlainTextLabel) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kit::spacing);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(kit::spacingSmall);
  layout->addLayout(rows_);

  field_->setPlaceholderText(QString::fromUtf8(WebsiteRulesEditorViewModel::fieldPlaceholder));
  field_->setAccessibleName(QString::fromUtf8(WebsiteRulesEditorViewModel::fieldLabel));
  // Lower than fieldRoom (220), so the side-by-side row's own minimum still lets the editor shrink
  // to the width where the buttons move under the field.
  field_->setMinimumWidth(120);
  auto* block = new QPushButton(QString::fromUtf8(WebsiteRulesEditorViewModel::blockTitle));
  auto* allow = new QPushButton(QString::fromUtf8(WebsiteRulesEditorViewModel::allowTitle));
  // In a QDialog an auto-default button can also answer a Return typed in the field, on top of the
  // returnPressed connection below.
  block->setAutoDefault(false);
  allow->setAutoDefault(false);
  auto* buttons = new QHBoxLayout(buttons_);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addStretch(1);
  buttons->addWidget(block);
  buttons->addWidget(allow);
  add_->setContentsMargins(0, 0, 0, 0);
  add_->setHorizontalSpacing(kit::spacing);
  add_->setVerticalSpacing(kit::spacingSmall);
  add_->addWidget(field_, 0, 0);
  placeButtons(false);
  layout->addLayout(add_);
  // Rules come before the add row in the Tab order, and the field takes the focus when the last
  // rule is removed from the keyboard.
  ruleRows_->setFollowing(field_);

  error_->setWordWrap(true);
  // The store's refusal quotes the text: selectable, so it can be copied.
  error_->setSelectable(true);
  kit::setTextStyle(error_, kit::FontRole::caption, kit::color(kit::NamedColor::red));
  layout->addWidget(error_);

  // textEdited fires for the user's edits only, so the setText() in refresh() doesn't come back
  // here as a new edit.
  connect(field_, &QLineEdit::textEdited, &model_, [this](const QString& text) { model_.setNewSite(text); });
  connect(field_, &QLineEdit::returnPressed, &model_, [this] { model_.add(RuleKind::blockDomain); });
  connect(block, &QPushButton::clicked, &model_, [this] { model_.add(RuleKind::blockDomain); });
  connect(allow, &QPushButton::clicked, &model_, [this] { model_.add(RuleKind::allowDomain); });
  connect(&model_, &WebsiteRulesEditorViewModel::changed, this, [this] { refresh(); });
  refresh();
}

WebsiteRulesEditor::~WebsiteRulesEditor() = default;

void WebsiteRulesEditor::placeButtons(bool under) {
  buttonsUnder_ = under;
  add_->removeWidget(buttons_);
  if (under) {
    add_->addWidget(buttons_, 1, 0);
    // Column 1 is empty now and gets no stretch, so the field's column takes the spare width.
    add_->setColumnStretch(1, 0);
  } else {
    add_->addWidget(buttons_, 0, 1);
  }
  add_->setColumnStretch(0, 1);
}

void WebsiteRulesEditor::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // With buttons 150 wide, they go under the field below 370 plus the spacing. Neither side of the
  // comparison depends on the current placement, so a move can't trigger the opposite one.
  const bool under = event->size().width() < fieldRoom + kit::spacing + buttons_->sizeHint().width();
  if (under != buttonsUnder_) placeButtons(under);
}

WebsiteRulesEditor::RuleParts WebsiteRulesEditor::makeRow(const QString& key) {
  RuleParts parts;
  parts.content = new QWidget;
  auto* layout = new QHBoxLayout(parts.content);
  layout->setContentsMargins(0, 0, 0, 0);
  parts.symbol = new kit::SymbolView(QString(), 16);
  layout->addWidget(parts.symbol);
  parts.value = new kit::PlainTextLabel;
  layout->addWidget(parts.value, 1);
  parts.word = new kit::PlainTextLabel;
  kit::setTextStyle(parts.word, kit::FontRole::caption, kit::color(kit::ColorRole::secondaryText));
  layout->addWidget(parts.word);
  auto* remove = new QToolButton;
  remove->setAutoRaise(true);
  remove->setIcon(kit::SymbolCatalog::shared().icon(QString::fromUtf8(WebsiteRulesEditorViewModel::removeSymbol)));
  remove->setToolTip(QString::fromUtf8(WebsiteRulesEditorViewModel::removeHelp));
  parts.remove = remove;
  // The key is the id's text from refresh(), parsed back here. The click captures the id, not a
  // row index, so it still names the same rule after other rows come or go.
  if (const auto id = UUID::parse(key.toStdString())) {
    connect(remove, &QToolButton::clicked, &model_, [model = &model_, id = *id] { model->remove(id); });
  }
  layout->addWidget(remove);
  return parts;
}

void WebsiteRulesEditor::refresh() {
  const auto rules = model_.rows();
  std::vector<QString> keys;
  for (const auto& rule : rules) keys.push_back(QString::fromStdString(rule.id.description()));
  // keys and rules have the same order, so index fits both. The second callback reads the local
  // rules by reference and must not be kept beyond this call.
  ruleRows_->sync(
      0, keys, [this](const QString& key) { return makeRow(key); },
      [&rules](RuleParts& parts, std::size_t index) {
        const auto& rule = rules[index];
        parts.symbol->setName(rule.symbol);
        parts.symbol->setColor(kit::color(rule.blocked ? kit::NamedColor::red : kit::NamedColor::green));
        parts.value->setText(rule.value);
        parts.word->setText(rule.word);
        // Which rule the button removes, for a screen reader that hears the button alone.
        parts.remove->setAccessibleName(QStringLiteral("Remove %1").arg(rule.value));
      });
  // setText() moves the cursor to the end, so an unchanged text is left alone; otherwise typing in
  // the middle of a domain could lose its place.
  if (field_->text() != model_.newSite()) field_->setText(model_.newSite());
  error_->setText(model_.error().value_or(QString()));
  error_->setVisible(model_.error().has_value());
}

}  // namespace hearthwall
