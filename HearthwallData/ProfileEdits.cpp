// People and the rules of people and devices: website rules, the category rules that carry a
// person's filter level, schedules, and switching a rule on or off.
#include <algorithm>

#include "HearthwallData/DeviceRepository.h"
#include "core/DomainName.h"
#include "platform/UnicodeText.h"

namespace hearthwall {
namespace {

constexpr std::string_view defaultScheduleName = "Schedule";

std::string scheduleName(std::string_view typed) {
  const auto trimmed = UnicodeText::trimmingWhitespaceAndNewlines(typed);
  return std::string(trimmed.empty() ? defaultScheduleName : trimmed);
}

// The days a schedule can fire on. A set holding only days outside 1-7 would otherwise pass the
// emptiness test and store a schedule that never fires, reported as success.
std::vector<int> validDays(const std::set<int>& days) {
  return Schedule::normalizedDays(std::vector<int>(days.begin(), days.end()));
}

}  // namespace

std::shared_ptr<Rule> DeviceRepository::addDomainRule(RuleKind kind, std::string_view value, Device& device) {
  return addDomainRule(kind, value, device.rules(), nullptr, &device);
}

std::shared_ptr<Rule> DeviceRepository::addDomainRule(RuleKind kind, std::string_view value, Profile& profile) {
  return addDomainRule(kind, value, profile.rules(), &profile, nullptr);
}

std::shared_ptr<Rule> DeviceRepository::addDomainRule(RuleKind kind, std::string_view value,
                                                      const std::vector<Rule*>& ownerRules, Profile* profile,
                                                      Device* device) {
  if (kind != RuleKind::blockDomain && kind != RuleKind::allowDomain) throw RepositoryError::unsupportedRule();
  const auto domain = DomainName::normalize(value);
  if (!domain) throw RepositoryError::invalidDomain(std::string(value));
  for (auto* rule : ownerRules) {
    const auto existing = rule->kind();
    if (rule->value != *domain || (existing != RuleKind::blockDomain && existing != RuleKind::allowDomain)) continue;
    rule->setKind(kind);
    rule->enabled = true;
    context_->save();
    return context_->find<Rule>(rule->id());
  }
  auto rule = std::make_shared<Rule>(UUID::random(), kind, *domain, true);
  context_->insert(rule);
  context_->setProfile(*rule, profile);
  context_->setDevice(*rule, device);
  context_->save();
  return rule;
}

void DeviceRepository::requireUnusedName(const std::string& name, const Profile* renamed) const {
  for (const auto& profile : context_->fetch<Profile>()) {
    if (renamed && profile->id() == renamed->id()) continue;
    if (UnicodeText::equalIgnoringCase(profile->name, name)) throw RepositoryError::duplicateName(name);
  }
}

std::shared_ptr<Profile> DeviceRepository::createProfile(std::string_view name, std::string avatar) {
  const std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(name));
  if (trimmed.empty()) throw RepositoryError::emptyName();
  requireUnusedName(trimmed, nullptr);
  auto profile = std::make_shared<Profile>(UUID::random(), trimmed, std::move(avatar), FilterLevel::moderate, true,
                                           false);
  context_->insert(profile);
  replaceCategoryRules(*presetCategories(FilterLevel::moderate), *profile);
  context_->save();
  return profile;
}

void DeviceRepository::replaceCategoryRules(const std::set<BlockCategory>& categories, Profile& profile) {
  std::set<BlockCategory> kept;
  for (auto* rule : std::vector<Rule*>(profile.rules())) {
    if (rule->kindRaw != toStored(RuleKind::blockCategory)) continue;
    const auto category = fromStored<BlockCategory>(rule->value);
    if (category && categories.contains(*category)) {
      rule->enabled = true;
      kept.insert(*category);
    } else {
      context_->deleteRecord(*rule);
    }
  }
  std::vector<BlockCategory> missing;
  std::copy_if(categories.begin(), categories.end(), std::back_inserter(missing),
               [&](BlockCategory category) { return !kept.contains(category); });
  std::sort(missing.begin(), missing.end(), [](auto a, auto b) { return toStored(a) < toStored(b); });
  for (const auto category : missing) {
    auto rule = std::make_shared<Rule>(UUID::random(), RuleKind::blockCategory, std::string(toStored(category)), true);
    context_->insert(rule);
    context_->setProfile(*rule, &profile);
  }
}

