// The configuration builder: a small household against a golden document that validates and
// decodes back unchanged, and the edge cases of what goes in, in which order, and what is left out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "HearthwallData/FilterConfigurationBuilder.h"
#include "HearthwallData/ModelContainer.h"
#include "base/Json.h"
#include "core/ConfigurationValidation.h"
#include "platform/Calendar.h"

namespace hearthwall {
namespace {

UUID id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return *UUID::parse(text);
}

const FilterDefaults defaults{true, "1.1.1.1", true, "9.9.9.9", FailMode::open, true};

// Builds records in one in-memory store, with fixed ids for a stable document.
class Household {
 public:
  ModelContext& context() { return container_->mainContext(); }

  std::shared_ptr<Profile> person(int n, std::string name, bool safeSearch, bool allowListMode) {
    auto profile = std::make_shared<Profile>(id(n), std::move(name), "person", FilterLevel::custom, safeSearch,
                                             allowListMode);
    context().insert(profile);
    return profile;
  }
  std::shared_ptr<Device> device(int n, std::vector<std::string> macs, Profile* profile) {
    auto device = std::make_shared<Device>(id(n), std::vector<MACAddress>{}, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, DeviceType::unknown, Moment{0}, Moment{0}, true, false,
                                           std::nullopt);
    device->macAddresses = std::move(macs);
    context().insert(device);
    context().setProfile(*device, profile);
    return device;
  }
  std::shared_ptr<Rule> rule(int n, std::string kindRaw, std::string value, Profile* profile, Device* device = nullptr,
                             bool enabled = true) {
    auto rule = std::make_shared<Rule>(id(n), RuleKind::blockDomain, std::move(value), enabled);
    rule->kindRaw = std::move(kindRaw);
    context().insert(rule);
    context().setProfile(*rule, profile);
    context().setDevice(*rule, device);
    return rule;
  }
  std::shared_ptr<Rule> schedule(int n, std::string name, std::vector<int> days, int start, int end,
                                 ScheduleAction action, Profile* profile, Device* device = nullptr) {
    auto owner = rule(n, "schedule", std::move(name), profile, device);
    auto schedule = std::make_shared<Schedule>(id(n + 1), std::vector<int>{}, TimeOfDay{}, TimeOfDay{}, action);
    schedule->days = std::move(days);
    schedule->startMinutes = start;
    schedule->endMinutes = end;
    context().insert(schedule);
    context().setSchedule(*owner, schedule.get());
    return owner;
  }
  std::shared_ptr<Blocklist> list(int n, std::string categoryRaw, std::string url, bool enabled = true) {
    auto list = std::make_shared<Blocklist>(id(n), BlockCategory::adult, *URL::parse(url), std::nullopt, 0);
    list->categoryRaw = std::move(categoryRaw);
    list->enabled = enabled;
    context().insert(list);
    return list;
  }

  FilterConfiguration build(const FilterDefaults& settings = defaults) {
    return FilterConfigurationBuilder::build(context().fetch<Device>(), context().fetch<Profile>(),
                                             context().fetch<Blocklist>(), settings, Moment{787000000.5},
                                             "Europe/Berlin");
  }

