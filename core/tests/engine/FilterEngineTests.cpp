/*
 * Checks the filter engine's verdicts against expectations written out by hand, on one small
 * household of people and devices. householdConfiguration and householdIndex build the inputs, an
 * engine is compiled from the two, and evaluate is asked about a name, a client address and a
 * moment. The helpers allowed, blockedBy and rewritten spell out the expected verdict with its
 * device and rule ids, and verdicts are mostly compared whole, so the right action from the wrong
 * rule also fails. Tests that need another setting change their own copy of the configuration, so
 * they share nothing but constants and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/DomainName.h"
#include "core/FilterEngine.h"
#include "core/SafeSearch.h"
#include "platform/Calendar.h"

namespace hearthwall {
namespace {

using Action = FilterVerdict::Action;
using Reason = FilterVerdict::Reason;
using Policy = FilterConfiguration::Policy;

// Turns an enum number below into an id by storing it in the last byte. Rule, device and person
// numbers all pass through here, so they must fit in eight bits.
UUID id(std::uint8_t n) {
  UUID value;
  value.bytes[15] = n;
  return value;
}

// fromBytes returns an optional, which is dereferenced unchecked; the list must keep its six
// bytes, the length of a MAC address.
MACAddress mac(std::uint8_t n) { return *MACAddress::fromBytes(std::vector<std::uint8_t>{0x02, 0, 0, 0, 0, n}); }

// 2001-01-01 was a Monday; the configuration reads schedules in UTC.
constexpr double hour = 3600;
// Moments count seconds from that Monday's midnight, so Saturday noon is 5 * 86400 + 43200 =
// 475200.
constexpr double day = 24 * hour;
const Moment mondayNoon{12 * hour};
// 22:30 lies within the kid's bedtime, which starts at 21:00 on weekdays.
const Moment mondayLate{22.5 * hour};
// A weekend moment at midday, outside bedtime, for cases that are about rules rather than
// schedules.
const Moment saturdayNoon{5 * day + 12 * hour};

// Rule ids.
enum : std::uint8_t {
  // Counts up from 1 to 21. The code uses the names, so a new entry may go anywhere as long as the
  // values stay below the device range that starts at 101.
  defaultBlock = 1,
  defaultAllow,
  defaultGambling,
  sameLayerBlock,
  sameLayerAllow,
  adsParent,
  adsChild,
  tldBlock,
  firstDuplicate,
  secondDuplicate,
  personBlock,
  personAllowExact,
  personAdult,
  personSocial,
  bedtime,
  deviceBlock,
  deviceAllow,
  sundayChores,
  schoolAllow,
  videoAllow,
  defaultAllowFriendly,
};

// Devices and people.
enum : std::uint8_t {
  // Devices run from 101 to 109 and people from 201 to 203. The separate ranges keep a device id
  // from equalling a rule id, which would hide a mix-up of the two.
  kidPhone = 101,  // person kid, own rules, no own windows
  kidLaptop,       // person kid, own windows
  lockedTablet,    // blocked and paused
  pausedConsole,   // paused until mondayNoon
  orphanTV,        // person the document lacks
  strictPhone,     // person kid, own SafeSearch off
  studentLaptop,   // person student (allow-list mode)
  firstOwner,      // lists the shared MAC first
  secondOwner,     // lists it again later
  kid = 201,
  student,
  // Used as a device's profile id but not stored among the profiles.
  missingPerson,
};

// adult stands before social on purpose, because names that fall under both are settled by rule
// order.
Policy kidPolicy() {
  Policy policy;
  policy.blockedDomains = {{"person-block.com", id(personBlock)}};
  policy.allowedDomains = {{"exact.parent-block.net", id(personAllowExact)}};
  policy.blockedCategories = {{BlockCategory::adult, id(personAdult)}, {BlockCategory::social, id(personSocial)}};
  policy.safeSearch = true;
  // Monday to Friday, with Sunday counted as day 1. In minutes of the day it starts at 1260 and
  // ends at 420, so it crosses midnight.
  policy.schedules = {
      ScheduleWindow::make({2, 3, 4, 5, 6}, 21 * 60, 7 * 60, ScheduleAction::block, id(bedtime), "Bedtime")};
  return policy;
}

// Builds a fresh value on every call, so a test can change the fail mode or a flag without
// affecting another.
FilterConfiguration householdConfiguration() {
  FilterConfiguration configuration;
  configuration.upstreamResolver = "1.1.1.1";
  configuration.timeZone = "UTC";
  // Closed has no effect until the index marks a category as unavailable, so most cases here do
  // not feel it.
  configuration.failMode = FailMode::closed;

  // A reference, so the assignments below fill the default policy in place.
  Policy& fallback = configuration.defaultPolicy;
  // ads.net stands before its child x.ads.net so that a lookup taking the first listed match would
  // return the wrong id. The last two entries, with capitals and with a trailing dot, are left
  // unnormalized to show that they match nothing.
  fallback.blockedDomains = {{"default-block.com", id(defaultBlock)},
                             {"same-layer.com", id(sameLayerBlock)},
                             {"ads.net", id(adsParent)},
                             {"x.ads.net", id(adsChild)},
                             {"zip", id(tldBlock)},
                             {"dup.com", id(firstDuplicate)},
                             {"dup.com", id(secondDuplicate)},
                             {"Upper.Example.com", std::nullopt},
                             {"trailing.com.", std::nullopt}};
  // friendly.social.example is allowed in this last layer so that a person's social category can
  // be seen to win over it.
  fallback.allowedDomains = {{"default-allow.com", id(defaultAllow)},
                             {"ok.same-layer.com", id(sameLayerAllow)},
                             {"friendly.social.example", id(defaultAllowFriendly)}};
  fallback.blockedCategories = {{BlockCategory::gambling, id(defaultGambling)}};
  // Windows of the default policy are never consulted.
  fallback.schedules = {
      ScheduleWindow::make({1, 2, 3, 4, 5, 6, 7}, 0, 0, ScheduleAction::block, std::nullopt, "Never")};

  configuration.profiles[id(kid)] = kidPolicy();
  Policy studentPolicy;
  studentPolicy.allowListMode = true;
  studentPolicy.safeSearch = true;
  studentPolicy.allowedDomains = {{"school.edu", id(schoolAllow)}, {"youtube.com", id(videoAllow)}};
  configuration.profiles[id(student)] = studentPolicy;

  // The returned pointer refers into the devices vector, and the next push_back may move its
  // elements. Callers use it in the same statement and do not keep it.
  auto device = [&](std::uint8_t n, std::vector<MACAddress> macs, std::optional<UUID> profile, Policy policy = {}) {
    FilterConfiguration::DeviceEntry entry;
    entry.id = id(n);
    entry.macs = std::move(macs);
    entry.profileID = profile;
    entry.policy = std::move(policy);
    configuration.devices.push_back(std::move(entry));
    return &configuration.devices.back();
  };

  Policy kidPhonePolicy;
  // Blocks the parent of exact.parent-block.net, which the kid's own policy allows by its full
  // name. The device layer is read first, so its broader block wins.
  kidPhonePolicy.blockedDomains = {{"parent-block.net", id(deviceBlock)}};
  // The opposite case: the device allows a subdomain of a domain that the person blocks.
  kidPhonePolicy.allowedDomains = {{"ok.person-block.com", id(deviceAllow)}};
  kidPhonePolicy.allowListMode = true;  // a device's own flag plays no part
  device(kidPhone, {mac(1), mac(11)}, id(kid), kidPhonePolicy);

  Policy laptopPolicy;
  // Sunday from 08:00 to 09:00. Having any window of its own takes this device out of the kid's
  // bedtime.
  laptopPolicy.schedules = {
      ScheduleWindow::make({1}, 8 * 60, 9 * 60, ScheduleAction::block, id(sundayChores), "Sunday chores")};
  device(kidLaptop, {mac(2)}, id(kid), laptopPolicy);

  // Blocked and paused at once, so a verdict shows which of the two is tested first.
  device(lockedTablet, {mac(3)}, id(kid))->isBlocked = true;
  // back() is the tablet just added; this line has to stay ahead of the next device call.
  configuration.devices.back().pausedUntil = Moment::distantFuture();
  // One second before noon the pause still runs; at noon itself it is over.
  device(pausedConsole, {mac(4)}, id(kid))->pausedUntil = mondayNoon;
  device(orphanTV, {mac(5)}, id(missingPerson));

  Policy strictPolicy;
  // An explicit false ends the search for a SafeSearch setting at the device, while an unset value
  // would let the kid's true apply.
  strictPolicy.safeSearch = false;
  device(strictPhone, {mac(6)}, id(kid), strictPolicy);
  device(studentLaptop, {mac(7)}, id(student));
  // mac(8) appears in this entry and the next. The later one takes it, so this device ends up with
  // no address that leads to it.
  device(firstOwner, {mac(8)}, std::nullopt);
  device(secondOwner, {mac(9), mac(8)}, std::nullopt);
  return configuration;
}

// Categories passed in are marked unavailable but keep their names, so a test can tell a listed
// name from an undecided one.
CategoryIndex householdIndex(std::set<BlockCategory> unavailable = {}) {
  CategoryIndex::Builder builder;
  builder.add(BlockCategory::adult, "adult.example");
  builder.add(BlockCategory::adult, "both.example");
  // adult lists the parent and social, further down, lists its child. A query for
  // deep.both2.example matches both, and the order of the kid's rules has to choose.
  builder.add(BlockCategory::adult, "both2.example");
  builder.add(BlockCategory::social, "both.example");
  builder.add(BlockCategory::social, "deep.both2.example");
  builder.add(BlockCategory::social, "social.example");
  builder.add(BlockCategory::gambling, "casino.example");
  for (const BlockCategory category : unavailable) builder.markUnavailable(category);
  // Leaves out the built-in names, so the seven entries above are all that a category can match.
  return std::move(builder).buildWithoutBuiltIns();
}

// Turns enum numbers into ids and leaves an absent number absent. The last two parameters have the
// same type, device before rule, so swapped arguments compile and show up just as a failed
// comparison.
FilterVerdict make(Action action, Reason reason, std::optional<std::uint8_t> device,
                   std::optional<std::uint8_t> rule = std::nullopt) {
  return FilterVerdict{std::move(action), std::move(reason), device ? std::optional(id(*device)) : std::nullopt,
                       rule ? std::optional(id(*rule)) : std::nullopt};
}
// The rule is the allow entry that matched. Without one, the name passed because nothing objected
// to it.
FilterVerdict allowed(std::optional<std::uint8_t> device, std::optional<std::uint8_t> rule = std::nullopt) {
  return make(Action::allow(), Reason::none(), device, rule);
}
FilterVerdict blockedBy(Reason reason, std::optional<std::uint8_t> device,
                        std::optional<std::uint8_t> rule = std::nullopt) {
  return make(Action::block(), std::move(reason), device, rule);
}
// Takes no rule, because a rewrite reports none, even when an allow entry let the name through
// first.
FilterVerdict rewritten(std::string_view target, std::optional<std::uint8_t> device) {
  return make(Action::rewrite(std::string(target)), Reason::safeSearch(), device);
}

// what is printed when a row fails and is the quickest way to find the row, so it should stay
// unique.
struct Case {
  const char* what;
  std::string domain;
  std::optional<MACAddress> client;
  Moment at;
  FilterVerdict expected;
};

// A table of single questions to one engine, grouped by the step that should decide. In most rows
// a later or broader rule would give a different answer, so each row pins down one precedence
// between two steps.
TEST(FilterEngine, VerdictsFollowTheOrderOfPrecedence) {
  const FilterEngine engine(householdConfiguration(), householdIndex());
  // Stands for an empty device argument in the expected verdicts, so the rows read clearly.
  const std::nullopt_t unlisted = std::nullopt;
  // Rows about layers use Monday or Saturday noon, outside every window in play, so that schedules
  // stay out of the way. The schedule rows use Monday 22:30 and Sunday 08:30, which is minute 510
  // and inside the laptop's window from 480 to 540.
  const std::vector<Case> cases = {
      // Unlisted clients: the default policy alone, no device id.
      {"unlisted: default block", "default-block.com", std::nullopt, mondayLate,
       blockedBy(Reason::domainRule(), unlisted, defaultBlock)},
      {"unknown MAC: block covers subdomains", "a.b.default-block.com", mac(99), mondayNoon,
       blockedBy(Reason::domainRule(), unlisted, defaultBlock)},
      {"unlisted: default category", "www.casino.example", std::nullopt, mondayNoon,
       blockedBy(Reason::category(BlockCategory::gambling), unlisted, defaultGambling)},
      {"unlisted: person categories do not apply", "adult.example", std::nullopt, mondayNoon, allowed(unlisted)},
      {"unlisted: no SafeSearch by default", "www.google.com", std::nullopt, mondayNoon, allowed(unlisted)},
      {"unlisted: allow entry carries its id", "www.default-allow.com", std::nullopt, mondayNoon,
       allowed(unlisted, defaultAllow)},
      // Device state before everything else.
      {"blocked and paused: blocked wins", "default-allow.com", mac(3), mondayNoon,
       blockedBy(Reason::deviceBlocked(), lockedTablet)},
      {"pause running", "default-allow.com", mac(4), Moment{mondayNoon.sinceReference - 1},
       blockedBy(Reason::devicePaused(), pausedConsole)},
      {"pause ending at the moment is over", "default-allow.com", mac(4), mondayNoon,
       allowed(pausedConsole, defaultAllow)},
      // Schedules.
      {"person's bedtime beats an allow entry", "ok.person-block.com", mac(1), mondayLate,
       blockedBy(Reason::schedule("Bedtime"), kidPhone, bedtime)},
      {"second MAC of the same device", "example.org", mac(11), mondayLate,
       blockedBy(Reason::schedule("Bedtime"), kidPhone, bedtime)},
      {"own windows replace the person's", "example.org", mac(2), mondayLate, allowed(kidLaptop)},
      {"own window active", "example.org", mac(2), Moment{6 * day + 8.5 * hour},
       blockedBy(Reason::schedule("Sunday chores"), kidLaptop, sundayChores)},
      {"person the document lacks: no schedule", "example.org", mac(5), mondayLate, allowed(orphanTV)},
      {"person the document lacks: no person rules", "person-block.com", mac(5), mondayNoon, allowed(orphanTV)},
      {"person the document lacks: default rules", "default-block.com", mac(5), mondayNoon,
       blockedBy(Reason::domainRule(), orphanTV, defaultBlock)},
      // Layers.
      {"device block on parent beats person allow on exact name", "exact.parent-block.net", mac(1), mondayNoon,
       blockedBy(Reason::domainRule(), kidPhone, deviceBlock)},
      {"device allow beats person block", "ok.person-block.com", mac(1), saturdayNoon, allowed(kidPhone, deviceAllow)},
      {"person block", "www.person-block.com", mac(1), saturdayNoon,
       blockedBy(Reason::domainRule(), kidPhone, personBlock)},
      {"person category beats a later layer's allow", "friendly.social.example", mac(1), mondayNoon,
       blockedBy(Reason::category(BlockCategory::social), kidPhone, personSocial)},
      {"same layer: allow at any depth beats block", "deep.ok.same-layer.com", std::nullopt, mondayNoon,
       allowed(unlisted, sameLayerAllow)},
      {"same layer: block on the rest", "other.same-layer.com", std::nullopt, mondayNoon,
       blockedBy(Reason::domainRule(), unlisted, sameLayerBlock)},
      {"most specific block gives the rule id", "x.ads.net", std::nullopt, mondayNoon,
       blockedBy(Reason::domainRule(), unlisted, adsChild)},
      {"most specific block below it", "y.x.ads.net", std::nullopt, mondayNoon,
       blockedBy(Reason::domainRule(), unlisted, adsChild)},
      {"sibling falls back to the parent", "z.ads.net", std::nullopt, mondayNoon,
       blockedBy(Reason::domainRule(), unlisted, adsParent)},
      {"bare top-level label covers the domain", "any.thing.zip", std::nullopt, mondayNoon,
       blockedBy(Reason::domainRule(), unlisted, tldBlock)},
      {"repeated domain keeps the first id", "dup.com", std::nullopt, mondayNoon,
       blockedBy(Reason::domainRule(), unlisted, firstDuplicate)},
      {"unnormalized rules never match", "upper.example.com", std::nullopt, mondayNoon, allowed(unlisted)},
      {"trailing-dot rule never matches", "trailing.com", std::nullopt, mondayNoon, allowed(unlisted)},
      // Categories.
      {"category by suffix", "cdn.social.example", mac(1), mondayNoon,
       blockedBy(Reason::category(BlockCategory::social), kidPhone, personSocial)},
      {"earlier rule wins over the more specific set", "deep.both2.example", mac(1), mondayNoon,
       blockedBy(Reason::category(BlockCategory::adult), kidPhone, personAdult)},
      {"name in two sets: rule order decides", "both.example", mac(1), mondayNoon,
       blockedBy(Reason::category(BlockCategory::adult), kidPhone, personAdult)},
      {"category of a later layer", "casino.example", mac(1), mondayNoon,
       blockedBy(Reason::category(BlockCategory::gambling), kidPhone, defaultGambling)},
      {"suffix of a listed name is not listed", "example", mac(1), mondayNoon, allowed(kidPhone)},
      // Allow-list mode comes from the person (or the default), never from the device.
      {"device flag ignored", "example.org", mac(1), mondayNoon, allowed(kidPhone)},
      {"allow-list: allowed name", "www.school.edu", mac(7), mondayNoon, allowed(studentLaptop, schoolAllow)},
      {"allow-list: everything else", "example.org", mac(7), mondayNoon,
       blockedBy(Reason::allowListMode(), studentLaptop)},
      {"allow-list: SafeSearch host not allowed", "www.bing.com", mac(7), mondayNoon,
       blockedBy(Reason::allowListMode(), studentLaptop)},
      {"allow-list: allowed SafeSearch host is rewritten", "www.youtube.com", mac(7), mondayNoon,
       rewritten(SafeSearch::youTubeTarget, studentLaptop)},
      // SafeSearch.
      {"person SafeSearch rewrites", "www.google.com", mac(1), mondayNoon,
       rewritten(SafeSearch::googleTarget, kidPhone)},
      {"unlisted subdomain of a search host", "images.google.com", mac(1), mondayNoon, allowed(kidPhone)},
      {"device's own off beats the person's on", "www.google.com", mac(6), mondayNoon, allowed(strictPhone)},
      // Addresses listed twice belong to the later entry.
      {"shared MAC", "example.org", mac(8), mondayNoon, allowed(secondOwner)},
  };
  // EXPECT_EQ goes on after a failure, so one run shows every row that is off.
  for (const Case& c : cases) EXPECT_EQ(engine.evaluate(c.domain, c.client, c.at), c.expected) << c.what;
}

// The flag is not combined across layers: a person's value, even false, stands in place of the
// default's.
TEST(FilterEngine, PersonAllowListFlagReplacesTheDefaults) {
  FilterConfiguration configuration = householdConfiguration();
  // With the default switched on, the three clients below differ in whether a person answers for
  // them.
  configuration.defaultPolicy.allowListMode = true;
  const FilterEngine engine(configuration, householdIndex());
  // The kid's policy says false and replaces the default's true.
  EXPECT_EQ(engine.evaluate("example.org", mac(1), mondayNoon), allowed(kidPhone));
  // No person (unlisted, or a person the document lacks): the default's flag.
  EXPECT_EQ(engine.evaluate("example.org", std::nullopt, mondayNoon), blockedBy(Reason::allowListMode(), std::nullopt));
  // This device has an id but no stored person, so it is refused like an unlisted client while the
  // verdict still names the device.
  EXPECT_EQ(engine.evaluate("example.org", mac(5), mondayNoon), blockedBy(Reason::allowListMode(), orphanTV));
}

// Both engines share one index and differ in the fail mode alone, so a changed answer can come
// from nothing else.
TEST(FilterEngine, UnavailableCategoryBlocksUndecidedLookupsOnlyWhenClosed) {
  const auto index = householdIndex({BlockCategory::adult});
  const FilterEngine closed(householdConfiguration(), index);
  // The kid's rules use adult: every undecided lookup is refused, not only adult names.
  EXPECT_EQ(closed.evaluate("example.org", mac(1), mondayNoon), blockedBy(Reason::filterUnavailable(), kidPhone));
  // What the set still holds is blocked as a category first; allow entries still allow.
  EXPECT_EQ(closed.evaluate("adult.example", mac(1), mondayNoon),
            blockedBy(Reason::category(BlockCategory::adult), kidPhone, personAdult));
  // The allow entry settles the name before the fail mode is looked at, so the missing list does
  // not matter here.
  EXPECT_EQ(closed.evaluate("ok.person-block.com", mac(1), saturdayNoon), allowed(kidPhone, deviceAllow));
  // SafeSearch comes after the fail mode.
  EXPECT_EQ(closed.evaluate("www.google.com", mac(1), mondayNoon), blockedBy(Reason::filterUnavailable(), kidPhone));
  // Clients whose layers do not use the category are untouched.
  EXPECT_EQ(closed.evaluate("example.org", std::nullopt, mondayNoon), allowed(std::nullopt));

  // Under open the same unanswerable lookup is let through, but names the index still holds are
  // blocked as before.
  FilterConfiguration openConfiguration = householdConfiguration();
  openConfiguration.failMode = FailMode::open;
  const FilterEngine open(openConfiguration, index);
  EXPECT_EQ(open.failMode(), FailMode::open);
  EXPECT_EQ(open.evaluate("example.org", mac(1), mondayNoon), allowed(kidPhone));
  EXPECT_EQ(open.evaluate("adult.example", mac(1), mondayNoon),
            blockedBy(Reason::category(BlockCategory::adult), kidPhone, personAdult));
}

// The gambling, adult and social rules remain in the configuration but find no names. The fail
// mode is closed here, yet nothing is refused: an empty index is not the same as one whose
// categories are marked unavailable.
TEST(FilterEngine, EmptyIndexMatchesNoCategory) {
  const FilterEngine engine(householdConfiguration(), CategoryIndex::empty());
  EXPECT_EQ(engine.evaluate("casino.example", std::nullopt, mondayNoon), allowed(std::nullopt));
  EXPECT_EQ(engine.evaluate("both.example", mac(1), mondayNoon), allowed(kidPhone));
}

// Compares the engine's suffix matching with DomainName::candidates. A rule must cover a name
// exactly when the rule is one of that name's candidates.
TEST(FilterEngine, SuffixLookupCoversExactlyTheCandidateNames) {
  // Compiles a new engine with a single blocking rule for each question, so no other rule can
  // explain the result. The reason is returned by value, since the engine is gone when the lambda
  // ends.
  auto reasonWithRule = [](const std::string& rule, const std::string& name) {
    FilterConfiguration configuration;
    configuration.timeZone = "UTC";
    configuration.defaultPolicy.blockedDomains = {{rule, id(1)}};
    return FilterEngine(configuration, CategoryIndex::empty()).evaluate(name, std::nullopt, mondayNoon).reason;
  };
  // Includes shapes that are easy to split wrongly: a single label, an empty label in the middle,
  // a leading and a trailing dot, underscores, and two labels of 60 characters, 121 in all with
  // the dot.
  const std::vector<std::string> names = {"a.b.c",
                                          "www.example.co.uk",
                                          "x",
                                          "a..b",
                                          ".lead",
                                          "trail.",
                                          "_srv._tcp.example.com",
                                          std::string(60, 'a') + "." + std::string(60, 'b')};
  for (const std::string& name : names) {
    const auto candidates = DomainName::candidates(name);
    for (const std::string_view candidate : candidates) {
      // Names with stray dots can yield an empty candidate, which is not tried as a rule.
      if (candidate.empty()) continue;
      EXPECT_EQ(reasonWithRule(std::string(candidate), name), Reason::domainRule()) << name << " / " << candidate;
    }
    // Neither a longer name nor a partial label covers it.
    std::vector<std::string> strangers = {"z" + name, "z." + name};
    const std::string partial = name.substr(1);
    if (!partial.empty() && std::find(candidates.begin(), candidates.end(), partial) == candidates.end()) {
      strangers.push_back(partial);
    }
    // For a.b.c these include za.b.c and z.a.b.c. A match on the first would mean that label
    // borders are ignored, and on the second that a rule reaches up to its parent.
    for (const std::string& stranger : strangers) {
      EXPECT_EQ(reasonWithRule(stranger, name), Reason::none()) << name << " / " << stranger;
    }
  }
}

// Looks at the compiled tables directly, where a lost or doubled entry shows as a count even if no
// verdict above happens to depend on it.
TEST(FilterEngine, DeviceLookupAndCompiledTables) {
  const FilterEngine engine(householdConfiguration(), householdIndex());
  EXPECT_EQ(engine.deviceID(mac(11)), id(kidPhone));
  // The later of the two entries that list this address owns it, as in the verdicts.
  EXPECT_EQ(engine.deviceID(mac(8)), id(secondOwner));
  EXPECT_EQ(engine.deviceID(mac(99)), std::nullopt);
  EXPECT_EQ(engine.deviceID(std::nullopt), std::nullopt);
  // The kid and the student. The orphan device's profile id does not add a third.
  EXPECT_EQ(engine.profiles().size(), 2u);
  // The nine devices list eleven addresses between them, and mac(8) is listed twice, which leaves
  // ten.
  EXPECT_EQ(engine.devicesByMAC().size(), 10u);
  // One compiled device shared by both of its addresses.
  EXPECT_EQ(engine.devicesByMAC().at(mac(1)), engine.devicesByMAC().at(mac(11)));
  // Nine rules go in. The two unnormalized ones are counted here although no query matches them.
  EXPECT_EQ(engine.defaultPolicy().blocked.size(), 8u);  // the repeated "dup.com" once
  EXPECT_EQ(engine.calendar().timeZoneIdentifier(), "UTC");

  // The engine keeps what it needs: copies outlive the configuration and the index they came from.
  std::optional<FilterEngine> copy;
  {
    const FilterEngine scoped(householdConfiguration(), householdIndex());
    // The engine scoped ends with this block and its inputs ended with their statement, so the
    // query below works on what the copy holds by itself.
    copy = scoped;
  }
  EXPECT_EQ(copy->evaluate("both.example", mac(1), mondayNoon),
            blockedBy(Reason::category(BlockCategory::adult), kidPhone, personAdult));
}

// Several verdicts fold into one query result: a paused device counts as deviceBlocked, and domain
// rules, categories, allow-list mode and the fail mode all count as blocked. A schedule keeps a
// result of its own.
TEST(FilterVerdict, QueryResultOfEachKindOfVerdict) {
  const std::vector<std::pair<FilterVerdict, QueryResult>> cases = {
      {allowed(std::nullopt), QueryResult::allowed},
      {rewritten("x", std::nullopt), QueryResult::rewritten},
      {blockedBy(Reason::schedule("Bedtime"), std::nullopt), QueryResult::scheduled},
      {blockedBy(Reason::deviceBlocked(), std::nullopt), QueryResult::deviceBlocked},
      {blockedBy(Reason::devicePaused(), std::nullopt), QueryResult::deviceBlocked},
      {blockedBy(Reason::domainRule(), std::nullopt), QueryResult::blocked},
      {blockedBy(Reason::category(BlockCategory::doh), std::nullopt), QueryResult::blocked},
      {blockedBy(Reason::allowListMode(), std::nullopt), QueryResult::blocked},
      {blockedBy(Reason::filterUnavailable(), std::nullopt), QueryResult::blocked},
  };
  for (const auto& [verdict, result] : cases) EXPECT_EQ(verdict.queryResult(), result) << verdict;

  // Payloads take part in equality.
  EXPECT_NE(Reason::category(BlockCategory::adult), Reason::category(BlockCategory::social));
  // Two windows of different names must compare unequal, or the tables above could not tell which
  // schedule blocked. The same holds for rewrite targets.
  EXPECT_NE(Reason::schedule("A"), Reason::schedule("B"));
  EXPECT_NE(Action::rewrite("a.com"), Action::rewrite("b.com"));
}

}  // namespace
}  // namespace hearthwall
