#include "HearthwallData/FilterConfigurationBuilder.h"

#include <algorithm>

#include "HearthwallData/Rule.h"
#include "core/DomainName.h"
#include "platform/Calendar.h"

namespace hearthwall::FilterConfigurationBuilder {
namespace {

void sortByDomain(std::vector<FilterConfiguration::DomainRule>& rules) {
  // Normalised names are ASCII, so byte order is the order of their Unicode scalars.
  std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.domain < b.domain; });
}

// One policy layer from an owner's rules, in the owner's rule order.
FilterConfiguration::Policy policy(const std::vector<Rule*>& rules, std::optional<bool> safeSearch,
                                   bool allowListMode) {
  FilterConfiguration::Policy result;
  result.safeSearch = safeSearch;
  result.allowListMode = allowListMode;
  for (const Rule* rule : rules) {
    if (!rule->enabled) continue;
    switch (rule->kind()) {
      case RuleKind::blockDomain:
      case RuleKind::allowDomain:
        if (auto domain = DomainName::normalize(rule->value)) {
          auto& list = rule->kind() == RuleKind::blockDomain ? result.blockedDomains : result.allowedDomains;
          list.push_back({std::move(*domain), rule->id()});
        }
        break;
      case RuleKind::blockCategory:
        if (const auto category = fromStored<BlockCategory>(rule->value)) {
          result.blockedCategories.push_back({*category, rule->id()});
        }
        break;
      case RuleKind::blockSearchTerm:
        // The document has no place for search terms.
        break;
      case RuleKind::schedule:
        if (auto window = rule->scheduleWindow()) result.schedules.push_back(std::move(*window));
        break;
    }
  }
  sortByDomain(result.blockedDomains);
  sortByDomain(result.allowedDomains);
  return result;
}

}  // namespace

FilterConfiguration build(const std::vector<std::shared_ptr<Device>>& devices,
                          const std::vector<std::shared_ptr<Profile>>& profiles,
                          const std::vector<std::shared_ptr<Blocklist>>& blocklists, const FilterDefaults& defaults,
                          Moment generatedAt) {
  return build(devices, profiles, blocklists, defaults, generatedAt, makeCurrentCalendar()->timeZoneIdentifier());
}

FilterConfiguration build(const std::vector<std::shared_ptr<Device>>& devices,
                          const std::vector<std::shared_ptr<Profile>>& profiles,
                          const std::vector<std::shared_ptr<Blocklist>>& blocklists, const FilterDefaults& defaults,
                          Moment generatedAt, std::string timeZone) {
  FilterConfiguration configuration;
  configuration.schemaVersion = FilterConfiguration::currentSchemaVersion;
  configuration.generatedAt = generatedAt;
  configuration.dnsEnabled = defaults.dnsEnabled;
  configuration.upstreamResolver = defaults.upstreamResolver;
  configuration.defaultPolicy.safeSearch = defaults.safeSearchForUnassigned;
  configuration.defaultPolicy.allowListMode = false;

  for (const auto& profile : profiles) {
    // A later person with a taken id is dropped: emplace keeps the first.
    configuration.profiles.emplace(profile->id(),
                                   policy(profile->rules(), profile->safeSearch, profile->allowListMode));
  }

  for (const auto& device : devices) {
    auto macs = device->macs();
    if (macs.empty()) continue;
    FilterConfiguration::DeviceEntry entry;
    entry.id = device->id();
    entry.macs = std::move(macs);
    if (device->profile()) entry.profileID = device->profile()->id();
    entry.isBlocked = device->isBlocked;
    entry.pausedUntil = device->pausedUntil;
    entry.policy = policy(device->rules(), std::nullopt, false);
    configuration.devices.push_back(std::move(entry));
  }

  for (const auto& list : blocklists) {
    if (!list->enabled) continue;
    if (const auto category = list->category()) configuration.blocklistSources.push_back({*category, list->sourceURL});
  }
  std::stable_sort(configuration.blocklistSources.begin(), configuration.blocklistSources.end(),
                   [](const auto& a, const auto& b) { return toStored(a.category) < toStored(b.category); });

  configuration.fallbackResolver = defaults.fallbackResolver;
  configuration.failMode = defaults.failMode;
  configuration.preventSleep = defaults.preventSleep;
  configuration.timeZone = std::move(timeZone);
  return configuration;
}

}  // namespace hearthwall::FilterConfigurationBuilder
