// The engine's compiled tables against a plain reading of its rules: every verdict of a household
// (layers, subdomains, allow-list mode, SafeSearch, schedules, unavailable categories, both fail
// modes) for names, clients and moments in all their combinations, over indexes built the ways the
// daemon builds them. The reference walks the configuration's lists and std::sets directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/BlocklistSources.h"
#include "core/CategoryIndex.h"
#include "core/DomainName.h"
#include "core/FilterEngine.h"
#include "core/SafeSearch.h"
#include "platform/Calendar.h"

namespace hearthwall {
namespace {

using Action = FilterVerdict::Action;
using Reason = FilterVerdict::Reason;
using Policy = FilterConfiguration::Policy;
using CategorySets = std::map<BlockCategory, std::set<std::string>>;

// The number lands in the last byte, so different numbers give different ids and a verdict's
// ruleID shows exactly which rule decided. The parameter is eight bits wide, so numbers stop at
// 255.
UUID id(std::uint8_t n) {
  UUID value;
  value.bytes[15] = n;
  return value;
}

// The leading 0x02 marks a locally administered unicast address, and n tells the devices apart.
MACAddress mac(std::uint8_t n) { return MACAddress{{0x02, 0, 0, 0, 0, n}}; }

// The rules as written, looked up the slow way.
class Reference {
 public:
  Reference(const FilterConfiguration& configuration, CategorySets domains, std::set<BlockCategory> unavailable)
      : configuration_(configuration),
        domains_(std::move(domains)),
        unavailable_(std::move(unavailable)),
        calendar_(configuration.calendar()) {}

