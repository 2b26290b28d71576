// The one-time copy of the earlier names' settings: the table of which keys are copied, which
// value wins, the guard that makes it run once, and the earlier suites found on disk.
#include <gtest/gtest.h>

#include "Hearthwall/services/LegacySettings.h"
#include "testing/Files.h"
#include "testing/MemorySettingsSuite.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

std::shared_ptr<SettingsSuite> suite(Json::object_t values) {
  return std::make_shared<MemorySettingsSuite>(std::move(values));
}

TEST(LegacySettings, TheCopyTable) {
  MemorySettingsSuite target(Json::object_t{{"filter.upstreamResolver", "9.9.9.9"}});
  const auto brightmoor = suite({
      {"filter.upstreamResolver", "1.1.1.1"},  // the current suite's value stays
      {"filter.failMode", "open"},             // in both earlier suites: the first wins
      {"app.lockEnabled", true},
      {"notifications.enabled", Json::array({"newDevices"})},
      {"map.zoom", 2.5},
      {"devices.sortOrder", nullptr},
      {"app.migratedFromCorvalis", true},     // an earlier marker: never copied
      {"app.migratedLegacySettings", false},  // the guard itself: never copied
      {"window.frame", "0 0 800 600"},        // outside the five prefixes
      {"filters.x", 1},                       // "filters." is not "filter."
      {"NSStatusItem Visible", true},
  });
  const auto corvalis = suite({
      {"filter.failMode", "closed"},
      {"filter.preventSleep", false},
      {"app.onboardingCompleted", true},
  });
  LegacySettings::migrate(target, {brightmoor, corvalis});

  const Json::object_t expected{
      {"filter.upstreamResolver", "9.9.9.9"},
      {"filter.failMode", "open"},
      {"app.lockEnabled", true},
      {"notifications.enabled", Json::array({"newDevices"})},
      {"map.zoom", 2.5},
      {"devices.sortOrder", nullptr},
      {"filter.preventSleep", false},
      {"app.onboardingCompleted", true},
      {"app.migratedLegacySettings", true},
  };
  EXPECT_EQ(target.dictionary(), expected);
}

TEST(LegacySettings, TheGuardMakesItRunOnce) {
  MemorySettingsSuite target;
  LegacySettings::migrate(target, {});
  EXPECT_EQ(target.dictionary(), (Json::object_t{{"app.migratedLegacySettings", true}}))
      << "set even when there was nothing to copy";

  const auto later = suite({{"filter.dnsEnabled", false}});
  LegacySettings::migrate(target, {later});
  EXPECT_FALSE(target.contains("filter.dnsEnabled")) << "the copy never runs again";
  EXPECT_EQ(target.writes("app.migratedLegacySettings"), 1);
}

TEST(LegacySettings, TheEarlierSuitesAreFoundBesideTheCurrentOne) {
  TemporaryDirectory folder;
  writeFile(folder.path() / "com.velm.Corvalis.json", R"({"filter.dnsEnabled": false})");
  // Something that is no suite stands where Brightmoor's would be.
  std::filesystem::create_directory(folder.path() / "com.velm.Brightmoor.json");
  const auto suites = LegacySettings::legacySuites(folder.path(), nullptr);
  ASSERT_EQ(suites.size(), 1u) << "the unreadable one is skipped";
  EXPECT_EQ(suites[0]->boolean("filter.dnsEnabled"), false);

  TemporaryDirectory empty;
  const auto none = LegacySettings::legacySuites(empty.path(), nullptr);
  ASSERT_EQ(none.size(), 2u) << "suites that were never written open empty";
  EXPECT_TRUE(none[0]->dictionary().empty());
  EXPECT_FALSE(std::filesystem::exists(empty.path() / "com.velm.Brightmoor.json")) << "reading writes nothing";
}

}  // namespace
}  // namespace hearthwall
