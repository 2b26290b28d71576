// The six records on their own: raw texts with their typed fallbacks, initial values, and the
// derived values that need no links (the linked ones are tested with the store).
#include <gtest/gtest.h>

#include <limits>

#include "HearthwallData/Blocklist.h"
#include "HearthwallData/Device.h"
#include "HearthwallData/Profile.h"
#include "HearthwallData/Router.h"
#include "HearthwallData/Rule.h"
#include "HearthwallData/Schedule.h"

namespace hearthwall {
namespace {

MACAddress mac(std::string_view text) { return *MACAddress::parse(text); }

Device makeDevice(std::vector<MACAddress> macs = {}) {
  return Device(UUID::random(), macs, std::nullopt, std::nullopt, std::nullopt, std::nullopt, DeviceType::unknown,
                Moment{100}, Moment{200}, true, false, std::nullopt);
}

TEST(Records, RawTextsFallBackAndWriteTheirCase) {
  Profile profile(UUID::random(), "Anna", "person", FilterLevel::light, true, false);
  EXPECT_EQ(profile.filterLevelRaw, "light");
  for (const char* raw : {"Strict", "", "custom "}) {
    profile.filterLevelRaw = raw;
    EXPECT_EQ(profile.filterLevel(), FilterLevel::moderate) << raw;
  }
  profile.setFilterLevel(FilterLevel::strict);
  EXPECT_EQ(profile.filterLevelRaw, "strict");

  Rule rule(UUID::random(), RuleKind::allowDomain, "example.com", true);
  rule.kindRaw = "allowdomain";
  EXPECT_EQ(rule.kind(), RuleKind::blockDomain);
  rule.setKind(RuleKind::allowDomain);
  EXPECT_EQ(rule.kindRaw, "allowDomain");

  Schedule schedule(UUID::random(), {1}, TimeOfDay{60}, TimeOfDay{120}, ScheduleAction::allow);
  EXPECT_EQ(schedule.actionRaw, "allow");
  for (const char* raw : {"Allow", ""}) {
    schedule.actionRaw = raw;
    EXPECT_EQ(schedule.action(), ScheduleAction::block) << raw;
  }

  auto device = makeDevice();
  for (const char* raw : {"Phone", ""}) {
    device.typeRaw = raw;
    EXPECT_EQ(device.type(), DeviceType::unknown) << raw;
  }
  device.setType(DeviceType::tv);
  EXPECT_EQ(device.typeRaw, "tv");
  EXPECT_FALSE(device.typeIsUserSet);

  Router router(UUID::random(), RouterBrand::att, "", "192.168.1.254", RouterAdapterType::dnsOnly, std::nullopt,
                std::nullopt);
  router.brandRaw = "OpenWrt";
  EXPECT_EQ(router.brand(), RouterBrand::unknown);
  router.setBrand(RouterBrand::openWrt);
  EXPECT_EQ(router.brandRaw, "openWrt");
  router.setBrand(RouterBrand::unknown);
  EXPECT_EQ(router.brandRaw, "unknown");
  for (const char* raw : {"", "openwrt"}) {
    router.adapterTypeRaw = raw;
    EXPECT_EQ(router.adapterType(), RouterAdapterType::dnsOnly) << raw;
  }

  Blocklist list(UUID::random(), BlockCategory::vpnProxy, *URL::parse("https://lists.example/vpn.txt"), std::nullopt,
                 0);
  EXPECT_EQ(list.category(), BlockCategory::vpnProxy);
  for (const char* raw : {"VPNProxy", ""}) {
    list.categoryRaw = raw;
    EXPECT_EQ(list.category(), std::nullopt) << raw;
  }
}

TEST(Records, NewRecordsStartWithTheirInitialValues) {
  Router router(UUID::random(), RouterBrand::openWrt, "One", "10.0.0.1", RouterAdapterType::openWrt, "openwrt@10.0.0.1",
                Moment{5});
  EXPECT_FALSE(router.useHTTPS);
  EXPECT_EQ(router.macAddress, std::nullopt);
  EXPECT_EQ(router.manufacturer, std::nullopt);
  EXPECT_EQ(router.firmwareVersion, std::nullopt);
  EXPECT_EQ(router.username, std::nullopt);
  EXPECT_EQ(router.keyringRef, "openwrt@10.0.0.1");
  EXPECT_EQ(router.lastReachable, Moment{5});

  Blocklist list(UUID::random(), BlockCategory::adult, *URL::parse("https://lists.example/a.txt"), std::nullopt, 12);
  EXPECT_TRUE(list.enabled);
  EXPECT_EQ(list.lastUpdated, std::nullopt);

  auto device = makeDevice({mac("aa:bb:cc:00:11:22"), mac("AA-BB-CC-00-11-22")});
  EXPECT_EQ(device.macAddresses, (std::vector<std::string>{"aa:bb:cc:00:11:22", "aa:bb:cc:00:11:22"}));
  EXPECT_TRUE(device.sourcesRaw.empty());
  EXPECT_FALSE(device.isThisComputer);
  EXPECT_FALSE(device.typeIsUserSet);
  EXPECT_EQ(device.mdnsName, std::nullopt);
  EXPECT_TRUE(device.rules().empty());
  EXPECT_EQ(device.profile(), nullptr);

  Profile profile(UUID::random(), "Ben", "star", FilterLevel::moderate, true, false);
  EXPECT_TRUE(profile.devices().empty());
  EXPECT_TRUE(profile.rules().empty());
}

TEST(Records, RouterDisplayNames) {
  struct Case {
    RouterBrand brand;
    std::string model;
    std::string expected;
  };
  const Case cases[] = {
      {RouterBrand::openWrt, "", "OpenWrt router"},
      {RouterBrand::att, "BGW320", "AT&T BGW320"},
      {RouterBrand::unknown, "Archer", "Router Archer"},
      {RouterBrand::unknown, "", "Router router"},
      {RouterBrand::att, " ", "AT&T  "},
  };
  for (const auto& c : cases) {
    Router router(UUID::random(), c.brand, c.model, "192.168.1.1", RouterAdapterType::dnsOnly, std::nullopt,
                  std::nullopt);
    EXPECT_EQ(router.displayName(), c.expected);
  }
}

TEST(Records, DeviceSourcesAndAddresses) {
  auto device = makeDevice();
  device.sourcesRaw = {"ping", "router", "ping", "mdns"};
  EXPECT_EQ(device.sources(), (std::set<DiscoverySource>{DiscoverySource::router, DiscoverySource::ping}));
  device.setSources({DiscoverySource::thisComputer, DiscoverySource::mdns, DiscoverySource::arp});
  EXPECT_EQ(device.sourcesRaw, (std::vector<std::string>{"arp", "bonjour", "thisMac"}));

  device.macAddresses = {"not a mac", "02:00:00:00:00:01", "aa:bb:cc:dd:ee:ff"};
  EXPECT_EQ(device.macs(), (std::vector<MACAddress>{mac("02:00:00:00:00:01"), mac("aa:bb:cc:dd:ee:ff")}));
  EXPECT_TRUE(device.usesPrivateAddress());
  device.macAddresses = {"a8:bb:cc:dd:ee:ff", "02:00:00:00:00:01"};
  EXPECT_FALSE(device.usesPrivateAddress());
  device.macAddresses.clear();
  EXPECT_FALSE(device.usesPrivateAddress());
}

TEST(Records, DeviceDisplayNameTakesTheFirstRuleThatApplies) {
  struct Case {
    std::optional<std::string> customName, mdnsName, hostname, vendor;
    std::vector<std::string> macs;
    std::string expected;
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      {"Kitchen iPad", "iPad", "ipad.lan", "Apple", {"aa:bb:cc:dd:ee:ff"}, "Kitchen iPad"},
      {"", none, "ipad.lan", "Apple", {}, "ipad.lan"},
      {"", "", "ipad.lan", none, {}, ""},
      {none, none, none, "Apple", {"aa:bb:cc:dd:ee:ff"}, "Apple device"},
      {none, none, none, "", {}, " device"},
      {none, none, none, none, {"AA:bb", "aa:bb:cc:dd:ee:ff"}, "AA:bb"},
      {none, none, none, none, {}, "Unknown device"},
      {" Den TV ", none, none, none, {}, " Den TV "},
  };
  for (const auto& c : cases) {
    auto device = makeDevice();
    device.customName = c.customName;
    device.mdnsName = c.mdnsName;
    device.hostname = c.hostname;
    device.vendor = c.vendor;
    device.macAddresses = c.macs;
    EXPECT_EQ(device.displayName(), c.expected);
  }
}

TEST(Records, IPSortKey) {
  constexpr auto last = std::numeric_limits<std::int64_t>::max();
  const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
      {std::nullopt, last},
      {"10.0.0", last},
      {"fe80::1", last},
      {"192.168.1.x", last},
      {"192.168.1.20", (192LL << 24) | (168 << 16) | (1 << 8) | 20},
      {"10..0.0.1", (10LL << 24) | 1},
      {"+10.0.0.1", (10LL << 24) | 1},
      {"+-10.0.0.1", last},
      {"-1.0.0.0", static_cast<std::int64_t>(static_cast<std::uint64_t>(-1) << 24)},
      {"99999999999999999999.0.0.1", last},
  };
  for (const auto& [ip, key] : cases) {
    auto device = makeDevice();
    device.currentIP = ip;
    EXPECT_EQ(device.ipSortKey(), key) << ip.value_or("(absent)");
  }
}

TEST(Records, PausesEndStrictlyAfterTheirMoment) {
  auto device = makeDevice();
  EXPECT_FALSE(device.isPaused(Moment{1000}));
  device.pausedUntil = Moment{1000};
  EXPECT_FALSE(device.isPaused(Moment{1000}));
  EXPECT_TRUE(device.isPaused(Moment{999}));
}

TEST(Records, ScheduleDaysTimesAndMidnight) {
  Schedule schedule(UUID::random(), {9, 2, 0, 7, 1, 2}, TimeOfDay{1320}, TimeOfDay{420}, ScheduleAction::block);
  EXPECT_EQ(schedule.days, (std::vector<int>{1, 2, 2, 7}));
  EXPECT_TRUE(schedule.crossesMidnight());
  EXPECT_EQ(schedule.start(), TimeOfDay{1320});
  schedule.endMinutes = schedule.startMinutes;
  EXPECT_FALSE(schedule.crossesMidnight());
  schedule.startMinutes = -5;
  schedule.endMinutes = 2000;
  EXPECT_EQ(schedule.start(), TimeOfDay{0});
  EXPECT_EQ(schedule.end(), TimeOfDay{0});
}

}  // namespace
}  // namespace hearthwall
