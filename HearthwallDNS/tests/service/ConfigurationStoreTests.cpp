#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "HearthwallDNS/ConfigurationStore.h"
#include "ServiceHarness.h"
#include "base/Json.h"
#include "testing/RecordingLogger.h"

namespace hearthwall {
namespace {

struct StoreFixture {
  TemporaryDirectory directory;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  ConfigurationStore store{directory.path(), logger};
};

TEST(ConfigurationStore, BuiltInDefaults) {
  const auto standard = ConfigurationStore::defaultConfiguration();
  EXPECT_EQ(standard.schemaVersion, 1);
  EXPECT_EQ(standard.generatedAt, Moment::distantPast());
  EXPECT_TRUE(standard.dnsEnabled);
  EXPECT_EQ(standard.upstreamResolver, "1.1.1.1");
  EXPECT_EQ(standard.defaultPolicy, FilterConfiguration::Policy{});
  EXPECT_TRUE(standard.profiles.empty());
  EXPECT_TRUE(standard.devices.empty());
  EXPECT_TRUE(standard.blocklistSources.empty());
  EXPECT_FALSE(standard.fallbackResolver);
  EXPECT_EQ(standard.failMode, FailMode::closed);
  EXPECT_TRUE(standard.preventSleep);
  EXPECT_FALSE(standard.timeZone);
  EXPECT_NO_THROW(standard.validate());

  auto closed = ConfigurationStore::failClosedConfiguration();
  EXPECT_TRUE(closed.defaultPolicy.allowListMode);
  closed.defaultPolicy.allowListMode = false;
  EXPECT_EQ(closed, standard);
}

TEST(ConfigurationStore, MissingFileGivesTheDefaultWithoutALogLine) {
  StoreFixture fixture;
  EXPECT_FALSE(fixture.store.hasSaved());
  EXPECT_EQ(fixture.store.load(), ConfigurationStore::defaultConfiguration());
  EXPECT_TRUE(fixture.logger->lines().empty());
}

TEST(ConfigurationStore, SavedConfigurationRoundTrips) {
  StoreFixture fixture;
  auto configuration = testsupport::configuration("9.9.9.9", {"blocked.example"});
  configuration.fallbackResolver = "1.0.0.1";
  fixture.store.save(configuration);
  EXPECT_TRUE(fixture.store.hasSaved());
  EXPECT_EQ(fixture.store.load(), configuration);
  EXPECT_EQ(readFile(fixture.store.configurationPath()), encodeDocument(configuration));
}

// What the status says when the saved file cannot be served: the file, a plain reason, where it
// went and what is served until the app sends its configuration again.
std::string problemText(const ConfigurationStore& store, const std::string& reason, bool failClosed) {
  return "The saved configuration " + store.configurationPath().string() + " " + reason + "; it was set aside as " +
         store.setAsidePath().string() + ". " + (failClosed ? "Every lookup is blocked" : "Every name is allowed") +
         " until you send the configuration again from the app.";
}

// A document the reader refuses as a sent one would be: a window of 3.9 million days (which an
// older daemon saved).
std::string documentWithManyDays() {
  std::string document = encodeDocument(testsupport::configuration());
  const std::string policy = "\"defaultPolicy\":{";
  std::string days = "\"schedules\":[{\"days\":[";
  for (int i = 0; i < 3'900'000; ++i) days += std::to_string(i % 7 + 1) + ",";
  days += "1],\"startMinutes\":0,\"endMinutes\":60,\"action\":\"block\",\"name\":\"w\"}],";
  document.insert(document.find(policy) + policy.size(), days);
  return document;
}

TEST(ConfigurationStore, DamagedFileIsSetAsideAndTheFailModeServed) {
  struct Case {
    std::string document;
    std::optional<std::string> failMode;  // nothing: no "fail-mode" file
    bool failClosed;
    std::string reason;
  };
  const std::string version2 = R"({"schemaVersion":2,"generatedAt":0,"dnsEnabled":true,"upstreamResolver":"1.1.1.1",)"
                               R"("defaultPolicy":{"blockedDomains":[],"allowedDomains":[],"blockedCategories":[],)"
                               R"("allowListMode":false},"profiles":{},"devices":[]})";
  const Case cases[] = {
      {"{}", "closed", true, "is damaged"},
      {"{}", "closed\n", false, "is damaged"},
      {"{}", " closed", false, "is damaged"},
      {"{}", "open", false, "is damaged"},
      {"{}", std::nullopt, false, "is damaged"},
      {version2, "closed", true, "isn't accepted (Unsupported filter configuration version 2.)"},
      {version2, "open", false, "isn't accepted (Unsupported filter configuration version 2.)"},
      {"not json at all", "closed", true, "is damaged"},
      {documentWithManyDays(), "closed", true, "is damaged"},
      {std::string(ConfigurationStore::maxSavedBytes + 1, ' '), "closed", true,
       "is larger than any configuration the app sends"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.document.substr(0, 60) + " / " + test.failMode.value_or("(none)"));
    StoreFixture fixture;
    writeFile(fixture.store.configurationPath(), test.document);
    if (test.failMode) writeFile(fixture.store.failModePath(), *test.failMode);

    const auto loaded = fixture.store.loadSaved();
    EXPECT_EQ(loaded.configuration, test.failClosed ? ConfigurationStore::failClosedConfiguration()
                                                    : ConfigurationStore::defaultConfiguration());
    EXPECT_EQ(loaded.problem, problemText(fixture.store, test.reason, test.failClosed));
    // The reader's detail is logged, never shown.
    EXPECT_EQ(loaded.problem->find("json.exception"), std::string::npos);
    const auto lines = fixture.logger->lines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::error);
    EXPECT_EQ(lines[0].message.rfind("Unreadable saved configuration: ", 0), 0u) << lines[0].message;
    // Set aside whole: no start reads it again, and the next save takes its place.
    EXPECT_FALSE(fixture.store.hasSaved());
    EXPECT_EQ(readFile(fixture.store.setAsidePath()).value_or("").size(), test.document.size());
  }
}

// A saved file that is there but cannot be read is no first start: it is logged with its path and
// reason, the status is told, and "fail-mode" decides as for a damaged file; a fail mode that is
// there but cannot be read either counts as closed, and is named.
TEST(ConfigurationStore, UnreadableFilesAreNamedAndFallBackByFailMode) {
  struct Case {
    const char* what;
    std::optional<std::string> failMode;  // "(folder)": a folder in its place
    bool failClosed;
  };
  const Case cases[] = {
      {"a folder in its place", "closed", true},      {"a folder in its place", "open", false},
      {"a folder in its place", std::nullopt, false}, {"a folder in its place", "(folder)", true},
      {"no read permission", "closed", true},         {"no read permission", "open", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.what) + " / " + test.failMode.value_or("(none)"));
    StoreFixture fixture;
    const auto path = fixture.store.configurationPath();
    std::string reason;
    if (std::string_view(test.what) == "no read permission") {
      // Root reads whatever the permissions say.
      if (::geteuid() == 0) continue;
      writeFile(path, encodeDocument(testsupport::configuration()));
      std::filesystem::permissions(path, std::filesystem::perms::none);
      reason = "Permission denied";
    } else {
      std::filesystem::create_directory(path);
      reason = "Is a directory";
    }
    if (test.failMode == "(folder)") {
      std::filesystem::create_directory(fixture.store.failModePath());
    } else if (test.failMode) {
      writeFile(fixture.store.failModePath(), *test.failMode);
    }

    const auto loaded = fixture.store.loadSaved();
    EXPECT_EQ(loaded.configuration, test.failClosed ? ConfigurationStore::failClosedConfiguration()
                                                    : ConfigurationStore::defaultConfiguration());
    std::string plain = reason;
    plain[0] = static_cast<char>(plain[0] - 'A' + 'a');
    if (test.failMode == "(folder)") {
      EXPECT_EQ(loaded.problem, "The saved configuration " + path.string() + " can't be read: " + plain +
                                    "; it was set aside as " + fixture.store.setAsidePath().string() +
                                    ". Its fail mode " + fixture.store.failModePath().string() +
                                    " can't be read either (is a directory), so every lookup is blocked until you "
                                    "send the configuration again from the app.");
    } else {
      EXPECT_EQ(loaded.problem, problemText(fixture.store, "can't be read: " + plain, test.failClosed));
    }
    EXPECT_EQ(fixture.logger->messages().at(0), "Unreadable saved configuration: " + path.string() + ": " + reason);
  }
}