 private:
  std::unique_ptr<ModelContainer> container_ = ModelContainer::openInMemory();
};

// Two people, three devices (one with its own rules and schedule, one of no person, one without a
// usable MAC), every kind of rule, and lists in and out of use.
void makeFixture(Household& home) {
  auto anna = home.person(1, "Anna", true, false);
  auto ben = home.person(2, "Ben", false, true);
  home.rule(10, "blockCategory", "adult", anna.get());
  home.rule(11, "blockCategory", "gambling", anna.get());
  home.rule(12, "blockDomain", "Games.Example.com", anna.get());
  home.rule(13, "allowDomain", "school.example.org", anna.get());
  home.rule(14, "blockSearchTerm", "poker", anna.get());
  home.schedule(15, "Bedtime", {1, 2, 3, 4, 5}, 1290, 420, ScheduleAction::block, anna.get());
  home.rule(17, "allowDomain", "wikipedia.org", ben.get());
  home.rule(18, "allowDomain", "khanacademy.org", ben.get());
  home.rule(19, "blockDomain", "video.example", ben.get(), nullptr, false);
  auto tablet = home.device(30, {"a8:5b:78:01:02:03"}, anna.get());
  home.rule(31, "blockDomain", "chat.example", nullptr, tablet.get());
  home.schedule(32, "Homework", {2, 4}, 960, 1080, ScheduleAction::allow, nullptr, tablet.get());
  auto console = home.device(40, {"not-a-mac", "3c:22:fb:aa:bb:cc"}, nullptr);
  console->isBlocked = true;
  auto laptop = home.device(50, {"d0:81:7a:10:20:30", "d2:81:7a:10:20:30"}, ben.get());
  laptop->pausedUntil = Moment{786990000};
  home.device(60, {"zz"}, anna.get());
  home.list(70, "social", "https://lists.example/social.txt");
  home.list(71, "adult", "https://lists.example/adult.txt");
  home.list(72, "doh", "https://lists.example/doh.txt", false);
  home.list(73, "Gambling", "https://lists.example/gambling.txt");
}

TEST(FilterConfigurationBuilder, BuildsTheGoldenDocumentForASmallHousehold) {
  Household home;
  makeFixture(home);
  const auto configuration = home.build();
  EXPECT_NO_THROW(configuration.validate());
  EXPECT_EQ(decodeFilterConfiguration(encodeDocument(configuration)), configuration);

  const std::string golden = std::string(HEARTHWALL_TEST_DATA) + "/household.golden.json";
  const auto actual = Json(configuration);
  if (std::getenv("HEARTHWALL_UPDATE_GOLDEN")) std::ofstream(golden) << actual.dump(2) << "\n";
  std::ifstream in(golden);
  ASSERT_TRUE(in) << golden;
  const auto expected = Json::parse(in);
  EXPECT_EQ(actual, expected) << actual.dump(2);
}

TEST(FilterConfigurationBuilder, AnEmptyHouseholdCarriesOnlyTheSettings) {
  Household home;
  const auto configuration = home.build(
      FilterDefaults{false, "192.168.1.1", false, std::nullopt, FailMode::closed, false});
  EXPECT_EQ(configuration.schemaVersion, 1);
  EXPECT_EQ(configuration.generatedAt, Moment{787000000.5});
  EXPECT_TRUE(configuration.profiles.empty());
  EXPECT_TRUE(configuration.devices.empty());
  EXPECT_TRUE(configuration.blocklistSources.empty());
  FilterConfiguration::Policy unassigned;
  unassigned.safeSearch = false;
  EXPECT_EQ(configuration.defaultPolicy, unassigned);
  EXPECT_FALSE(configuration.dnsEnabled);
  EXPECT_EQ(configuration.upstreamResolver, "192.168.1.1");
  EXPECT_EQ(configuration.fallbackResolver, std::nullopt);
  EXPECT_EQ(configuration.failMode, FailMode::closed);
  EXPECT_FALSE(configuration.preventSleep);
  EXPECT_EQ(configuration.timeZone, "Europe/Berlin");
}

TEST(FilterConfigurationBuilder, TheTimeZoneIsTheHostsAndAlwaysSet) {
  Household home;
  const auto configuration = FilterConfigurationBuilder::build({}, {}, {}, defaults, Moment{0});
  ASSERT_TRUE(configuration.timeZone);
  EXPECT_EQ(*configuration.timeZone, makeCurrentCalendar()->timeZoneIdentifier());
}

TEST(FilterConfigurationBuilder, DomainRulesSortByCharacterCodeAndKeepTwins) {
  Household home;
  auto anna = home.person(1, "Anna", true, false);
  home.rule(10, "blockDomain", "ab.example", anna.get());
  home.rule(11, "blockDomain", "a-b.example", anna.get());
  home.rule(12, "blockDomain", "a.b.example", anna.get());
  home.rule(13, "BlockDomain", "same.example", anna.get());  // an unknown kind counts as a block
  home.rule(14, "blockDomain", "same.example", anna.get());
  home.rule(15, "blockDomain", "not a domain", anna.get());
  home.rule(16, "blockCategory", "Adult", anna.get());  // names no category
  const auto policy = home.build().profiles.at(anna->id());
  std::vector<std::pair<std::string, UUID>> blocked;
  for (const auto& rule : policy.blockedDomains) blocked.emplace_back(rule.domain, *rule.ruleID);
  EXPECT_EQ(blocked, (std::vector<std::pair<std::string, UUID>>{{"a-b.example", id(11)},
                                                                {"a.b.example", id(12)},
                                                                {"ab.example", id(10)},
                                                                {"same.example", id(13)},
                                                                {"same.example", id(14)}}));
  EXPECT_TRUE(policy.blockedCategories.empty());
}

TEST(FilterConfigurationBuilder, SchedulesAreClampedAndDevicesNeedAUsableMAC) {
  Household home;
  auto anna = home.person(1, "Anna", true, false);
  home.schedule(10, "Odd", {0, 3, 8}, 1500, -20, ScheduleAction::block, anna.get());
  home.rule(12, "schedule", "No window", anna.get());
  home.device(20, {"bad", "worse"}, anna.get());
  auto good = home.device(21, {"bad", "a8:00:00:00:00:01", "a8:00:00:00:00:01"}, nullptr);
  const auto configuration = home.build();
  EXPECT_EQ(configuration.profiles.at(anna->id()).schedules,
            std::vector<ScheduleWindow>{ScheduleWindow::make({3}, 1439, 0, ScheduleAction::block, id(10), "Odd")});
  ASSERT_EQ(configuration.devices.size(), 1u);
  EXPECT_EQ(configuration.devices[0].id, good->id());
  EXPECT_EQ(configuration.devices[0].macs.size(), 2u);  // repeats are not merged
  EXPECT_EQ(configuration.devices[0].profileID, std::nullopt);
  EXPECT_EQ(configuration.devices[0].policy.safeSearch, std::nullopt);
}

TEST(FilterConfigurationBuilder, DefaultListsComeInCategoryOrderAndALaterTwinPersonIsDropped) {
  Household home;
  int n = 100;
  for (const auto& source : Blocklists::defaultSources()) {
    home.list(n++, std::string(toStored(source.category)), source.url.absoluteString());
  }
  home.list(n++, "adult", "https://lists.example/second-adult.txt");
  std::vector<std::string> order;
  for (const auto& source : home.build().blocklistSources) order.push_back(source.url.absoluteString());
  const auto& sources = Blocklists::defaultSources();
  EXPECT_EQ(order, (std::vector<std::string>{sources[0].url.absoluteString(), "https://lists.example/second-adult.txt",
                                             sources[3].url.absoluteString(), sources[1].url.absoluteString(),
                                             sources[2].url.absoluteString(), sources[4].url.absoluteString()}));

  // Records outside a store: two people with one id.
  auto first = std::make_shared<Profile>(id(1), "First", "", FilterLevel::off, true, false);
  auto second = std::make_shared<Profile>(id(1), "Second", "", FilterLevel::off, false, true);
  const auto configuration = FilterConfigurationBuilder::build({}, {first, second}, {}, defaults, Moment{0}, "UTC");
  ASSERT_EQ(configuration.profiles.size(), 1u);
  EXPECT_EQ(configuration.profiles.at(id(1)).safeSearch, true);
  EXPECT_FALSE(configuration.profiles.at(id(1)).allowListMode);
}

}  // namespace
}  // namespace hearthwall
