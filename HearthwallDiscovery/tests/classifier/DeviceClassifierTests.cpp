#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDiscovery/DeviceClassifier.h"

namespace hearthwall {
namespace {

struct Case {
  const char* what;
  std::optional<std::string> model;
  std::set<std::string> services;
  std::vector<std::string> hostnames;
  std::optional<std::string> vendor;
  DeviceType expected;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceClassifier::classify(c.model, c.services, c.hostnames, c.vendor), c.expected) << c.what;
  }
}

TEST(DeviceClassifier, ModelComesFirst) {
  check({
      {"model before vendor", "iPhone15,2", {}, {}, "Espressif", DeviceType::phone},
      {"MacBook prefix", "MacBookPro18,3", {}, {}, {}, DeviceType::computer},
      {"Mac prefix", "Mac14,3", {}, {}, {}, DeviceType::computer},
      {"iMac prefix", "iMac21,1", {}, {}, {}, DeviceType::computer},
      {"iPad", "iPad13,4", {}, {}, {}, DeviceType::tablet},
      {"Apple TV", "AppleTV11,1", {"_ipp._tcp"}, {}, {}, DeviceType::tv},
      {"HomePod", "AudioAccessory5,1", {}, {}, {}, DeviceType::speaker},
      {"Watch", "Watch6,1", {}, {}, {}, DeviceType::watch},
      {"prefixes are case-sensitive", "watch6,1", {"_hap._tcp"}, {}, {}, DeviceType::iot},
      {"OLED in capitals", "LG OLED55C1", {}, {}, {}, DeviceType::tv},
      {"tv anywhere", "KD-55X80J smartTV", {}, {}, {}, DeviceType::tv},
      {"Unicode lowercasing", "ОЛЕД BRAVIA", {}, {}, {}, DeviceType::tv},
      {"unmatched model falls through", "XYZ-1", {}, {"kitchen"}, {}, DeviceType::unknown},
  });
}

TEST(DeviceClassifier, ServicesInGroupOrder) {
  check({
      {"printer group before iot", {}, {"_hap._tcp", "_ipp._tcp"}, {}, {}, DeviceType::printer},
      {"tv group first", {}, {"_googlecast._tcp", "_ipp._tcp"}, {}, {}, DeviceType::tv},
      {"speaker", {}, {"_spotify-connect._tcp"}, {}, {}, DeviceType::speaker},
      {"airplay alone matches nothing", {}, {"_airplay._tcp"}, {}, {}, DeviceType::unknown},
      {"airplay alone, names decide", {}, {"_airplay._tcp"}, {"Living-Room-TV"}, {}, DeviceType::tv},
  });
}

TEST(DeviceClassifier, HostNamesInListThenGroupOrder) {
  check({
      {"galaxy before -tab", {}, {}, {"Galaxy-Tab-S7"}, {}, DeviceType::phone},
      {"second name decides", {}, {}, {"kitchen", "Johns-MacBook-Pro"}, {}, DeviceType::computer},
      {"-tv", {}, {}, {"Living-Room-TV"}, {}, DeviceType::tv},
      {"earlier name outranks", {}, {}, {"Den-Xbox", "Johns-iPhone"}, {}, DeviceType::console},
      // The tablet keyword "fire-" is inside "fire-tv" and its group comes first.
      {"fire-tv reads as a tablet", {}, {}, {"Fire-TV-Stick"}, {}, DeviceType::tablet},
      // Substrings have no word boundaries: "switch" in a network switch's name.
      {"switch misfire", {}, {}, {"office-switch"}, {}, DeviceType::console},
      {"camera", {}, {}, {"Front-Door-Cam"}, {}, DeviceType::camera},
      {"printer", {}, {}, {"HP-LaserJet"}, {}, DeviceType::printer},
      {"names before vendor", {}, {}, {"Johns-iPhone"}, "Sonos, Inc.", DeviceType::phone},
  });
}

TEST(DeviceClassifier, VendorLast) {
  check({
      {"Shenzhen is iot", {}, {}, {}, "Shenzhen Bilian", DeviceType::iot},
      // "ring" inside "Engineering": the camera group is tested before iot.
      {"ring misfire", {}, {}, {}, "Shenzhen Foo Engineering", DeviceType::camera},
      {"Apple matches nothing", {}, {}, {}, "Apple", DeviceType::unknown},
      {"console", {}, {}, {}, "Nintendo Co.", DeviceType::console},
      {"tcl", {}, {}, {}, "TCL King Electrical", DeviceType::tv},
      {"raspberry", {}, {}, {}, "Raspberry Pi Foundation", DeviceType::computer},
      {"printer", {}, {}, {}, "Seiko Epson", DeviceType::printer},
      {"nothing at all", {}, {}, {}, {}, DeviceType::unknown},
  });
}

}  // namespace
}  // namespace hearthwall