// The last guard: a saved document that takes the daemon down while it is loaded is tried twice,
// then set aside unread, and the fail mode is served.
TEST(ConfigurationStore, ADocumentTwoStartsDiedLoadingIsSetAsideUnread) {
  StoreFixture fixture;
  const auto configuration = testsupport::configuration("9.9.9.9", {"blocked.example"});
  fixture.store.save(configuration);
  writeFile(fixture.store.failModePath(), "closed");

  // Two starts that never finish.
  EXPECT_EQ(fixture.store.loadSaved().configuration, configuration);
  EXPECT_EQ(readFile(fixture.store.loadingMarkerPath()), "1");
  EXPECT_EQ(fixture.store.loadSaved().configuration, configuration);
  EXPECT_EQ(readFile(fixture.store.loadingMarkerPath()), "2");

  const auto third = fixture.store.loadSaved();
  EXPECT_EQ(third.configuration, ConfigurationStore::failClosedConfiguration());
  EXPECT_EQ(third.problem, problemText(fixture.store, "stopped the daemon 2 times in a row while it was loaded", true));
  EXPECT_FALSE(fixture.store.hasSaved());
  fixture.store.finishLoading();
  EXPECT_FALSE(std::filesystem::exists(fixture.store.loadingMarkerPath()));

  // A start that finishes clears the count: the next one reads its document again.
  fixture.store.save(configuration);
  EXPECT_EQ(fixture.store.loadSaved().configuration, configuration);
  fixture.store.finishLoading();
  EXPECT_EQ(fixture.store.loadSaved().configuration, configuration);
  EXPECT_EQ(readFile(fixture.store.loadingMarkerPath()), "1");
}

