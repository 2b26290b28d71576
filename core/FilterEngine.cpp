#include "core/FilterEngine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>

#include "core/SafeSearch.h"
#include "platform/Calendar.h"

namespace hearthwall {

QueryResult FilterVerdict::queryResult() const noexcept {
  switch (action.kind) {
    case Action::Kind::allow: return QueryResult::allowed;
    case Action::Kind::rewrite: return QueryResult::rewritten;
    case Action::Kind::block: break;
  }
  switch (reason.kind) {
    case Reason::Kind::schedule: return QueryResult::scheduled;
    case Reason::Kind::deviceBlocked:
    case Reason::Kind::devicePaused: return QueryResult::deviceBlocked;
    default: return QueryResult::blocked;
  }
}

std::ostream& operator<<(std::ostream& out, const FilterVerdict& verdict) {
  static constexpr std::array<const char*, 3> actions = {"rewrite", "allow", "block"};
  static constexpr std::array<const char*, 9> reasons = {"category",      "schedule",     "none",
                                                         "deviceBlocked", "devicePaused", "domainRule",
                                                         "allowListMode", "safeSearch",   "filterUnavailable"};
  out << actions[static_cast<std::size_t>(verdict.action.kind)];
  if (verdict.action.kind == FilterVerdict::Action::Kind::rewrite) out << "(" << verdict.action.to << ")";
  out << " " << reasons[static_cast<std::size_t>(verdict.reason.kind)];
  if (verdict.reason.kind == FilterVerdict::Reason::Kind::category) {
    out << "(" << toStored(verdict.reason.matchedCategory) << ")";
  } else if (verdict.reason.kind == FilterVerdict::Reason::Kind::schedule) {
    out << "(" << verdict.reason.scheduleName << ")";
  }
  out << " device " << (verdict.deviceID ? verdict.deviceID->description() : "-");
  out << " rule " << (verdict.ruleID ? verdict.ruleID->description() : "-");
  return out;
}

DomainRuleMap::DomainRuleMap(const std::vector<FilterConfiguration::DomainRule>& rules) {
  DomainTable<std::uint32_t>::Builder builder(rules.size());
  ruleIDs_.reserve(rules.size());
  for (const auto& rule : rules) {
    // A repeated domain keeps the payload of its first entry.
    builder.insert(rule.domain, static_cast<std::uint32_t>(ruleIDs_.size()),
                   [](std::uint32_t first, std::uint32_t) { return first; });
    if (builder.size() > ruleIDs_.size()) ruleIDs_.push_back(rule.ruleID);
  }
  ruleIDs_.shrink_to_fit();
  // Rule maps are small and probed several times per query: a low load keeps misses short.
  table_ = std::move(builder).build(50);
}

FilterEngine::CompiledPolicy::CompiledPolicy(const FilterConfiguration::Policy& policy)
    : blocked(policy.blockedDomains),
      allowed(policy.allowedDomains),
      categories(policy.blockedCategories),
      safeSearch(policy.safeSearch),
      allowListMode(policy.allowListMode),
      schedules(policy.schedules) {
  for (const auto& rule : categories)
    categoryMask = static_cast<CategoryMask>(categoryMask | categoryBit(rule.category));
}

namespace {

// Every domain entry of every compiled policy of an engine in one table, so that a candidate
// name costs one probe whatever the number of layers and lists. A key leads to the entries that
// hold it, each naming its policy, its list and the rule id that policy keeps for the key.
class RuleDirectory {
 public:
  struct Entry {
    const FilterEngine::CompiledPolicy* policy;
    bool allowed;
    const std::optional<UUID>* ruleID;
  };
  static constexpr std::uint32_t noKey = UINT32_MAX;

  RuleDirectory() = default;
  // The policies must outlive the directory and stay where they are.
  explicit RuleDirectory(const std::vector<const FilterEngine::CompiledPolicy*>& policies) {
    std::vector<std::vector<Entry>> groups;
    DomainTable<std::uint32_t>::Builder builder;
    for (const FilterEngine::CompiledPolicy* policy : policies) {
      for (const bool allowed : {true, false}) {
        (allowed ? policy->allowed : policy->blocked)
            .forEach([&](std::string_view domain, const std::optional<UUID>& ruleID) {
              auto group = static_cast<std::uint32_t>(groups.size());
              if (!builder.insert(domain, group, [&](std::uint32_t held, std::uint32_t) { return group = held; }))
                return;
              if (group == groups.size()) groups.emplace_back();
              groups[group].push_back(Entry{policy, allowed, &ruleID});
            });
      }
    }
    starts_.reserve(groups.size() + 1);
    for (const auto& group : groups) {
      starts_.push_back(static_cast<std::uint32_t>(entries_.size()));
      entries_.insert(entries_.end(), group.begin(), group.end());
    }
    starts_.push_back(static_cast<std::uint32_t>(entries_.size()));
    // Small and probed once per candidate name: a low load keeps the misses short.
    table_ = std::move(builder).build(50);
  }

