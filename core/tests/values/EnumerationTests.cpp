#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "core/DiscoveryRecords.h"
#include "core/Enumerations.h"
#include "base/Json.h"

namespace hearthwall {
namespace {

// Every case survives stored string and JSON round trips, stored strings are distinct, and other
// letter case or surrounding blanks are refused.
template <class E>
void expectStoredRoundTrips(std::size_t expectedCount) {
  const auto cases = allCases<E>();
  ASSERT_EQ(cases.size(), expectedCount);
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const E value = cases[i];
    EXPECT_EQ(static_cast<std::size_t>(value), i) << "declaration order";
    const auto stored = toStored(value);
    EXPECT_TRUE(seen.insert(stored).second) << stored;
    EXPECT_EQ(fromStored<E>(stored), value);
    EXPECT_EQ(Json(value), Json(std::string(stored)));
    EXPECT_EQ(decodeDocument<E>(Json(value).dump()), value);

    std::string upper(stored);
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    std::string allUpper(stored);
    for (auto& c : allUpper) c = static_cast<char>(std::toupper(c));
    for (const std::string& variant : {upper, allUpper, " " + std::string(stored), std::string(stored) + " "}) {
      if (variant != stored) {
        EXPECT_FALSE(fromStored<E>(variant)) << variant;
      }
    }
  }
  EXPECT_FALSE(fromStored<E>(""));
}

TEST(Enumerations, StoredStringsRoundTripAndRefuseOtherText) {
  expectStoredRoundTrips<RouterBrand>(3);
  expectStoredRoundTrips<RouterAdapterType>(2);
  expectStoredRoundTrips<DeviceType>(12);
  expectStoredRoundTrips<FilterLevel>(5);
  expectStoredRoundTrips<RuleKind>(5);
  expectStoredRoundTrips<BlockCategory>(8);
  expectStoredRoundTrips<ScheduleAction>(2);
  expectStoredRoundTrips<QueryResult>(5);
  expectStoredRoundTrips<DiscoverySource>(5);
  EXPECT_EQ(fromStored<BlockCategory>("adult"), BlockCategory::adult);
  EXPECT_EQ(fromStored<QueryResult>("deviceBlocked"), QueryResult::deviceBlocked);
  EXPECT_EQ(toStored(BlockCategory::vpnProxy), "vpnProxy");
}

TEST(Enumerations, AnUnknownStringFailsTheWholeDocument) {
  try {
    decodeDocument<std::vector<BlockCategory>>(R"(["adult", "Gambling"])");
    FAIL() << "expected a decoding error";
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingErrorKind::dataCorrupted);
    EXPECT_NE(error.message().find("Gambling"), std::string::npos);
  }
  EXPECT_THROW((decodeDocument<std::map<std::string, QueryResult>>(R"({"a": "allowed", "b": "denied"})")),
               DecodingError);
  EXPECT_THROW(decodeDocument<DiscoverySource>(R"("wifi")"), DecodingError);
  try {
    decodeDocument<ScheduleAction>("1");
    FAIL() << "expected a decoding error";
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingErrorKind::typeMismatch);
  }
}

TEST(Enumerations, DisplayTexts) {
  EXPECT_EQ(displayName(RouterBrand::openWrt), "OpenWrt");
  EXPECT_EQ(displayName(RouterBrand::att), "AT&T");
  EXPECT_EQ(displayName(RouterBrand::unknown), "Router");

  const std::vector<std::pair<std::string_view, std::string_view>> devices{{"Phone", "iphone"},
                                                                           {"Tablet", "ipad"},
                                                                           {"Computer", "laptopcomputer"},
                                                                           {"Watch", "applewatch"},
                                                                           {"TV", "tv"},
                                                                           {"Console", "gamecontroller"},
                                                                           {"Speaker", "hifispeaker"},
                                                                           {"Camera", "web.camera"},
                                                                           {"Printer", "printer"},
                                                                           {"Router", "wifi.router"},
                                                                           {"Smart home", "sensor"},
                                                                           {"Unknown", "questionmark.circle"}};
  for (const DeviceType type : allCases<DeviceType>()) {
    const auto& [name, symbol] = devices[static_cast<std::size_t>(type)];
    EXPECT_EQ(displayName(type), name);
    EXPECT_EQ(symbolName(type), symbol);
  }

  std::vector<std::string_view> titles;
  for (const FilterLevel level : allCases<FilterLevel>()) titles.push_back(title(level));
  EXPECT_EQ(titles, (std::vector<std::string_view>{"Off", "Light", "Moderate", "Strict", "Custom"}));

  EXPECT_EQ(title(BlockCategory::unsafeSearch), "Search engines without SafeSearch");
  EXPECT_EQ(title(BlockCategory::doh), "Encrypted DNS (DoH)");
  EXPECT_EQ(symbolName(BlockCategory::vpnProxy), "network.badge.shield.half.filled");
  EXPECT_EQ(symbolName(BlockCategory::social), "bubble.left.and.bubble.right");

  std::vector<std::string_view> sourceNames;
  for (const DiscoverySource source : allCases<DiscoverySource>()) sourceNames.push_back(displayName(source));
  EXPECT_EQ(sourceNames,
            (std::vector<std::string_view>{"Router device list", "ARP table", "Ping sweep", "mDNS", "This computer"}));
}