void DeviceRepository::renameProfile(Profile& profile, std::string_view name) {
  const std::string trimmed(UnicodeText::trimmingWhitespaceAndNewlines(name));
  if (trimmed.empty()) throw RepositoryError::emptyName();
  requireUnusedName(trimmed, &profile);
  profile.name = trimmed;
  context_->save();
}

void DeviceRepository::updateProfile(Profile& profile, std::optional<std::string> avatar,
                                     std::optional<bool> safeSearch, std::optional<bool> allowListMode) {
  if (avatar) profile.avatar = std::move(*avatar);
  if (safeSearch) profile.safeSearch = *safeSearch;
  if (allowListMode) profile.allowListMode = *allowListMode;
  context_->save();
}

void DeviceRepository::applyLevel(FilterLevel level, Profile& profile) {
  const auto preset = presetCategories(level);
  if (!preset) return;
  replaceCategoryRules(*preset, profile);
  profile.setFilterLevel(level);
  context_->save();
}

void DeviceRepository::setCategory(BlockCategory category, bool blocked, Profile& profile) {
  auto categories = profile.blockedCategories();
  if (blocked) {
    categories.insert(category);
  } else {
    categories.erase(category);
  }
  replaceCategoryRules(categories, profile);
  profile.setFilterLevel(filterLevelMatching(categories));
  context_->save();
}

std::shared_ptr<Rule> DeviceRepository::addSchedule(std::string_view name, const std::set<int>& days, TimeOfDay start,
                                                    TimeOfDay end, ScheduleAction action, Profile* profile,
                                                    Device* device) {
  const auto kept = validDays(days);
  if (kept.empty()) throw RepositoryError::noDaysSelected();
  if ((profile == nullptr) == (device == nullptr)) throw RepositoryError::unsupportedRule();
  auto rule = std::make_shared<Rule>(UUID::random(), RuleKind::schedule, scheduleName(name), true);
  context_->insert(rule);
  context_->setProfile(*rule, profile);
  context_->setDevice(*rule, device);
  auto schedule = std::make_shared<Schedule>(UUID::random(), kept, start, end, action);
  context_->insert(schedule);
  context_->setSchedule(*rule, schedule.get());
  context_->save();
  return rule;
}

void DeviceRepository::updateSchedule(Rule& rule, std::string_view name, const std::set<int>& days, TimeOfDay start,
                                      TimeOfDay end, ScheduleAction action) {
  if (rule.kind() != RuleKind::schedule || !rule.schedule()) throw RepositoryError::unsupportedRule();
  auto kept = validDays(days);
  if (kept.empty()) throw RepositoryError::noDaysSelected();
  rule.value = scheduleName(name);
  auto& schedule = *rule.schedule();
  schedule.days = std::move(kept);
  schedule.startMinutes = start.minutes;
  schedule.endMinutes = end.minutes;
  schedule.setAction(action);
  context_->save();
}

void DeviceRepository::setRuleEnabled(Rule& rule, bool enabled) {
  rule.enabled = enabled;
  context_->save();
}

std::vector<std::string> DeviceRepository::reconcileFilterLevels() {
  std::vector<std::string> changed;
  for (const auto& profile : context_->fetch<Profile>()) {
    const auto matching = filterLevelMatching(profile->blockedCategories());
    if (matching == profile->filterLevel()) continue;
    profile->setFilterLevel(matching);
    changed.push_back(profile->name);
  }
  if (!changed.empty()) context_->save();
  return changed;
}

void DeviceRepository::deleteRule(Rule& rule) {
  context_->deleteRecord(rule);
  context_->save();
}

void DeviceRepository::deleteProfile(Profile& profile) {
  context_->deleteRecord(profile);
  context_->save();
}

}  // namespace hearthwall
