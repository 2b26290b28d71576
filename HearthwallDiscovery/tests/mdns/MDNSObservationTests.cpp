#include <gtest/gtest.h>

#include "HearthwallDiscovery/MDNSObservation.h"

namespace hearthwall {
namespace {

TEST(MDNSObservation, NameCleaning) {
  const std::pair<const char*, const char*> cases[] = {
      {"Living Room (2)", "Living Room"},
      {"Printer (Office)", "Printer (Office)"},  // no digits
      {"Kitchen (3) Speaker (2)", "Kitchen"},
      {" (2)", " (2)"},          // the cut would leave nothing
      {"Den\t(2)", "Den\t(2)"},  // matches, but no space before the parenthesis
      {"Den (2", "Den (2"},      // unclosed
      {"Den ()", "Den ()"},      // no digits
      {"Büro (12)", "Büro"},
      {"Salon\u00A0(2)", "Salon\u00A0(2)"},  // no plain space before "(" to cut at
      {"Office (Main) (2)", "Office"},       // cut at the first " (" once the pattern is found
      {"Den  (2)", "Den"},                   // trimmed
      {"", ""},
  };
  for (const auto& [raw, cleaned] : cases) EXPECT_EQ(MDNSObservation::cleanName(raw), cleaned) << raw;
  EXPECT_EQ(MDNSObservation("Living Room (2)", "_airplay._tcp", std::nullopt, false, {}).name, "Living Room");
}

TEST(MDNSObservation, ModelKeyOrder) {
  auto model = [](std::map<std::string, std::string> txt) {
    return MDNSObservation("x", "_airplay._tcp", std::nullopt, false, std::move(txt)).model();
  };
  EXPECT_EQ(model({{"am", "AudioAccessory5,1"}, {"md", "HomePod"}}), "AudioAccessory5,1");
  EXPECT_EQ(model({{"ty", "Brother HL"}, {"model", "J105AP"}}), "J105AP");
  EXPECT_EQ(model({{"md", "Chromecast"}, {"ty", "x"}}), "Chromecast");
  EXPECT_FALSE(model({{"fn", "Kitchen"}}));
  EXPECT_FALSE(model({}));
}

}  // namespace
}  // namespace hearthwall
