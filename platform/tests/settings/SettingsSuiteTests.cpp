// The app's settings suites on disk: typed values that keep their JSON type, the atomic private
// file, the store's boolean reading, and a damaged document that is kept aside rather than lost.
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform/SettingsSuite.h"
#include "platform/UserDirectories.h"
#include "testing/Files.h"
#include "testing/RecordingLogger.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

TEST(SettingsSuite, ValuesKeepTheirTypeAcrossARestartInAPrivateFile) {
  TemporaryDirectory dir;
  const auto folder = dir.path() / "config" / "Hearthwall";
  {
    auto defaults = openSettingsSuite("com.velm.Hearthwall", folder, nullptr);
    EXPECT_TRUE(defaults->dictionary().empty()) << "a suite with no document yet is empty";
    defaults->set("filter.dnsEnabled", false);
    defaults->set("filter.upstreamResolver", "9.9.9.9");
    defaults->set("filter.fallbackResolver", "149.112.112.112");
    defaults->set("map.zoom", 3);
    defaults->remove("filter.fallbackResolver");
    defaults->set("filter.cleared", nullptr);
  }
  const auto file = folder / "com.velm.Hearthwall.json";
  EXPECT_EQ(permissions(file), 0600u);
  EXPECT_EQ(permissions(folder), 0700u);

  auto reopened = openSettingsSuite("com.velm.Hearthwall", folder, nullptr);
  EXPECT_EQ(reopened->boolean("filter.dnsEnabled"), false) << "a stored false is a boolean, not text";
  EXPECT_EQ(reopened->string("filter.upstreamResolver"), "9.9.9.9");
  EXPECT_EQ(reopened->boolean("filter.upstreamResolver"), std::nullopt);
  EXPECT_EQ(reopened->string("map.zoom"), std::nullopt) << "a number is not text";
  EXPECT_FALSE(reopened->contains("filter.fallbackResolver"));
  EXPECT_TRUE(reopened->contains("filter.cleared")) << "a stored null is a key without text";
  EXPECT_EQ(reopened->string("filter.cleared"), std::nullopt);
  EXPECT_EQ(reopened->dictionary().size(), 4u);
}

TEST(SettingsSuite, TheStoresBooleanReadingOfEveryKindOfValue) {
  TemporaryDirectory dir;
  std::ofstream(dir.path() / "suite.json") << R"({"t": true, "f": false, "one": 1, "zero": 0, "half": 0.5,
    "YES": "YES", "true": "true", "tab9": "\t+009", "no": "no", "zeros": "000", "empty": "", "list": [1], "obj": {}})";
  auto defaults = openSettingsSuite("suite", dir.path(), nullptr);
  const std::pair<const char*, bool> cases[] = {
      {"t", true},      {"f", false},    {"one", true},  {"zero", false},    {"half", true},
      {"YES", true},    {"true", true},  {"tab9", true}, {"no", false},      {"zeros", false},
      {"empty", false}, {"list", false}, {"obj", false}, {"missing", false},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(defaults->boolValue(key), expected) << key;
}

TEST(SettingsSuite, ADamagedDocumentIsSetAsideAndTheSuiteStartsEmpty) {
  TemporaryDirectory dir;
  for (const char* damaged : {"{\"filter.dnsEnabled\": tru", "[1, 2]"}) {
    writeFile(dir.path() / "suite.json", damaged);
    auto log = std::make_shared<RecordingLogger>();
    auto defaults = openSettingsSuite("suite", dir.path(), log);
    EXPECT_TRUE(defaults->dictionary().empty());
    EXPECT_EQ(readFile(dir.path() / "suite.json.unreadable"), damaged) << "kept for the person to recover";
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_NE(log->lines()[0].message.find("set aside"), std::string::npos);
    defaults->set("app.onboardingCompleted", true);
    EXPECT_EQ(openSettingsSuite("suite", dir.path(), nullptr)->boolean("app.onboardingCompleted"), true);
  }
}

TEST(SettingsSuite, AFailedWriteIsLoggedAndKeepsTheValueInMemory) {
  TemporaryDirectory dir;
  writeFile(dir.path() / "blocked", "a file where the settings folder should be");
  const auto folder = dir.path() / "blocked" / "Hearthwall";
  auto log = std::make_shared<RecordingLogger>();
  auto defaults = openSettingsSuite("suite", folder, log);
  defaults->set("app.lockEnabled", true);
  EXPECT_EQ(defaults->boolean("app.lockEnabled"), true);
  ASSERT_EQ(log->lines().size(), 1u);
  EXPECT_EQ(log->lines()[0].message.rfind("Could not save settings to " + (folder / "suite.json").string() + ": ", 0),
            0u)
      << log->lines()[0].message;
}

TEST(SettingsSuite, SuiteNamesArePlainFileNamesAndTheFolderFollowsTheConfigHome) {
  TemporaryDirectory dir;
  for (const char* name : {"", "../escape", "a/b", ".hidden"}) {
    EXPECT_THROW(openSettingsSuite(name, dir.path(), nullptr), std::invalid_argument) << name;
  }
  const auto environment = [](std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
      const auto found = values.find(name);
      if (found == values.end()) return std::nullopt;
      return found->second;
    };
  };
  EXPECT_EQ(userConfigHome(environment({{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/me"}})), "/cfg");
  EXPECT_EQ(userConfigHome(environment({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/me"}})), "/home/me/.config");
  // The runtime folder has no fallback: a relative or missing one is none.
  EXPECT_EQ(userRuntimeDirectory(environment({{"XDG_RUNTIME_DIR", "/run/user/1000"}})), "/run/user/1000");
  EXPECT_EQ(userRuntimeDirectory(environment({{"XDG_RUNTIME_DIR", "run"}, {"HOME", "/home/me"}})), std::nullopt);
  EXPECT_EQ(userRuntimeDirectory(environment({{"HOME", "/home/me"}})), std::nullopt);
}

}  // namespace
}  // namespace hearthwall