  bool empty() const noexcept { return table_.empty(); }
  // The key's number, or noKey.
  std::uint32_t find(const HashedDomain& domain) const noexcept { return table_.find(domain).value_or(noKey); }
  // The entry of `policy`'s allowed (or blocked) list under the key, or nullptr.
  const std::optional<UUID>* ruleOf(std::uint32_t key, const FilterEngine::CompiledPolicy* policy,
                                    bool allowed) const noexcept {
    for (std::uint32_t i = starts_[key]; i < starts_[key + 1]; ++i) {
      if (entries_[i].policy == policy && entries_[i].allowed == allowed) return entries_[i].ruleID;
    }
    return nullptr;
  }

 private:
  DomainTable<std::uint32_t> table_;
  std::vector<Entry> entries_;         // grouped by key
  std::vector<std::uint32_t> starts_;  // key k's entries are [starts_[k], starts_[k + 1])
};

}  // namespace

struct FilterEngine::Store {
  std::unordered_map<MACAddress, std::shared_ptr<const CompiledDevice>> devicesByMAC;
  std::unordered_map<UUID, CompiledPolicy> profiles;
  CompiledPolicy defaultPolicy;
  CategoryIndex categoryIndex;
  FailMode failMode = FailMode::closed;
  std::shared_ptr<const Calendar> calendar;
  RuleDirectory rules;  // over the policies above, which never move once the store is built

  explicit Store(CategoryIndex index) : categoryIndex(std::move(index)) {}
};

FilterEngine::FilterEngine(const FilterConfiguration& configuration, CategoryIndex categoryIndex) {
  auto store = std::make_shared<Store>(std::move(categoryIndex));
  // Profiles first: devices point at their person's compiled policy, and the store never moves.
  for (const auto& [id, policy] : configuration.profiles) store->profiles.emplace(id, CompiledPolicy(policy));
  for (const auto& entry : configuration.devices) {
    auto device = std::make_shared<CompiledDevice>();
    device->id = entry.id;
    device->profileID = entry.profileID;
    device->isBlocked = entry.isBlocked;
    device->pausedUntil = entry.pausedUntil;
    device->policy = CompiledPolicy(entry.policy);
    if (entry.profileID) {
      const auto person = store->profiles.find(*entry.profileID);
      if (person != store->profiles.end()) device->person = &person->second;
    }
    std::shared_ptr<const CompiledDevice> shared = std::move(device);
    // A later entry takes over an address an earlier one listed.
    for (const MACAddress& mac : entry.macs) store->devicesByMAC.insert_or_assign(mac, shared);
  }
  store->defaultPolicy = CompiledPolicy(configuration.defaultPolicy);
  store->failMode = configuration.failMode;
  store->calendar = configuration.calendar();
  if (!store->calendar) store->calendar = makeCurrentCalendar();
  std::vector<const CompiledPolicy*> policies = {&store->defaultPolicy};
  for (const auto& [id, policy] : store->profiles) policies.push_back(&policy);
  for (const auto& [mac, device] : store->devicesByMAC) policies.push_back(&device->policy);
  std::sort(policies.begin(), policies.end());
  policies.erase(std::unique(policies.begin(), policies.end()), policies.end());
  store->rules = RuleDirectory(policies);
  store_ = std::move(store);
}

namespace {

// The queried name and each parent suffix, longest first, each with its hash and its key in the
// rule directory. The hashes come from one backward pass over the name. Suffixes longer than any
// storable name and the empty suffix after a trailing dot are left out: no table can hold them.
class Candidates {
 public:
  // Until compute(): none. The item array stays uninitialized (it is large and on every query's
  // path); only the first size() items are ever read.
  Candidates() {}

  void compute(std::string_view name) {
    name_ = name;
    std::uint64_t state = domainhash::seed;
    for (std::size_t i = name.size(); i-- > 0;) {
      state = domainhash::step(state, name[i]);
      if (i == 0 || name[i - 1] == '.') {
        if (name.size() - i > DomainTable<std::uint8_t>::maxNameLength) break;
        items_[count_++] = Item{i, domainhash::finish(state), RuleDirectory::noKey, 0};
      }
    }
  }