// A save that died leaves its temporary file: the next start removes those of the atomic writer
// (the name, ".tmp-" and a number), in the state folder and its list cache, and nothing else.
TEST(ConfigurationStore, LeftoverTemporariesAreRemoved) {
  StoreFixture fixture;
  const auto state = fixture.directory.path();
  std::filesystem::create_directory(state / "blocklists");
  const std::vector<std::string> leftovers{"filter-configuration.json.tmp-123", "fail-mode.tmp-4294967295",
                                           "blocklists/adult.txt.tmp-7"};
  for (const auto& name : leftovers) writeFile(state / name, "half");
  const std::vector<std::string> kept{"notes.tmp-x", "fail-mode.tmp-", ".tmp-12", "list.tmp-12345678901",
                                      "blocklists/adult.txt"};
  for (const auto& name : kept) writeFile(state / name, "mine");
  std::filesystem::create_directory(state / "folder.tmp-1");
  std::filesystem::create_symlink(state / "notes.tmp-x", state / "link.tmp-2");

  auto removed = fixture.store.removeLeftovers();
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected;
  for (const auto& name : leftovers) expected.push_back((state / name).string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(state / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(state / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(state / "folder.tmp-1"));
  EXPECT_TRUE(std::filesystem::is_symlink(state / "link.tmp-2"));
}

TEST(ConfigurationStore, SavingWritesOwnerOnlyFilesAndTheBareFailMode) {
  StoreFixture fixture;
  // An older file with wider permissions is replaced, not reused.
  writeFile(fixture.store.configurationPath(), "{}");
  std::filesystem::permissions(fixture.store.configurationPath(), std::filesystem::perms(0644));

  auto configuration = testsupport::configuration();
  configuration.failMode = FailMode::open;
  fixture.store.save(configuration);
  EXPECT_EQ(permissions(fixture.store.configurationPath()), 0600u);
  EXPECT_EQ(readFile(fixture.store.failModePath()), "open");

  configuration.failMode = FailMode::closed;
  fixture.store.save(configuration);
  EXPECT_EQ(readFile(fixture.store.failModePath()), "closed");
  EXPECT_EQ(permissions(fixture.store.configurationPath()), 0600u);
  // No temporary file is left beside them.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(fixture.directory.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

// The document and its fail mode are saved as a pair: when either cannot take its place, the save
// is refused in plain words and both stay as they were.
TEST(ConfigurationStore, ARefusedSaveLeavesThePairUnchanged) {
  // The file a folder stands in place of: the fail mode's takes its place first, the document's
  // second (the new fail mode must then be taken back).
  for (const std::string blockedName : {"fail-mode", "filter-configuration.json"}) {
    SCOPED_TRACE(blockedName);
    StoreFixture fixture;
    auto before = testsupport::configuration("9.9.9.9", {"old.example"});
    before.failMode = FailMode::closed;
    fixture.store.save(before);
    const auto savedBytes = readFile(fixture.store.configurationPath());
    const auto blocked = fixture.directory.path() / blockedName;
    std::filesystem::remove(blocked);
    std::filesystem::create_directory(blocked);

    auto refused = testsupport::configuration("9.9.9.9", {"new.example"});
    refused.failMode = FailMode::open;
    try {
      fixture.store.save(refused);
      ADD_FAILURE() << "the save went through";
    } catch (const ConfigurationSaveError& error) {
      EXPECT_EQ(error.code(), std::errc::is_a_directory);
      EXPECT_EQ(std::string(error.what()), "The configuration couldn't be saved: " + blocked.string() +
                                               " is a folder, not a file. The rules in force stay as they were.");
    }
    if (blockedName == "fail-mode") {
      EXPECT_EQ(readFile(fixture.store.configurationPath()), savedBytes);
    } else {
      EXPECT_EQ(readFile(fixture.store.failModePath()), "closed");
    }
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    // No temporary is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(fixture.directory.path())) ++entries;
    EXPECT_EQ(entries, 2u);
  }
}

TEST(ConfigurationStore, SavingIntoAMissingDirectoryFails) {
  TemporaryDirectory directory;
  ConfigurationStore store(directory.path() / "absent", std::make_shared<RecordingLogger>());
  EXPECT_THROW(store.save(testsupport::configuration()), std::system_error);
  EXPECT_FALSE(store.hasSaved());
}

}  // namespace
}  // namespace hearthwall
