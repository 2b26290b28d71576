/*
 * Lists a profile's schedule rules and connects the schedule editor to the store. makeEditor
 * prepares a draft, from a template or a stored rule, and gives the editor a save closure that
 * calls addSchedule or updateSchedule. Those two make the change inside the service's guarded
 * edit, where the id is looked up afresh, and send the outcome to the editor through
 * explainingRefusal. The on/off switch and delete go straight to the service without a callback.
 */
#include "Hearthwall/viewmodels/people/ProfileSchedulesViewModel.h"

#include <memory>
#include <stdexcept>

#include "Hearthwall/services/AppLock.h"
#include "Hearthwall/viewmodels/kit/StoreChanges.h"
#include "Hearthwall/viewmodels/kit/TextOrder.h"
#include "HearthwallData/DeviceRepository.h"
#include "HearthwallData/Profile.h"
#include "HearthwallData/Rule.h"

namespace hearthwall {

namespace {

// Drafts carry plain minutes after midnight, while the repository takes TimeOfDay. Minutes that
// fromMinutes rejects become a default TimeOfDay instead of failing the save.
TimeOfDay timeOfDay(int minutes) { return TimeOfDay::fromMinutes(minutes).value_or(TimeOfDay{}); }

// The editor keeps a cancelled prompt silent but shows why a lock that could not ask at all
// refused (its polkit action missing), as the new-person sheet does.
std::function<void(Outcome<void>)> explainingRefusal(const ViewEnvironment& environment,
                                                     std::function<void(Outcome<void>)> done) {
  // Held weakly so that a pending save doesn't keep the lock alive; once the lock is gone, the
  // refusal passes through unchanged.
  std::weak_ptr<AppLock> lock = environment.services.lock;
  return [lock, done = std::move(done)](Outcome<void> outcome) {
    if (!outcome.ok() && outcome.errorAs<AppLockError>()) {
      const auto owner = lock.lock();
      if (const auto why = owner ? owner->refusalExplanation() : std::nullopt) {
        // The change of error type matters: the editor drops an AppLockError silently but shows
        // the text of a runtime_error. The return keeps done from being called twice.
        done(Outcome<void>::failure(std::make_exception_ptr(std::runtime_error(*why))));
        return;
      }
    }
    done(std::move(outcome));
  };
}

}  // namespace

ProfileSchedulesViewModel::ProfileSchedulesViewModel(ViewEnvironment environment, std::shared_ptr<Profile> profile,
                                                     QLocale locale, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), profile_(std::move(profile)), locale_(std::move(locale)) {
  connect(new StoreChanges(this), &StoreChanges::saved, this, &ProfileSchedulesViewModel::changed);
}

std::vector<ProfileSchedulesViewModel::Row> ProfileSchedulesViewModel::rows() const {
  std::vector<const Rule*> rules;
  for (const Rule* rule : profile_->rules()) {
    if (rule->kind() == RuleKind::schedule) rules.push_back(rule);
  }
  // A schedule rule keeps its name in value, so this sorts by name.
  sortByPlainText(rules, [](const Rule* rule) { return rule->value; });
  std::vector<Row> rows;
  for (const Rule* rule : rules) {
    // Reads the rule through the editor's own draft, so the row and the editor interpret it alike.
    const ScheduleDraft draft = ScheduleDraft::of(*rule);
    rows.push_back({rule->id(), QString::fromStdString(rule->value),
                    scheduleSummary(draft.days, draft.start, draft.end, draft.action, locale_), rule->enabled});
  }
  return rows;
}

QString ProfileSchedulesViewModel::footer() const {
  return QStringLiteral(
             "Schedules cut all internet for %1's devices, like a pause, and work even when this app is "
             "closed. Overnight windows belong to the day they start.")
      .arg(QString::fromStdString(profile_->name));
}

void ProfileSchedulesViewModel::setEnabled(const UUID& ruleID, bool enabled) {
  environment_.services.devices->setRuleEnabled(ruleID, enabled);
}

void ProfileSchedulesViewModel::remove(const UUID& ruleID) { environment_.services.devices->deleteRule(ruleID); }

// Opening the editor stores nothing; the rule is added when the save closure runs. The closure
// takes copies of the environment and the id instead of this.
ScheduleEditorViewModel* ProfileSchedulesViewModel::makeEditor(ScheduleTemplate kind, QObject* parent) const {
  return new ScheduleEditorViewModel(
      ScheduleTemplates::initialDraft(kind),
      [environment = environment_, profileID = profile_->id()](const ScheduleDraft& draft,
                                                               std::function<void(Outcome<void>)> done) {
        addSchedule(environment, profileID, draft, std::move(done));
      },
      locale_, parent);
}

ScheduleEditorViewModel* ProfileSchedulesViewModel::makeEditor(const UUID& ruleID, QObject* parent) const {
  const auto rule = environment_.mainContext().find<Rule>(ruleID);
  // The id may belong to a rule of another kind, which must not be opened as a schedule, so
  // callers have to handle null.
  if (!rule || rule->kind() != RuleKind::schedule) return nullptr;
  return new ScheduleEditorViewModel(
      ScheduleDraft::of(*rule),
      [environment = environment_, ruleID](const ScheduleDraft& draft, std::function<void(Outcome<void>)> done) {
        updateSchedule(environment, ruleID, draft, std::move(done));
      },
      locale_, parent);
}

void ProfileSchedulesViewModel::addSchedule(const ViewEnvironment& environment, const UUID& profileID,
                                            const ScheduleDraft& draft, std::function<void(Outcome<void>)> done) {
  environment.services.devices->guardedEdit(
      [draft, profileID](DeviceRepository& repository) {
        // The profile may have been deleted while the editor was open, so it is looked up when the
        // edit runs. Throwing leaves before a rule is added for a person who is gone.
        const auto profile = repository.context().find<Profile>(profileID);
        if (!profile) throw RepositoryError::unsupportedRule();
        repository.addSchedule(draft.name.toStdString(), draft.days, timeOfDay(draft.start), timeOfDay(draft.end),
                               draft.action, profile.get(), nullptr);
      },
      explainingRefusal(environment, std::move(done)));
}

void ProfileSchedulesViewModel::updateSchedule(const ViewEnvironment& environment, const UUID& ruleID,
                                               const ScheduleDraft& draft, std::function<void(Outcome<void>)> done) {
  environment.services.devices->guardedEdit(
      [draft, ruleID](DeviceRepository& repository) {
        const auto rule = repository.context().find<Rule>(ruleID);
        // A rule deleted while its editor was open fails the save instead of coming back as a new
        // rule.
        if (!rule) throw RepositoryError::unsupportedRule();
        repository.updateSchedule(*rule, draft.name.toStdString(), draft.days, timeOfDay(draft.start),
                                  timeOfDay(draft.end), draft.action);
      },
      explainingRefusal(environment, std::move(done)));
}

}  // namespace hearthwall