  std::size_t size() const noexcept { return count_; }
  // Candidate 0 is the whole name; items_ holds them shortest first.
  HashedDomain operator[](std::size_t i) const noexcept {
    const Item& item = at(i);
    return HashedDomain(name_.substr(item.offset), item.hash);
  }
  std::uint32_t ruleKey(std::size_t i) const noexcept { return at(i).ruleKey; }
  // The categories whose lists may hold the candidate, after narrowCategories.
  CategoryMask likelyCategories(std::size_t i) const noexcept { return at(i).likely; }

  // Narrows the categories to ask about each candidate to those among `wanted` that the index
  // cannot rule out from its filters (and starts loading their slots).
  void narrowCategories(const CategoryIndex& index, CategoryMask wanted) noexcept {
    for (std::size_t i = 0; i < count_; ++i)
      items_[i].likely = index.likelyCategoriesOf(operator[](count_ - 1 - i), wanted);
  }

  // Looks every candidate up in the directory, once for all layers.
  void findRules(const RuleDirectory& rules) noexcept {
    for (std::size_t i = 0; i < count_; ++i) items_[i].ruleKey = rules.find(operator[](count_ - 1 - i));
  }

 private:
  struct Item {
    std::size_t offset;
    std::uint64_t hash;
    std::uint32_t ruleKey;
    CategoryMask likely;
  };
  const Item& at(std::size_t i) const noexcept { return items_[count_ - 1 - i]; }

  std::string_view name_;
  // Distinct non-empty suffixes of at most 255 bytes number at most 255.
  std::array<Item, DomainTable<std::uint8_t>::maxNameLength> items_;
  std::size_t count_ = 0;
};

// The first candidate's entry in the layer's allowed (or blocked) list: suffix lookup, longest
// name first.
const std::optional<UUID>* suffixLookup(const RuleDirectory& rules, const Candidates& candidates,
                                        const FilterEngine::CompiledPolicy& layer, bool allowed) {
  if ((allowed ? layer.allowed : layer.blocked).empty()) return nullptr;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::uint32_t key = candidates.ruleKey(i);
    if (key == RuleDirectory::noKey) continue;
    if (const auto* hit = rules.ruleOf(key, &layer, allowed)) return hit;
  }
  return nullptr;
}

FilterVerdict verdict(FilterVerdict::Action action, FilterVerdict::Reason reason, std::optional<UUID> deviceID,
                      std::optional<UUID> ruleID = std::nullopt) {
  return FilterVerdict{std::move(action), std::move(reason), deviceID, ruleID};
}

}  // namespace

