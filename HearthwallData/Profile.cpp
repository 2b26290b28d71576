#include "HearthwallData/Profile.h"

#include "HearthwallData/Rule.h"

namespace hearthwall {

Profile::Profile(UUID id, std::string name, std::string avatar, FilterLevel filterLevel, bool safeSearch,
                 bool allowListMode)
    : Record(id),
      name(std::move(name)),
      avatar(std::move(avatar)),
      filterLevelRaw(toStored(filterLevel)),
      safeSearch(safeSearch),
      allowListMode(allowListMode) {}

FilterLevel Profile::filterLevel() const {
  return fromStored<FilterLevel>(filterLevelRaw).value_or(FilterLevel::moderate);
}

void Profile::setFilterLevel(FilterLevel level) { filterLevelRaw = toStored(level); }

std::set<BlockCategory> Profile::blockedCategories() const {
  std::set<BlockCategory> categories;
  for (const Rule* rule : rules_) {
    if (rule->kindRaw != toStored(RuleKind::blockCategory) || !rule->enabled) continue;
    if (const auto category = fromStored<BlockCategory>(rule->value)) categories.insert(*category);
  }
  return categories;
}

}  // namespace hearthwall
