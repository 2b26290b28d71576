/*
 * Shows one rules model as rows and sends the user's edits back to it, keeping no rule data of its
 * own. The constructor builds the fixed parts and connects them; refresh() fills the rows, the
 * field and the error line from the model. Typed text reaches the model as it is entered, Block,
 * Allow or Enter then asks it to add a rule, and its changed signal leads back to refresh().
 */
#include "Hearthwall/app/WebsiteRulesEditor.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {

WebsiteRulesEditor::WebsiteRulesEditor(WebsiteRulesEditorViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), rows_(new QVBoxLayout), field_(new QLineEdit), error_(new kit::PlainTextLabel) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kit::spacing);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(kit::spacingSmall);
  layout->addLayout(rows_);

  auto* add = new QHBoxLayout;
  field_->setPlaceholderText(QString::fromUtf8(WebsiteRulesEditorViewModel::fieldPlaceholder));
  field_->setAccessibleName(QString::fromUtf8(WebsiteRulesEditorViewModel::fieldLabel));
  auto* block = new QPushButton(QString::fromUtf8(WebsiteRulesEditorViewModel::blockTitle));
  auto* allow = new QPushButton(QString::fromUtf8(WebsiteRulesEditorViewModel::allowTitle));
  // In a dialog, Enter in the field would also press an auto-default button, on top of the
  // returnPressed handler below.
  block->setAutoDefault(false);
  allow->setAutoDefault(false);
  add->addWidget(field_, 1);
  add->addWidget(block);
  add->addWidget(allow);
  layout->addLayout(add);

  error_->setWordWrap(true);
  kit::setTextStyle(error_, kit::FontRole::caption, kit::color(kit::NamedColor::red));
  layout->addWidget(error_);

  connect(field_, &QLineEdit::textEdited, &model_, [this](const QString& text) { model_.setNewSite(text); });
  connect(field_, &QLineEdit::returnPressed, &model_, [this] { model_.add(RuleKind::blockDomain); });
  connect(block, &QPushButton::clicked, &model_, [this] { model_.add(RuleKind::blockDomain); });
  connect(allow, &QPushButton::clicked, &model_, [this] { model_.add(RuleKind::allowDomain); });
  connect(&model_, &WebsiteRulesEditorViewModel::changed, this, [this] { refresh(); });
  refresh();
}

void WebsiteRulesEditor::refresh() {
  // Taking an item out of the layout hands over the item but not its widget, so each is disposed
  // of separately. The widget goes with deleteLater() because this can run inside the click of
  // that row's own remove button.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  for (const auto& rule : model_.rows()) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* symbol = new kit::SymbolView(rule.symbol, 16);
    symbol->setColor(kit::color(rule.blocked ? kit::NamedColor::red : kit::NamedColor::green));
    layout->addWidget(symbol);
    layout->addWidget(new kit::PlainTextLabel(rule.value), 1);
    auto* word = new kit::PlainTextLabel(rule.word);
    kit::setTextStyle(word, kit::FontRole::caption, kit::color(kit::ColorRole::secondaryText));
    layout->addWidget(word);
    auto* remove = new QToolButton;
    remove->setAutoRaise(true);
    remove->setIcon(kit::SymbolCatalog::shared().icon(QString::fromUtf8(WebsiteRulesEditorViewModel::removeSymbol)));
    remove->setToolTip(QString::fromUtf8(WebsiteRulesEditorViewModel::removeHelp));
    // The id is copied, since the rule it comes from is only a loop reference and the click comes
    // later.
    connect(remove, &QToolButton::clicked, &model_, [model = &model_, id = rule.id] { model->remove(id); });
    layout->addWidget(remove);
    rows_->addWidget(row);
  }
  // Setting the text moves the cursor to the end, so equal text is left alone while someone types
  // mid-word.
  if (field_->text() != model_.newSite()) field_->setText(model_.newSite());
  error_->setText(model_.error().value_or(QString()));
  error_->setVisible(model_.error().has_value());
}

}  // namespace hearthwall