  // Runs the steps in order of precedence and returns at the first one that decides: device state,
  // schedule, the layers' lists, allow-list mode, fail mode, SafeSearch, and finally plain allow.
  // The order is itself the rule under test, so moving a step changes verdicts.
  FilterVerdict evaluate(const std::string& domain, const std::optional<MACAddress>& client, Moment at) const {
    const FilterConfiguration::DeviceEntry* device = nullptr;
    // The loop has no break, so an address listed twice goes to the last entry. mac(8) stands in
    // devices 108 and 109, and device becomes 109.
    for (const auto& entry : configuration_.devices) {
      if (client && std::find(entry.macs.begin(), entry.macs.end(), *client) != entry.macs.end()) device = &entry;
    }
    // Every verdict below carries this id, allowed ones too; it stays empty when no entry lists
    // the client.
    const std::optional<UUID> deviceID = device ? std::optional(device->id) : std::nullopt;
    auto result = [&](Action action, Reason reason, std::optional<UUID> ruleID = std::nullopt) {
      return FilterVerdict{std::move(action), std::move(reason), deviceID, ruleID};
    };
    const Policy* person = nullptr;
    // A profile id with no stored profile, such as id(209), leaves person null. The device then
    // runs on its own policy and the default one, and its id is still reported.
    if (device && device->profileID && configuration_.profiles.contains(*device->profileID)) {
      person = &configuration_.profiles.at(*device->profileID);
    }
    if (device) {
      // Tested before the pause, so device 103, which is both blocked and paused, reports
      // deviceBlocked.
      if (device->isBlocked) return result(Action::block(), Reason::deviceBlocked());
      // The comparison is strict: a pause that ends exactly at the queried moment is over. Device
      // 104 is paused until moments[2], so it is refused at the first two moments and free from
      // the third on.
      if (device->pausedUntil && *device->pausedUntil > at) return result(Action::block(), Reason::devicePaused());
      // A named empty vector gives all three branches of the choice below the same type, so
      // windows can bind as a reference without copying.
      const std::vector<ScheduleWindow> none;
      const auto& windows = !device->policy.schedules.empty() ? device->policy.schedules
                            : person                          ? person->schedules
                                                              : none;
      // A device's own windows replace the person's and are not merged with them. Device 102 has a
      // Sunday window of its own, so the kid's bedtime does not touch it on Monday at 22:30. The
      // default policy's windows are not read at all.
      if (!windows.empty()) {
        const ScheduleState state = ScheduleState::evaluate(windows, at, *calendar_);
        if (state.blocked) return result(Action::block(), Reason::schedule(state.blocked->name), state.blocked->ruleID);
      }
    }
    // The most specific layer goes first. The loops below stop at the first layer that settles the
    // question, so this order is what lets a device overrule its person and a person overrule the
    // household.
    std::vector<const Policy*> layers;
    if (device) layers.push_back(&device->policy);
    if (person) layers.push_back(person);
    layers.push_back(&configuration_.defaultPolicy);

    const std::vector<std::string_view> candidates = DomainName::candidates(domain);
    // The first candidate, longest first, that a rule names; the rule listed first for it.
    auto suffixLookup =
        [&](const std::vector<FilterConfiguration::DomainRule>& rules) -> std::optional<std::optional<UUID>> {
      // Candidates form the outer loop, so depth counts before list order: x.ads.example gets
      // id(2) although ads.example with id(1) is listed earlier. Between equal domains the list
      // order decides, so dup.example gives id(4). The result is nested because a rule may match
      // and yet have no id; the outer optional says whether anything matched.
      for (const std::string_view candidate : candidates) {
        for (const auto& rule : rules) {
          if (!candidate.empty() && rule.domain == candidate) return rule.ruleID;
        }
      }
      return std::nullopt;
    };
    // Kept apart from the id, because an allow rule without an id, like ok.kid-block.example,
    // still counts as a match.
    bool allowMatch = false;
    std::optional<UUID> allowRuleID;
    for (const Policy* layer : layers) {
      // Within a layer the allow list is read before the blocks, so ok.ads.example passes with
      // id(7) although ads.example is blocked beside it. The match ends the walk, which also
      // silences later layers. It breaks instead of returning because SafeSearch may still rewrite
      // an allowed name.
      if (const auto hit = suffixLookup(layer->allowedDomains)) {
        allowMatch = true;
        allowRuleID = *hit;
        break;
      }
      if (const auto hit = suffixLookup(layer->blockedDomains))
        return result(Action::block(), Reason::domainRule(), *hit);
      // Rules are the outer loop here, the reverse of suffixLookup, so an earlier category wins
      // over a later one that lists a more specific name. For the kid's rules deep.both2.example
      // is adult through both2.example, although social lists the full name.
      for (const auto& rule : layer->blockedCategories) {
        const auto set = domains_.find(rule.category);
        if (set == domains_.end()) continue;
        for (const std::string_view candidate : candidates) {
          if (set->second.contains(std::string(candidate))) {
            return result(Action::block(), Reason::category(rule.category), rule.ruleID);
          }
        }
      }
    }
    // The person's flag replaces the default's even when it is false. A device's own flag is not
    // consulted.
    const bool allowListMode = person ? person->allowListMode : configuration_.defaultPolicy.allowListMode;
    if (allowListMode && !allowMatch) return result(Action::block(), Reason::allowListMode());
    // A missing list refuses every name still undecided, since nobody can tell whether the list
    // would have held it. Names the index does hold have already returned with their category. The
    // default policy uses doh, and it is a layer of every client, so marking doh unavailable
    // reaches all clients under the closed mode.
    if (configuration_.failMode == FailMode::closed && !allowMatch) {
      for (const Policy* layer : layers) {
        for (const auto& rule : layer->blockedCategories) {
          if (unavailable_.contains(rule.category)) return result(Action::block(), Reason::filterUnavailable());
        }
      }
    }
    // The first layer that sets the flag decides, on or off, and the break keeps later layers from
    // being asked. Device 106 says false and so escapes the kid's true; an unset flag passes the
    // question on.
    for (const Policy* layer : layers) {
      if (!layer->safeSearch) continue;
      if (*layer->safeSearch) {
        // The whole name has to be in the table; suffixes are not tried. The rewrite carries no
        // rule id, even when an allow rule let the name through.
        const auto target = SafeSearch::table().find(domain);
        if (target != SafeSearch::table().end()) return result(Action::rewrite(target->second), Reason::safeSearch());
      }
      break;
    }
    return result(Action::allow(), Reason::none(), allowMatch ? allowRuleID : std::nullopt);
  }

