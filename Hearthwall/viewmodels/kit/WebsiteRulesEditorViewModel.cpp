/*
 * Keeps the add field's text and error line and turns the owner's rules into rows; reading, adding
 * and deleting go through the three functions given at construction. An add hands the text out,
 * and its outcome comes back to finished(), which settles the field and the error. Rows are built
 * afresh on each call and remove() emits nothing itself, so a view has to ask for rows() again
 * once the store has changed.
 */
#include "Hearthwall/viewmodels/kit/WebsiteRulesEditorViewModel.h"

#include <algorithm>

#include <QPointer>

#include "Hearthwall/services/AppLock.h"
#include "Hearthwall/viewmodels/kit/TextInput.h"
#include "HearthwallData/Rule.h"

namespace hearthwall {

WebsiteRulesEditorViewModel::WebsiteRulesEditorViewModel(Rules rules, Add add, Delete remove, QObject* parent)
    : QObject(parent), rules_(std::move(rules)), add_(std::move(add)), remove_(std::move(remove)) {}

std::vector<Rule*> WebsiteRulesEditorViewModel::sortedRules(const std::vector<Rule*>& rules) {
  struct Keyed {
    QByteArray key;
    Rule* rule;
  };
  std::vector<Keyed> websites;
  for (Rule* rule : rules) {
    const RuleKind kind = rule->kind();
    if (kind != RuleKind::blockDomain && kind != RuleKind::allowDomain) continue;
    // Composed form, compared as UTF-8 bytes: the order of the code points.
    websites.push_back({QString::fromStdString(rule->value).normalized(QString::NormalizationForm_C).toUtf8(), rule});
  }
  std::stable_sort(websites.begin(), websites.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<Rule*> sorted;
  for (const Keyed& keyed : websites) sorted.push_back(keyed.rule);
  return sorted;
}

std::vector<WebsiteRulesEditorViewModel::Row> WebsiteRulesEditorViewModel::rows() const {
  std::vector<Row> rows;
  for (const Rule* rule : sortedRules(rules_())) {
    // sortedRules() lets only two kinds through, so a rule that does not block is an allow rule.
    const bool blocked = rule->kind() == RuleKind::blockDomain;
    rows.push_back({rule->id(), QString::fromStdString(rule->value), blocked,
                    blocked ? QStringLiteral("nosign") : QStringLiteral("checkmark.circle"),
                    blocked ? QStringLiteral("Blocked") : QStringLiteral("Allowed")});
  }
  return rows;
}

void WebsiteRulesEditorViewModel::setNewSite(const QString& text) {
  // Unchanged text emits nothing, so a field that writes its text back on changed() does not loop.
  if (text == newSite_) return;
  newSite_ = text;
  emit changed();
}

void WebsiteRulesEditorViewModel::add(RuleKind kind) {
  if (trimmingBlanks(newSite_).isEmpty()) return;
  // The answer may come after the editor has gone (the lock's prompt outlives it).
  QPointer<WebsiteRulesEditorViewModel> self(this);
  add_(kind, newSite_.toStdString(), [self](Outcome<void> outcome) {
    if (self) self->finished(outcome);
  });
}

void WebsiteRulesEditorViewModel::finished(const Outcome<void>& outcome) {
  if (outcome.ok()) {
    newSite_.clear();
    error_.reset();
  } else if (outcome.errorAs<AppLockError>()) {
    // Text and any earlier error stay as they were, so there is no change to signal.
    return;
  } else {
    error_ = QString::fromStdString(outcome.errorDescription());
  }
  emit changed();
}

void WebsiteRulesEditorViewModel::remove(const UUID& ruleID) { remove_(ruleID); }

}  // namespace hearthwall
