#pragma once
// One person of the household: the name and picture the views show, the filter level, SafeSearch
// and allow-list switches, and the person's devices and rules. A stored record of the household
// model; main thread only. Relationship links are kept by the ModelContext, which also keeps the
// other ends in step (a device's `profile`, a rule's `profile`).
#include <set>
#include <string>
#include <vector>

#include "HearthwallData/Record.h"
#include "core/Enumerations.h"

namespace hearthwall {

class Device;
class Rule;

class Profile final : public Record {
 public:
  Profile(UUID id, std::string name, std::string avatar, FilterLevel filterLevel, bool safeSearch, bool allowListMode);

  // The person's display name.
  std::string name;
  // Name of the symbol shown as the person's picture.
  std::string avatar;
  // Raw text of the person's FilterLevel; read through filterLevel().
  std::string filterLevelRaw;
  bool safeSearch = false;
  bool allowListMode = false;

  // The person's devices and rules, in the order they were inserted into the store.
  const std::vector<Device*>& devices() const noexcept { return devices_; }
  const std::vector<Rule*>& rules() const noexcept { return rules_; }

  // The stored level; a text that names no level (letter case counts) reads as moderate.
  FilterLevel filterLevel() const;
  void setFilterLevel(FilterLevel level);

  // The categories of the person's enabled "blockCategory" rules whose value names a category
  // exactly. The stored level is not consulted: the two can disagree until an edit aligns them.
  std::set<BlockCategory> blockedCategories() const;

 private:
  friend class ModelContext;
  std::vector<Device*> devices_;
  std::vector<Rule*> rules_;
};

}  // namespace hearthwall
