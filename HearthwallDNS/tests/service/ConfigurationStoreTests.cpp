#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

TEST(ConfigurationStore, DamagedFileFallsBackByFailMode) {
  struct Case {
    const char* document;
    std::optional<std::string> failMode;  // nothing: no "fail-mode" file
    bool failClosed;
  };
  const Case cases[] = {
      {"{}", "closed", true},
      {"{}", "closed\n", false},
      {"{}", " closed", false},
      {"{}", "open", false},
      {"{}", std::nullopt, false},
      {R"({"schemaVersion":2,"generatedAt":0,"dnsEnabled":true,"upstreamResolver":"1.1.1.1"})", "closed", true},
      {R"({"schemaVersion":2,"generatedAt":0,"dnsEnabled":true,"upstreamResolver":"1.1.1.1"})", "open", false},
      {"not json at all", "closed", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.document) + " / " + test.failMode.value_or("(none)"));
    StoreFixture fixture;
    writeFile(fixture.store.configurationPath(), test.document);
    if (test.failMode) writeFile(fixture.store.failModePath(), *test.failMode);

    const auto loaded = fixture.store.load();
    EXPECT_EQ(loaded, test.failClosed ? ConfigurationStore::failClosedConfiguration()
                                      : ConfigurationStore::defaultConfiguration());
    const auto lines = fixture.logger->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::error);
    EXPECT_EQ(lines[0].message.rfind("Unreadable saved configuration: ", 0), 0u) << lines[0].message;
    // The damaged file stays until the next save replaces it.
    EXPECT_TRUE(fixture.store.hasSaved());
  }
}

// A saved file that is there but cannot be read is no first start: it is logged with its path and
// reason, the status is told, and "fail-mode" decides as for a damaged file.
TEST(ConfigurationStore, UnreadableFileIsNamedAndFallsBackByFailMode) {
  struct Case {
    const char* what;
    std::optional<std::string> failMode;
    bool failClosed;
  };
  const Case cases[] = {
      {"a folder in its place", "closed", true},
      {"a folder in its place", "open", false},
      {"a folder in its place", std::nullopt, false},
      {"no read permission", "closed", true},
      {"no read permission", "open", false},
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
    if (test.failMode) writeFile(fixture.store.failModePath(), *test.failMode);

    const auto loaded = fixture.store.loadSaved();
    EXPECT_EQ(loaded.configuration, test.failClosed ? ConfigurationStore::failClosedConfiguration()
                                                    : ConfigurationStore::defaultConfiguration());
    EXPECT_EQ(loaded.problem, "The saved configuration " + path.string() + " can't be read (" + reason + "); " +
                                  (test.failClosed ? "every lookup is blocked" : "every name is allowed") +
                                  " until the app sends its configuration again.");
    EXPECT_EQ(fixture.logger->messages(),
              std::vector<std::string>{"Unreadable saved configuration: " + path.string() + ": " + reason});
  }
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

TEST(ConfigurationStore, SavingIntoAMissingDirectoryFails) {
  TemporaryDirectory directory;
  ConfigurationStore store(directory.path() / "absent", std::make_shared<RecordingLogger>());
  EXPECT_THROW(store.save(testsupport::configuration()), std::system_error);
  EXPECT_FALSE(store.hasSaved());
}

}  // namespace
}  // namespace hearthwall
