/*
 * Boils the helper's state, its filter problem and the state of the rule sync down to a title, a
 * dot, an attention flag and a tooltip. Title and tooltip go by the same precedence, filter
 * problem, then rules problem, then plain helper state, so they speak of the same trouble. Both
 * problems are worked out on each call, and the constructor follows the values behind them.
 */
#include "Hearthwall/viewmodels/status/HelperStatusBadgeViewModel.h"

#include "Hearthwall/viewmodels/kit/ObservedValue.h"

namespace hearthwall {

HelperStatusBadgeViewModel::HelperStatusBadgeViewModel(std::shared_ptr<HelperManager> helperManager,
                                                       std::function<void()> onShowDetails, QObject* parent,
                                                       std::shared_ptr<FilterSyncService> filterSync)
    : QObject(parent),
      helperManager_(std::move(helperManager)),
      onShowDetails_(std::move(onShowDetails)),
      filterSync_(std::move(filterSync)) {
  // The filter problem is worked out from the state and the earlier daemon found with it.
  follow(helperManager_->state(), this, [this](const HelperState&) { emit changed(); });
  follow(helperManager_->legacyHelper(), this, [this](const std::optional<LegacyHelper>&) { emit changed(); });
  // The sync is optional; without it rulesProblem() stays empty and the badge judges the helper
  // alone.
  if (filterSync_) {
    follow(filterSync_->state(), this, [this](const FilterSyncService::State&) { emit changed(); });
    follow(filterSync_->otherHousehold(), this, [this](const std::optional<Moment>&) { emit changed(); });
  }
}

std::optional<std::string> HelperStatusBadgeViewModel::rulesProblem() const {
  if (!filterSync_ || helperManager_->filterProblem()) return std::nullopt;
  const auto& helper = helperManager_->state().get();
  // An unset dnsEnabled does not compare equal to false, so only an explicit false counts as
  // switched off here.
  if (helper.kind() != HelperState::Kind::running || helper.status()->dnsEnabled == false) return std::nullopt;
  const auto& sync = filterSync_->state().get();
  // Asked before the switch, because a synced state would fall to its default and report no
  // problem although other rules are in force.
  if (otherHousehold()) {
    return std::string(
        "Another account on this computer sent its household's rules after yours, and the helper filters "
        "with them. Yours are sent again at your next change.");
  }
  switch (sync.kind()) {
    case FilterSyncService::State::Kind::failed: return sync.message();
    case FilterSyncService::State::Kind::waitingForHelper:
      return std::string(
          "The helper is running but hasn't taken the household's rules yet; Hearthwall sends them "
          "again at its next check.");
    default: return std::nullopt;
  }
}

bool HelperStatusBadgeViewModel::otherHousehold() const {
  if (!filterSync_ || !filterSync_->otherHousehold().get()) return false;
  const auto kind = filterSync_->state().get().kind();
  // A failed sync is left out on purpose of precedence: rulesProblem() then gives the failure's
  // own message and the title stays "Rules not applied".
  return kind == FilterSyncService::State::Kind::synced || kind == FilterSyncService::State::Kind::waitingForHelper;
}

QString HelperStatusBadgeViewModel::title() const {
  if (helperManager_->filterProblem()) return QString::fromLatin1(problemTitle);
  // rulesProblem() comes first because otherHousehold() does not look at the helper: a stopped
  // helper keeps its own title even when another household was seen.
  if (rulesProblem()) return QString::fromLatin1(otherHousehold() ? otherHouseholdTitle : rulesTitle);
  return QString::fromStdString(helperManager_->state().get().title());
}

StatusTint HelperStatusBadgeViewModel::dot() const {
  // Tested before the kind, since a running helper with either problem would otherwise get the
  // green dot.
  if (helperManager_->filterProblem() || rulesProblem()) return StatusTint::orange;
  switch (helperManager_->state().get().kind()) {
    case HelperState::Kind::running: return StatusTint::green;
    case HelperState::Kind::unreachable:
    case HelperState::Kind::stopped:
    case HelperState::Kind::noServiceManager:
    case HelperState::Kind::error: return StatusTint::red;
    case HelperState::Kind::unknown: return StatusTint::gray;
    case HelperState::Kind::outdated:
    case HelperState::Kind::notInstalled:
    case HelperState::Kind::accessDenied:
    case HelperState::Kind::requiresApproval: return StatusTint::orange;
  }
  return StatusTint::gray;
}

bool HelperStatusBadgeViewModel::needsAttention() const {
  return helperManager_->state().get().kind() != HelperState::Kind::running ||
         helperManager_->filterProblem().has_value() || rulesProblem().has_value();
}

QString HelperStatusBadgeViewModel::tooltip() const {
  if (const auto problem = helperManager_->filterProblem()) return QString::fromStdString(*problem);
  if (const auto problem = rulesProblem()) return QString::fromStdString(*problem);
  if (const auto detail = helperManager_->state().get().detail()) return QString::fromStdString(*detail);
  return title();
}

void HelperStatusBadgeViewModel::press() const {
  // Calling an empty std::function throws, so a badge created without an action ignores the press.
  if (onShowDetails_) onShowDetails_();
}

}  // namespace hearthwall