 private:
  // Held by reference, so the configuration has to outlive this object. The test keeps both in
  // nested scopes for that reason.
  const FilterConfiguration& configuration_;
  CategorySets domains_;
  std::set<BlockCategory> unavailable_;
  std::shared_ptr<const Calendar> calendar_;
};

// 2001-01-01 (Monday) in UTC.
constexpr double hour = 3600;
constexpr double day = 24 * hour;
// Monday 12:00 and 22:30, Saturday 12:00 and 21:00, Sunday 08:30. They fall inside and outside the
// windows set below: Monday 22:30 is within bedtime, Saturday noon is within the teen's daytime
// window and 21:00 past it, and Sunday 08:30 is within the chores.
const std::vector<Moment> moments = {Moment{12 * hour}, Moment{22.5 * hour}, Moment{5 * day + 12 * hour},
                                     Moment{5 * day + 21 * hour}, Moment{6 * day + 8.5 * hour}};

// Blocked comes before allowed, and both have the same type, so swapped arguments would still
// compile. Callers set SafeSearch, schedules and allow-list mode afterwards.
Policy rules(std::vector<FilterConfiguration::DomainRule> blocked, std::vector<FilterConfiguration::DomainRule> allowed,
             std::vector<FilterConfiguration::CategoryRule> categories) {
  Policy policy;
  policy.blockedDomains = std::move(blocked);
  policy.allowedDomains = std::move(allowed);
  policy.blockedCategories = std::move(categories);
  return policy;
}

// Each rule has an id of its own, so a verdict that is right for the wrong reason still shows as a
// mismatch. Devices count from 101 and people from 200, apart from the rule ids.
FilterConfiguration household(FailMode failMode) {
  FilterConfiguration configuration;
  configuration.upstreamResolver = "1.1.1.1";
  configuration.timeZone = "UTC";
  configuration.failMode = failMode;
  // Holds the awkward cases of one layer: a parent listed before its child, a bare top-level
  // label, a repeated domain, a name both blocked and allowed, and a rule with capitals, which the
  // byte-wise comparison does not match to upper.example.
  configuration.defaultPolicy = rules(
      {{"ads.example", id(1)},
       {"x.ads.example", id(2)},
       {"zip", id(3)},
       {"dup.example", id(4)},
       {"dup.example", id(5)},
       {"shared.example", std::nullopt},
       {"Upper.Example", id(6)}},
      {{"ok.ads.example", id(7)}, {"friend.social.example", id(8)}, {"shared.example", id(9)}},
      {{BlockCategory::gambling, id(10)}, {BlockCategory::doh, id(11)}});

  // Several entries collide with the default layer on purpose. The kid's block of shared.example
  // beats the default's allow, and the kid's allow of casino.example comes before the default's
  // gambling rule.
  Policy kid = rules({{"kid-block.example", id(20)}, {"www.youtube.com", id(21)}, {"shared.example", id(22)}},
                     {{"school.example", id(23)}, {"ok.kid-block.example", std::nullopt}, {"casino.example", id(24)}},
                     {{BlockCategory::adult, id(25)}, {BlockCategory::social, id(26)}, {BlockCategory::games, id(27)}});
  kid.safeSearch = true;
  // Day 1 is Sunday, so 2 to 6 are Monday to Friday. The times are minutes of the day, and an end
  // below the start, 420 against 1260, makes the window run past midnight.
  kid.schedules = {ScheduleWindow::make({2, 3, 4, 5, 6}, 21 * 60, 7 * 60, ScheduleAction::block, id(28), "Bedtime")};
  configuration.profiles[id(200)] = kid;

  // The allowed video and search domains matter: without them allow-list mode would refuse those
  // names before the SafeSearch step was reached.
  Policy student = rules({}, {{"school.example", id(30)}, {"youtube.com", id(31)}, {"google.com", id(32)}},
                         {{BlockCategory::adult, id(33)}});
  student.allowListMode = true;
  student.safeSearch = true;
  configuration.profiles[id(201)] = student;

  // Turns the default's ids around: ads.example is now blocked by id(40), and x.ads.example, which
  // the default blocks, is allowed by id(41).
  Policy teen = rules({{"ads.example", id(40)}}, {{"x.ads.example", id(41)}}, {{BlockCategory::social, id(42)}});
  teen.safeSearch = false;
  teen.schedules = {ScheduleWindow::make({1, 7}, 10 * 60, 20 * 60, ScheduleAction::allow, id(43), "Weekend daytime")};
  configuration.profiles[id(202)] = teen;

  Policy laptop;
  laptop.schedules = {ScheduleWindow::make({1}, 8 * 60, 9 * 60, ScheduleAction::block, id(54), "Sunday chores")};
  Policy strict;
  strict.safeSearch = false;
  using Device = FilterConfiguration::DeviceEntry;
  // Each entry steers the evaluation down a different path. As mac(8) is taken over further down,
  // mac(10) is the address that still reaches the teen's rules.
  configuration.devices = {
      Device{id(101),
             {mac(1), mac(11)},
             id(200),
             false,
             std::nullopt,
             rules({{"games.school.example", id(50)}, {"kid-block.example", id(51)}}, {{"roblox.com", id(52)}},
                   {{BlockCategory::social, id(53)}})},
      Device{id(102), {mac(2)}, id(200), false, std::nullopt, laptop},
      Device{id(103), {mac(3)}, id(200), true, Moment::distantFuture(), {}},
      Device{id(104), {mac(4)}, id(200), false, moments[2], {}},
      Device{id(105), {mac(5)}, id(209), false, std::nullopt, {}},  // a person the document lacks
      Device{id(106), {mac(6)}, id(200), false, std::nullopt, strict},
      Device{id(107), {mac(7)}, id(201), false, std::nullopt, {}},
      Device{id(108), {mac(8), mac(10)}, id(202), false, std::nullopt, {}},
      // Takes mac(8) over from the entry before.
      Device{id(109),
             {mac(9), mac(8)},
             std::nullopt,
             false,
             std::nullopt,
             rules({}, {}, {{BlockCategory::adult, id(55)}})},
  };
  return configuration;
}

// The category number is part of the name, so the fillers of two categories cannot collide. Their
// shared parent is not listed, so a filler matches itself and its subdomains but not its
// neighbours.
std::string filler(BlockCategory category, std::size_t i) {
  return "n" + std::to_string(i) + ".c" + std::to_string(static_cast<int>(category)) + "-filler.example";
}

// The downloaded lists: a few names that the rules and queries meet, and enough filler that the
// tables are of a real size.
CategorySets downloadedLists() {
  // both.example is in two sets, and both2.example is adult while its child deep.both2.example is
  // social. These pairs show whether rule order or depth decides a category.
  CategorySets lists;
  lists[BlockCategory::adult] = {"adult.example", "both.example", "cdn.adult.example", "both2.example"};
  lists[BlockCategory::social] = {"both.example", "social.example", "deep.both2.example"};
  lists[BlockCategory::gambling] = {"casino.example"};
  for (const BlockCategory category : {BlockCategory::adult, BlockCategory::social, BlockCategory::gambling}) {
    for (std::size_t i = 0; i < 3000; ++i) lists[category].insert(filler(category, i));
  }
  return lists;
}

// Takes the sets by value and returns the enlarged copy. An index finished with build() also holds
// the built-in names, so the reference needs them too.
CategorySets withBuiltIns(CategorySets sets) {
  for (const auto& [category, names] : Blocklists::builtInDomains()) sets[category].insert(names.begin(), names.end());
  return sets;
}

std::vector<std::string> queriedNames() {
  std::vector<std::string> bases = {"ads.example",
                                    "x.ads.example",
                                    "ok.ads.example",
                                    "zip",
                                    "thing.zip",
                                    "dup.example",
                                    "shared.example",
                                    "upper.example",
                                    "friend.social.example",
                                    "kid-block.example",
                                    "ok.kid-block.example",
                                    "school.example",
                                    "games.school.example",
                                    "youtube.com",
                                    "www.youtube.com",
                                    "google.com",
                                    "www.google.com",
                                    "google.de",
                                    "www.bing.com",
                                    "roblox.com",
                                    "www.roblox.com",
                                    "casino.example",
                                    "adult.example",
                                    "cdn.adult.example",
                                    "both.example",
                                    "both2.example",
                                    "deep.both2.example",
                                    "social.example",
                                    "dns.google",
                                    "discord.com",
                                    "example.org",
                                    "example",
                                    "com",
                                    "a..b",
                                    "trail.example."};
  for (const BlockCategory category : {BlockCategory::adult, BlockCategory::social, BlockCategory::gambling}) {
    // A step of 397 picks 8 of the 3000 fillers in each category, from 0 to 2779, spread over the
    // list.
    for (std::size_t i = 0; i < 3000; i += 397) bases.push_back(filler(category, i));
  }
  bases.push_back(filler(BlockCategory::games, 1));  // a filler name no list holds
  std::vector<std::string> names;
  for (const std::string& base : bases) {
    // Each base is asked as itself, one label deeper and two labels deeper, so exact and suffix
    // matches are both tried. The 60 bases become 180 names.
    for (const char* prefix : {"", "www.", "a.b."}) names.push_back(prefix + base);
  }
  return names;
}

// domains and unavailable must mirror what went into index. A name or mark added on one side alone
// would show up as a false mismatch.
struct IndexCase {
  const char* what;
  CategoryIndex index;
  CategorySets domains;  // what the index holds, for the reference
  std::set<BlockCategory> unavailable;
};

std::vector<IndexCase> indexCases() {
  const CategorySets lists = downloadedLists();
  std::vector<IndexCase> cases;

  CategoryIndex::Builder direct;
  for (const auto& [category, names] : lists) {
    for (const std::string& name : names) direct.add(category, name);
  }
  cases.push_back({"one builder, built-ins added", std::move(direct).build(), withBuiltIns(lists), {}});

  // The daemon's road: one index per downloaded list, united by sharing their tables; names added
  // on top of a shared list land beside it.
  std::vector<CategoryIndex> perList;
  // perList is filled in the map's order, so its element i belongs to the map's key i; the loop
  // that unites them relies on this. The built-ins are left out here because the final build adds
  // them.
  for (const auto& [category, names] : lists) {
    CategoryIndex::Builder one;
    for (const std::string& name : names) one.add(category, name);
    perList.push_back(std::move(one).buildWithoutBuiltIns());
  }
  CategoryIndex::Builder united;
  for (std::size_t i = 0; i < perList.size(); ++i)
    united.addAll(std::next(lists.begin(), static_cast<long>(i))->first, perList[i]);
  united.add(BlockCategory::adult, "extra.adult.example");
  // The adult set keeps its names although it is marked. Listed names should still be blocked by
  // category, and the mark should matter only for names that nothing else decides.
  united.markUnavailable(BlockCategory::adult);
  united.markUnavailable(BlockCategory::doh);
  CategorySets unitedSets = withBuiltIns(lists);
  unitedSets[BlockCategory::adult].insert("extra.adult.example");
  cases.push_back({"shared lists, adult and doh unavailable",
                   std::move(united).build(),
                   unitedSets,
                   {BlockCategory::adult, BlockCategory::doh}});

  // This index has no built-ins either, so the reference gets empty sets.
  cases.push_back({"empty index", CategoryIndex::empty(), {}, {}});
  return cases;
}

// No address at all, an address no device lists, and then each of the eleven addresses in the
// household.
std::vector<std::optional<MACAddress>> clients() {
  std::vector<std::optional<MACAddress>> all = {std::nullopt, mac(99)};
  for (std::uint8_t n = 1; n <= 11; ++n) all.push_back(mac(n));
  return all;
}

// Asks both sides 180 names for 13 clients at 5 moments, 11700 questions for each pair of fail
// mode and index.
TEST(FilterEngineEquivalence, CompiledTablesGiveTheVerdictsOfThePlainRules) {
  const std::vector<std::string> names = queriedNames();
  std::map<Reason::Kind, std::size_t> seen;
  for (const FailMode failMode : {FailMode::closed, FailMode::open}) {
    const FilterConfiguration configuration = household(failMode);
    for (const IndexCase& indexCase : indexCases()) {
      const FilterEngine engine(configuration, indexCase.index);
      const Reference reference(configuration, indexCase.domains, indexCase.unavailable);
      std::size_t mismatches = 0;
      for (const std::string& name : names) {
        for (const auto& client : clients()) {
          for (const Moment at : moments) {
            const FilterVerdict expected = reference.evaluate(name, client, at);
            // Counts what the reference expects, so the check at the end measures how far the
            // questions reach, whatever the engine answers.
            ++seen[expected.reason.kind];
            const FilterVerdict actual = engine.evaluate(name, client, at);
            // The counter rises only when the verdicts differ, because the equality is tested
            // first. The first ten mismatches are described in full and the rest just counted, so
            // 25 of them give ten messages and the total.
            if (actual == expected || ++mismatches > 10) continue;
            std::ostringstream where;
            where << indexCase.what << ", fail " << (failMode == FailMode::open ? "open" : "closed") << ": " << name
                  << " from " << (client ? client->description() : "no MAC") << " at " << at.sinceReference;
            ADD_FAILURE() << where.str() << "\n  engine:    " << actual << "\n  reference: " << expected;
          }
        }
      }
      EXPECT_EQ(mismatches, 0u) << indexCase.what;
    }
  }
  // The table reaches every kind of verdict.
  for (const Reason::Kind kind :
       {Reason::Kind::category, Reason::Kind::schedule, Reason::Kind::none, Reason::Kind::deviceBlocked,
        Reason::Kind::devicePaused, Reason::Kind::domainRule, Reason::Kind::allowListMode, Reason::Kind::safeSearch,
        Reason::Kind::filterUnavailable}) {
    // Guards against a comparison that passes because a branch was not tried. A kind that did not
    // occur is created here with a count of zero and fails.
    EXPECT_GT(seen[kind], 0u) << static_cast<int>(kind);
  }
}

}  // namespace
}  // namespace hearthwall