FilterVerdict FilterEngine::evaluate(std::string_view domain, const std::optional<MACAddress>& clientMAC,
                                     Moment moment) const {
  using Action = FilterVerdict::Action;
  using Reason = FilterVerdict::Reason;
  const Store& store = *store_;

  const CompiledDevice* device = nullptr;
  if (clientMAC) {
    const auto it = store.devicesByMAC.find(*clientMAC);
    if (it != store.devicesByMAC.end()) device = it->second.get();
  }
  const std::optional<UUID> deviceID = device ? std::optional<UUID>(device->id) : std::nullopt;
  const CompiledPolicy* person = device ? device->person : nullptr;

  std::array<const CompiledPolicy*, 3> layers{};
  std::size_t layerCount = 0;
  if (device) layers[layerCount++] = &device->policy;
  if (person) layers[layerCount++] = person;
  layers[layerCount++] = &store.defaultPolicy;

  const CategoryIndex& index = store.categoryIndex;
  // Only the tables of categories some layer blocks are probed, and only when they hold names.
  CategoryMask wanted = 0;
  bool needsCandidates = false;
  for (std::size_t i = 0; i < layerCount; ++i) {
    const CompiledPolicy& layer = *layers[i];
    wanted = static_cast<CategoryMask>(wanted | layer.categoryMask);
    needsCandidates = needsCandidates || !layer.allowed.empty() || !layer.blocked.empty();
  }
  wanted = static_cast<CategoryMask>(wanted & index.populatedMask());
  needsCandidates = needsCandidates || wanted != 0;

  // The category lists are large and mostly out of cache. Their loads start here, before the
  // device's state and schedules are read, so that the memory's latency overlaps that work; a
  // verdict that the device's state gives first merely leaves them unused.
  Candidates names;
  if (needsCandidates) {
    names.compute(domain);
    if (wanted != 0) {
      for (std::size_t n = 0; n < names.size(); ++n) index.prefetch(names[n], wanted);
    }
  }

  if (device) {
    if (device->isBlocked) return verdict(Action::block(), Reason::deviceBlocked(), deviceID);
    if (device->pausedUntil && *device->pausedUntil > moment) {
      return verdict(Action::block(), Reason::devicePaused(), deviceID);
    }
    // A device's own windows replace its person's; the default policy's are never consulted.
    const std::vector<ScheduleWindow>* windows = &device->policy.schedules;
    if (windows->empty() && person) windows = &person->schedules;
    if (!windows->empty()) {
      ScheduleState state = ScheduleState::evaluate(*windows, moment, *store.calendar);
      if (state.blocked) {
        return verdict(Action::block(), Reason::schedule(std::move(state.blocked->name)), deviceID,
                       state.blocked->ruleID);
      }
    }
  }

  bool allowMatch = false;
  std::optional<UUID> allowRuleID;
  if (needsCandidates) {
    // The filter blocks have had time to arrive: they rule out most candidates before any slot
    // is read, and the slots of the few left start loading while the rule directory is asked.
    if (wanted != 0) names.narrowCategories(index, wanted);
    if (!store.rules.empty()) names.findRules(store.rules);
    // The categories of every candidate, asked once and shared by all layers: a category rule
    // matches when any candidate is in its set.
    std::optional<CategoryMask> nameCategories;
    for (std::size_t i = 0; i < layerCount && !allowMatch; ++i) {
      const CompiledPolicy& layer = *layers[i];
      if (const auto* hit = suffixLookup(store.rules, names, layer, true)) {
        allowMatch = true;
        allowRuleID = *hit;
        break;
      }
      if (const auto* hit = suffixLookup(store.rules, names, layer, false)) {
        return verdict(Action::block(), Reason::domainRule(), deviceID, *hit);
      }
      if ((layer.categoryMask & wanted) == 0) continue;
      if (!nameCategories) {
        CategoryMask found = 0;
        for (std::size_t n = 0; n < names.size(); ++n) {
          if (names.likelyCategories(n) != 0) {
            found = static_cast<CategoryMask>(found | index.categoriesOf(names[n], names.likelyCategories(n)));
          }
        }
        nameCategories = found;
      }
      if ((layer.categoryMask & *nameCategories) == 0) continue;
      for (const auto& rule : layer.categories) {
        if (*nameCategories & categoryBit(rule.category)) {
          return verdict(Action::block(), Reason::category(rule.category), deviceID, rule.ruleID);
        }
      }
    }
  }

  // A person's flag replaces the default's; the device's own flag plays no part.
  const bool allowListMode = person ? person->allowListMode : store.defaultPolicy.allowListMode;
  if (allowListMode && !allowMatch) return verdict(Action::block(), Reason::allowListMode(), deviceID);

  if (store.failMode == FailMode::closed && !allowMatch && index.unavailableMask() != 0) {
    CategoryMask used = 0;
    for (std::size_t i = 0; i < layerCount; ++i) used = static_cast<CategoryMask>(used | layers[i]->categoryMask);
    if ((used & index.unavailableMask()) != 0) return verdict(Action::block(), Reason::filterUnavailable(), deviceID);
  }

  for (std::size_t i = 0; i < layerCount; ++i) {
    const std::optional<bool>& safeSearch = layers[i]->safeSearch;
    if (!safeSearch) continue;
    if (*safeSearch) {
      // The whole name is the first candidate when there are any; its hash is already known.
      const bool hashed = names.size() > 0 && names[0].text.size() == domain.size();
      const auto target = hashed ? SafeSearch::rewriteTarget(names[0]) : SafeSearch::rewriteTarget(domain);
      if (target) {
        return verdict(Action::rewrite(std::string(*target)), Reason::safeSearch(), deviceID);
      }
    }
    break;
  }

  return verdict(Action::allow(), Reason::none(), deviceID, allowMatch ? allowRuleID : std::nullopt);
}

std::optional<UUID> FilterEngine::deviceID(const std::optional<MACAddress>& clientMAC) const {
  if (!clientMAC) return std::nullopt;
  const auto it = store_->devicesByMAC.find(*clientMAC);
  if (it == store_->devicesByMAC.end()) return std::nullopt;
  return it->second->id;
}

FailMode FilterEngine::failMode() const noexcept { return store_->failMode; }
const CategoryIndex& FilterEngine::categoryIndex() const noexcept { return store_->categoryIndex; }
const Calendar& FilterEngine::calendar() const noexcept { return *store_->calendar; }
const std::unordered_map<MACAddress, std::shared_ptr<const FilterEngine::CompiledDevice>>& FilterEngine::devicesByMAC()
    const noexcept {
  return store_->devicesByMAC;
}
const std::unordered_map<UUID, FilterEngine::CompiledPolicy>& FilterEngine::profiles() const noexcept {
  return store_->profiles;
}
const FilterEngine::CompiledPolicy& FilterEngine::defaultPolicy() const noexcept { return store_->defaultPolicy; }

}  // namespace hearthwall
