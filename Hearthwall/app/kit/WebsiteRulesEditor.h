#pragma once
// One owner's website rules as widgets: a row per rule (symbol, domain as plain text, "Blocked"
// or "Allowed", a remove button), the add row (the "Website" field, "Block", "Allow") and the red
// error line. The embedding view places it in its own form section and calls refresh() when the
// owner's rules may have changed; a rule's row stays while the rule does, so a refresh moves
// nothing under the user. Where the row is too narrow for the field and both buttons side by
// side (the inspector), the buttons go under the field. Main thread only.
#include <memory>

#include <QWidget>

#include "Hearthwall/viewmodels/kit/WebsiteRulesEditorViewModel.h"

class QGridLayout;
class QLineEdit;
class QVBoxLayout;

namespace hearthwall {

namespace kit {
class PlainTextLabel;
class SymbolView;
template <class Parts>
class KeyedRows;
}  // namespace kit

class WebsiteRulesEditor : public QWidget {
 public:
  // The room the field keeps beside the buttons before they move under it.
  static constexpr int fieldRoom = 220;

  // `model` must outlive the editor.
  explicit WebsiteRulesEditor(WebsiteRulesEditorViewModel& model, QWidget* parent = nullptr);
  ~WebsiteRulesEditor() override;

  // Shows the rules and the field's state.
  void refresh();
  QLineEdit* field() const { return field_; }
  // Whether the buttons stand under the field.
  bool buttonsUnderField() const { return buttonsUnder_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct RuleParts {
    QWidget* content = nullptr;
    kit::SymbolView* symbol = nullptr;
    kit::PlainTextLabel* value = nullptr;
    kit::PlainTextLabel* word = nullptr;
    QWidget* remove = nullptr;
  };
  RuleParts makeRow(const QString& key);
  void placeButtons(bool under);

  WebsiteRulesEditorViewModel& model_;
  QVBoxLayout* rows_;
  std::unique_ptr<kit::KeyedRows<RuleParts>> ruleRows_;
  QGridLayout* add_;
  QLineEdit* field_;
  QWidget* buttons_;
  kit::PlainTextLabel* error_;
  bool buttonsUnder_ = false;
};

}  // namespace hearthwall
