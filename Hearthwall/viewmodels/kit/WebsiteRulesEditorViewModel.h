#pragma once
// One owner's website rules (a person's or a single device's): the block and allow rules in one
// alphabetical list, the add field with its "Block" and "Allow", and the line that shows why the
// last add failed. It has no store access of its own: the embedding view hands it the owner's
// rules and the add and delete operations. The app lock's refusal is silent here (the prompt was
// the answer); the store's refusal is shown and the typed text kept for correcting. Main thread
// only.
#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "Hearthwall/services/Outcome.h"
#include "base/UUID.h"
#include "core/Enumerations.h"

namespace hearthwall {

class Rule;

class WebsiteRulesEditorViewModel : public QObject {
  Q_OBJECT

 public:
  // The owner's rules, all kinds, as they stand now.
  using Rules = std::function<std::vector<Rule*>()>;
  // Adds a rule of the kind for the text as typed; `done` gets the outcome on the main thread.
  using Add = std::function<void(RuleKind kind, std::string text, std::function<void(Outcome<void>)> done)>;
  // Deletes the rule; the row goes when the store has deleted it.
  using Delete = std::function<void(const UUID& ruleID)>;

  static constexpr const char* fieldLabel = "Website";
  static constexpr const char* fieldPlaceholder = "example.com";
  static constexpr const char* blockTitle = "Block";
  static constexpr const char* allowTitle = "Allow";
  static constexpr const char* removeSymbol = "minus.circle";
  static constexpr const char* removeHelp = "Remove this rule";

  struct Row {
    UUID id;
    QString value;  // the domain, plain text
    bool blocked = false;
    QString symbol;  // "nosign" (red) or "checkmark.circle" (green)
    QString word;    // "Blocked" or "Allowed"
  };

  WebsiteRulesEditorViewModel(Rules rules, Add add, Delete remove, QObject* parent = nullptr);

  // The website rules of `rules` (block and allow only), by value in plain code-point order;
  // equal values keep their order.
  static std::vector<Rule*> sortedRules(const std::vector<Rule*>& rules);
  std::vector<Row> rows() const;

  const QString& newSite() const { return newSite_; }
  void setNewSite(const QString& text);
  const std::optional<QString>& error() const { return error_; }

  // Return in the field and "Block" add a block rule, "Allow" an allow rule. A field of blanks
  // does nothing; otherwise the text as typed goes to the add operation.
  void add(RuleKind kind);
  void remove(const UUID& ruleID);

 signals:
  // The field's text or the error line changed.
  void changed();

 private:
  void finished(const Outcome<void>& outcome);

  Rules rules_;
  Add add_;
  Delete remove_;
  QString newSite_;
  std::optional<QString> error_;
};

}  // namespace hearthwall
