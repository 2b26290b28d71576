#pragma once
// One owner's website rules as widgets: a row per rule (symbol, domain as plain text, "Blocked"
// or "Allowed", a remove button), the add row (the "Website" field, "Block", "Allow") and the red
// error line. The embedding view places it in its own form section and calls refresh() when the
// owner's rules may have changed. Main thread only.
#include <QWidget>

#include "Hearthwall/viewmodels/WebsiteRulesEditorViewModel.h"

class QLineEdit;
class QVBoxLayout;

namespace hearthwall {

namespace kit {
class PlainTextLabel;
}

class WebsiteRulesEditor : public QWidget {
 public:
  // `model` must outlive the editor.
  explicit WebsiteRulesEditor(WebsiteRulesEditorViewModel& model, QWidget* parent = nullptr);

  // Draws the rules and the field's state anew.
  void refresh();
  QLineEdit* field() const { return field_; }

 private:
  WebsiteRulesEditorViewModel& model_;
  QVBoxLayout* rows_;
  QLineEdit* field_;
  kit::PlainTextLabel* error_;
};

}  // namespace hearthwall
