#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "HearthwallDNS/FilterService.h"
#include "ServiceHarness.h"

namespace hearthwall {
namespace {

namespace fs = std::filesystem;

struct LegacyFixture {
  TemporaryDirectory root;
  fs::path state = root.path() / "hearthwall";
  fs::path first = root.path() / "brightmoor";
  fs::path second = root.path() / "corvalis";

  bool adopt() { return FilterService::adoptLegacyState(state, {first, second}); }
};

TEST(LegacyState, OwnDirectoryPresentCopiesNothingEvenWhenEmpty) {
  LegacyFixture fixture;
  fs::create_directories(fixture.state);
  fs::create_directories(fixture.first);
  writeFile(fixture.first / "fail-mode", "open");
  EXPECT_FALSE(fixture.adopt());
  EXPECT_TRUE(fs::is_empty(fixture.state));

  // A dangling link at the own path also counts as present.
  fs::remove(fixture.state);
  fs::create_symlink(fixture.root.path() / "nowhere", fixture.state);
  EXPECT_FALSE(fixture.adopt());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(fixture.state)));
}

TEST(LegacyState, NoEarlierDirectoryCopiesNothing) {
  LegacyFixture fixture;
  EXPECT_FALSE(fixture.adopt());
  EXPECT_FALSE(fs::exists(fixture.state));
}

TEST(LegacyState, CopiesTheFirstEarlierDirectoryThatExistsWithEverythingInIt) {
  LegacyFixture fixture;
  fs::create_directories(fixture.second / "blocklists");
  writeFile(fixture.second / "filter-configuration.json", "{\"a\":1}");
  writeFile(fixture.second / "blocklists" / "adult.txt", "x.example");
  fs::permissions(fixture.second / "filter-configuration.json", fs::perms(0600));

  EXPECT_TRUE(fixture.adopt());
  EXPECT_EQ(readFile(fixture.state / "filter-configuration.json"), "{\"a\":1}");
  EXPECT_EQ(readFile(fixture.state / "blocklists" / "adult.txt"), "x.example");
  EXPECT_EQ(permissions(fixture.state / "filter-configuration.json"), 0600u);
  EXPECT_EQ(permissions(fixture.state), 0700u);
  // The earlier directory is left as it was.
  EXPECT_EQ(readFile(fixture.second / "filter-configuration.json"), "{\"a\":1}");

  // Both present: the first wins.
  LegacyFixture both;
  fs::create_directories(both.first);
  fs::create_directories(both.second);
  writeFile(both.first / "fail-mode", "closed");
  writeFile(both.second / "fail-mode", "open");
  EXPECT_TRUE(both.adopt());
  EXPECT_EQ(readFile(both.state / "fail-mode"), "closed");
}

TEST(LegacyState, LinksAreCopiedAsLinksNeverFollowed) {
  LegacyFixture fixture;
  const fs::path secret = fixture.root.path() / "outside" / "shadow";
  fs::create_directories(secret.parent_path());
  writeFile(secret, "root:secret");
  fs::create_directories(fixture.first);
  fs::create_symlink(secret, fixture.first / "querylog.sqlite");
  fs::create_symlink(secret.parent_path(), fixture.first / "blocklists");

  EXPECT_TRUE(fixture.adopt());
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(fixture.state / "querylog.sqlite")));
  EXPECT_EQ(fs::read_symlink(fixture.state / "querylog.sqlite"), secret);
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(fixture.state / "blocklists")));
  // Nothing from outside was pulled in as a copy.
  std::size_t regularFiles = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fixture.state)) {
    if (!entry.is_symlink() && entry.is_regular_file()) ++regularFiles;
  }
  EXPECT_EQ(regularFiles, 0u);
}

TEST(LegacyState, AnEarlierDirectoryThatIsALinkIsNotAdopted) {
  LegacyFixture fixture;
  const fs::path elsewhere = fixture.root.path() / "elsewhere";
  fs::create_directories(elsewhere);
  writeFile(elsewhere / "fail-mode", "open");
  fs::create_symlink(elsewhere, fixture.first);
  fs::create_directories(fixture.second);

  EXPECT_FALSE(fixture.adopt());
  EXPECT_FALSE(fs::exists(fs::symlink_status(fixture.state)));
}

TEST(LegacyState, FailedCopyIsRemovedAndLaterDirectoriesAreNotTried) {
  TemporaryDirectory root;
  // The own path is longer than the earlier one by a full name, so a deep file whose path fits
  // below the old directory cannot be created below the new one.
  const fs::path first = root.path() / "brightmoor";
  const fs::path second = root.path() / "corvalis";
  const fs::path state = root.path() / std::string(250, 'h') / "hearthwall";
  fs::create_directories(second);
  writeFile(second / "fail-mode", "open");

  fs::create_directories(first);
  writeFile(first / "fail-mode", "closed");
  fs::path deep = first;
  const std::size_t limit = 4000;
  while (deep.string().size() + 250 < limit) deep /= std::string(240, 'd');
  fs::create_directories(deep);
  writeFile(deep / "list.txt", "x.example");
  ASSERT_GT((state / fs::relative(deep / "list.txt", first)).string().size(), 4096u);

  EXPECT_FALSE(FilterService::adoptLegacyState(state, {first, second}));
  EXPECT_FALSE(fs::exists(state));
  EXPECT_EQ(readFile(first / "fail-mode"), "closed");
}

}  // namespace
}  // namespace hearthwall