TEST(Enumerations, DerivedFlags) {
  std::set<BlockCategory> bypass;
  for (const BlockCategory category : allCases<BlockCategory>()) {
    if (isBypassCategory(category)) bypass.insert(category);
  }
  EXPECT_EQ(bypass, (std::set{BlockCategory::doh, BlockCategory::privateRelay, BlockCategory::vpnProxy}));

  for (const RuleKind kind : allCases<RuleKind>()) {
    EXPECT_EQ(isNotSearchTerm(kind), kind != RuleKind::blockSearchTerm);
  }
}

TEST(FilterLevel, PresetsAndMatching) {
  using enum BlockCategory;
  EXPECT_EQ(presetCategories(FilterLevel::off), std::set<BlockCategory>{});
  EXPECT_EQ(presetCategories(FilterLevel::custom), std::nullopt);
  const std::set<BlockCategory> all(allCases<BlockCategory>().begin(), allCases<BlockCategory>().end());
  EXPECT_EQ(presetCategories(FilterLevel::strict), all);

  const struct {
    std::vector<BlockCategory> categories;
    FilterLevel level;
  } cases[] = {
      {{}, FilterLevel::off},
      {{unsafeSearch, adult}, FilterLevel::light},
      {{vpnProxy, doh, adult, privateRelay, gambling, unsafeSearch, adult}, FilterLevel::moderate},
      {{games, social, vpnProxy, privateRelay, doh, unsafeSearch, gambling, adult}, FilterLevel::strict},
      {{adult}, FilterLevel::custom},
      {{adult, unsafeSearch, social}, FilterLevel::custom},
  };
  for (const auto& c : cases) {
    const std::set<BlockCategory> set(c.categories.begin(), c.categories.end());
    EXPECT_EQ(filterLevelMatching(set), c.level) << toStored(c.level);
  }
  // Every preset maps back to its own level.
  for (const FilterLevel level : allCases<FilterLevel>()) {
    if (const auto preset = presetCategories(level)) {
      EXPECT_EQ(filterLevelMatching(*preset), level);
    }
  }
}

TEST(DiscoveryRecords, SourceOrderAndRecordEquality) {
  using enum DiscoverySource;
  EXPECT_LT(router, arp);
  EXPECT_LT(arp, ping);
  const std::set<DiscoverySource> everything{thisComputer, mdns, ping, router, arp};
  EXPECT_TRUE(std::equal(everything.begin(), everything.end(), allCases<DiscoverySource>().begin(),
                         allCases<DiscoverySource>().end()));

  const auto mac = *MACAddress::parse("3c:22:fb:01:a0:7e");
  DiscoveredDevice a{mac,    "192.168.1.20", "laptop",      std::nullopt, std::nullopt, "Apple", DeviceType::computer,
                     "wifi", true,           {arp, router}, false};
  DiscoveredDevice b = a;
  b.sources = {router, arp};
  EXPECT_EQ(a, b);
  b.isOnline = false;
  EXPECT_NE(a, b);

  const GatewayInfo withoutMac{"192.168.1.1", std::nullopt, "Acme", std::nullopt, std::nullopt};
  GatewayInfo withMac = withoutMac;
  withMac.mac = mac;
  EXPECT_NE(withoutMac, withMac);

  const RouterClient first{mac, "192.168.1.20", "laptop", true, std::nullopt};
  RouterClient renamed = first;
  renamed.name = "desk";
  EXPECT_NE(first, renamed);
  EXPECT_EQ(first, (RouterClient{mac, "192.168.1.20", "laptop", true, std::nullopt}));
}

}  // namespace
}  // namespace hearthwall
