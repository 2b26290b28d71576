// The filter settings over a settings suite: defaults, every unreadable value, writes on every
// assignment with notifications only on change, the all-or-nothing setResolvers, and the presets.
#include <gtest/gtest.h>

#include "Hearthwall/services/FilterSettings.h"
#include "testing/MemorySettingsSuite.h"

namespace hearthwall {
namespace {

// Each test builds a FilterSettings over an in-memory suite and compares what its observables give
// with what the suite was seeded with or ends up holding. Tests that count writes, inspect stored
// keys or reopen the settings keep their own pointer to the suite; the others hand it straight to
// the settings. For the table of stored values, reading() turns the setting under test into text,
// so flags, addresses and the fail mode share one table. The last test needs no suite, because it
// checks only the preset lookups.
std::shared_ptr<MemorySettingsSuite> suite(Json::object_t values = {}) {
  return std::make_shared<MemorySettingsSuite>(std::move(values));
}

TEST(FilterSettings, AnEmptySuiteGivesTheDefaults) {
  const FilterSettings settings(suite());
  EXPECT_TRUE(settings.dnsEnabled().get());
  EXPECT_FALSE(settings.safeSearchForUnassigned().get());
  EXPECT_EQ(settings.upstreamResolver().get(), "1.1.1.1");
  EXPECT_EQ(settings.fallbackResolver().get(), "1.0.0.1");
  EXPECT_EQ(settings.failMode().get(), FailMode::closed);
  EXPECT_TRUE(settings.preventSleep().get());
  EXPECT_FALSE(settings.onboardingCompleted().get());
  EXPECT_EQ(UpstreamPresets::matching(settings.upstreamResolver().get(), settings.fallbackResolver().get()),
            UpstreamPreset::cloudflare);
  // The fields are positional: DNS on, upstream, safe search, fallback, fail mode, prevent sleep.
  // Onboarding is not among them and has its own check.
  EXPECT_EQ(settings.filterDefaults(), (FilterDefaults{true, "1.1.1.1", false, "1.0.0.1", FailMode::closed, true}));
}

// One stored value and what the settings make of it.
struct ReadCase {
  std::string key;
  // Kept as JSON so that a row can store the wrong type, such as a number where an address
  // belongs.
  Json stored;
  std::string expected;  // the setting as text
};

// The key picks the getter, and a key that matches no branch is read as onboardingCompleted. A new
// setting therefore needs its own branch before it gets rows in the table.
std::string reading(const FilterSettings& settings, const std::string& key) {
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  if (key == FilterSettings::dnsEnabledKey) return flag(settings.dnsEnabled().get());
  if (key == FilterSettings::safeSearchForUnassignedKey) return flag(settings.safeSearchForUnassigned().get());
  if (key == FilterSettings::upstreamResolverKey) return settings.upstreamResolver().get();
  if (key == FilterSettings::fallbackResolverKey) return settings.fallbackResolver().get().value_or("none");
  if (key == FilterSettings::failModeKey) return std::string(toStored(settings.failMode().get()));
  if (key == FilterSettings::preventSleepKey) return flag(settings.preventSleep().get());
  return flag(settings.onboardingCompleted().get());
}

TEST(FilterSettings, UnreadableValuesFallBackAsEachSettingSays) {
  const ReadCase cases[] = {
      {"filter.dnsEnabled", "no", "true"},
      {"filter.dnsEnabled", false, "false"},
      {"filter.dnsEnabled", 0, "true"},
      {"filter.preventSleep", "false", "true"},
      {"filter.preventSleep", false, "false"},
      {"filter.safeSearchForUnassigned", "YES", "true"},
      {"filter.safeSearchForUnassigned", 1, "true"},
      {"filter.safeSearchForUnassigned", "no", "false"},
      {"app.onboardingCompleted", true, "true"},
      {"app.onboardingCompleted", Json::array(), "false"},
      {"filter.failMode", "OPEN", "closed"},
      {"filter.failMode", "", "closed"},
      {"filter.failMode", "open", "open"},
      {"filter.failMode", true, "closed"},
      {"filter.fallbackResolver", 5, "none"},
      {"filter.fallbackResolver", nullptr, "none"},
      {"filter.fallbackResolver", "9.9.9.10", "9.9.9.10"},
      {"filter.upstreamResolver", 9, "1.1.1.1"},
      {"filter.upstreamResolver", "not an address", "not an address"},
  };
  for (const auto& item : cases) {
    const FilterSettings settings(suite({{item.key, item.stored}}));
    EXPECT_EQ(reading(settings, item.key), item.expected) << item.key << " = " << item.stored.dump();
  }
}

TEST(FilterSettings, EveryAssignmentWritesItsKeyAndOnlyChangesNotify) {
  auto defaults = suite();
  FilterSettings settings(defaults);
  int notifications = 0;
  auto observation = settings.dnsEnabled().observe([&](bool) { ++notifications; });
  // True is already the value by default, but the suite holds no key yet, so this assignment makes
  // the first write and no notification.
  settings.setDnsEnabled(true);
  EXPECT_EQ(defaults->writes(FilterSettings::dnsEnabledKey), 1);
  EXPECT_EQ(notifications, 0) << "the value did not change";
  settings.setDnsEnabled(false);
  EXPECT_EQ(defaults->writes(FilterSettings::dnsEnabledKey), 2);
  EXPECT_EQ(notifications, 1);

  settings.setFailMode(FailMode::open);
  settings.setSafeSearchForUnassigned(true);
  settings.setPreventSleep(false);
  settings.setOnboardingCompleted(true);
  // Clearing has to leave a trace in the suite: with the key missing, the next start would read
  // the default 1.0.0.1.
  settings.setFallbackResolver(std::nullopt);
  EXPECT_EQ(defaults->object(FilterSettings::failModeKey), Json("open"));
  EXPECT_EQ(defaults->object(FilterSettings::safeSearchForUnassignedKey), Json(true)) << "booleans stay booleans";
  EXPECT_EQ(defaults->object(FilterSettings::dnsEnabledKey), Json(false));

  // What was stored is what the next start reads, a cleared fallback included.
  const FilterSettings restarted(defaults);
  // The five values set above differ from their defaults, so a write that was lost would show
  // here. The upstream was never assigned and still reads 1.1.1.1.
  EXPECT_EQ(restarted.filterDefaults(), (FilterDefaults{false, "1.1.1.1", true, std::nullopt, FailMode::open, false}));
  EXPECT_TRUE(restarted.onboardingCompleted().get());
}

TEST(FilterSettings, SetResolversStoresTrimmedAddressesOrNothingAtAll) {
  {
    FilterSettings settings(suite());
    // The blanks include a tab and a no-break space, which is more than one byte in UTF-8.
    settings.setResolvers(" \t9.9.9.9\u00a0 ", "149.112.112.112");
    EXPECT_EQ(settings.upstreamResolver().get(), "9.9.9.9");
    EXPECT_EQ(settings.fallbackResolver().get(), "149.112.112.112");
    EXPECT_EQ(UpstreamPresets::matching(settings.upstreamResolver().get(), settings.fallbackResolver().get()),
              UpstreamPreset::quad9);
    // A fallback of nothing but blanks counts as none and is not refused.
    settings.setResolvers("1.1.1.1", "   ");
    EXPECT_EQ(settings.upstreamResolver().get(), "1.1.1.1");
    EXPECT_EQ(settings.fallbackResolver().get(), std::nullopt);
    EXPECT_EQ(UpstreamPresets::matching("1.1.1.1", std::nullopt), UpstreamPreset::custom);
  }

  // upstream, fallback, the text the refusal carries
  const std::tuple<std::string, std::optional<std::string>, std::string> refused[] = {
      {"1.1.1", "1.0.0.1", "1.1.1"},
      {"1.1.1.1", "x", "x"},
      {"", std::nullopt, ""},
      {"9.9.9.9\n", std::nullopt, "9.9.9.9\n"},  // a line break is not a blank
  };
  for (const auto& [upstream, fallback, text] : refused) {
    auto defaults = suite();
    FilterSettings settings(defaults);
    try {
      settings.setResolvers(upstream, fallback ? std::optional<std::string_view>(*fallback) : std::nullopt);
      // Without this line, a call that throws nothing would skip the checks in the handler.
      ADD_FAILURE() << upstream << " accepted";
    } catch (const SettingsError& error) {
      EXPECT_EQ(error.kind(), SettingsErrorKind::invalidResolver);
      EXPECT_EQ(error.text(), text);
      EXPECT_EQ(error.message(), "“" + text + "” isn't an IPv4 address like 1.1.1.1.");
    }
    // The row with fallback "x" matters most: its upstream is valid, so both addresses must be
    // checked before either is written.
    EXPECT_TRUE(defaults->dictionary().empty()) << "nothing stored for " << upstream;
    EXPECT_EQ(settings.upstreamResolver().get(), "1.1.1.1");
    EXPECT_EQ(settings.fallbackResolver().get(), "1.0.0.1");
  }
}

TEST(UpstreamPresets, MatchingIsExactAndTheTableReadsBothWays) {
  // Both addresses belong to Cloudflare presets, but to different ones, so the pair is custom.
  EXPECT_EQ(UpstreamPresets::matching("1.1.1.1", "1.0.0.3"), UpstreamPreset::custom);
  EXPECT_EQ(UpstreamPresets::matching("8.8.8.8", "8.8.4.4"), UpstreamPreset::google);
  EXPECT_EQ(UpstreamPresets::matching("208.67.222.123", "208.67.220.123"), UpstreamPreset::openDNSFamilyShield);
  EXPECT_EQ(UpstreamPresets::matching("1.1.1.3", "1.0.0.3"), UpstreamPreset::cloudflareFamily);
  // Matching does not trim, unlike setResolvers, so the trailing space alone makes this custom.
  EXPECT_EQ(UpstreamPresets::matching("8.8.8.8 ", "8.8.4.4"), UpstreamPreset::custom);
  // The six include custom. The assertion stops the test here, so the loop below cannot pass on a
  // short list.
  ASSERT_EQ(allCases<UpstreamPreset>().size(), 6u);
  for (const auto preset : allCases<UpstreamPreset>()) {
    EXPECT_EQ(fromStored<UpstreamPreset>(toStored(preset)), preset);
  }
  EXPECT_EQ(fromStored<UpstreamPreset>("Quad9"), std::nullopt);
  EXPECT_EQ(UpstreamPresets::label(UpstreamPreset::cloudflareFamily), "Cloudflare for Families (1.1.1.3)");
  EXPECT_EQ(UpstreamPresets::label(UpstreamPreset::custom), "Custom");
  EXPECT_EQ(UpstreamPresets::primaryAddress(UpstreamPreset::custom), std::nullopt);
}

}  // namespace
}  // namespace hearthwall
