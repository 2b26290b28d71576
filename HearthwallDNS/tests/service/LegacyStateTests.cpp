/*
 * Checks how adoptLegacyState fills a service's own state directory from the earlier directories
 * it is given, in order. Each test lays out real files, links or folders under a temporary root,
 * makes the call, then compares its result with what is on disk. Whether a directory exists
 * decides the outcome, so the set-up must come before the call, and a fixture that has adopted
 * once cannot adopt again. The later tests also collect what the two callbacks report: entries
 * left out, and failures with a reason.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDNS/FilterService.h"
#include "HearthwallDNS/LegacyState.h"
#include "platform/Files.h"
#include "ServiceHarness.h"

namespace hearthwall {
namespace {

namespace fs = std::filesystem;

// Only the root is made here. The three paths under it stay absent until a test creates them,
// because absence is itself a case. The root must stay the first member, since the others are
// initialised from it.
struct LegacyFixture {
  TemporaryDirectory root;
  fs::path state = root.path() / "hearthwall";
  fs::path first = root.path() / "brightmoor";
  fs::path second = root.path() / "corvalis";

  bool adopt() { return adoptLegacyState(state, {first, second}); }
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
  // The target is never created, so a check that follows links would call this path absent.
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
  // Only the second directory is made, so the search has to pass over a missing first one.
  fs::create_directories(fixture.second / "blocklists");
  writeFile(fixture.second / "filter-configuration.json", "{\"a\":1}");
  writeFile(fixture.second / "blocklists" / "adult.txt", "x.example");
  // Set explicitly so that the mode checked below does not depend on the umask.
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
  // A fresh fixture is needed: the one above now has its own directory, which alone would stop a
  // copy.
  fs::create_directories(both.first);
  fs::create_directories(both.second);
  writeFile(both.first / "fail-mode", "closed");
  writeFile(both.second / "fail-mode", "open");
  EXPECT_TRUE(both.adopt());
  EXPECT_EQ(readFile(both.state / "fail-mode"), "closed");
}

TEST(LegacyState, OnlyFoldersAndRegularFilesComeOverAndWhatIsLeftOutIsTold) {
  LegacyFixture fixture;
  const fs::path secret = fixture.root.path() / "outside" / "shadow";
  fs::create_directories(secret.parent_path());
  writeFile(secret, "root:secret");
  fs::create_directories(fixture.first / "blocklists");
  writeFile(fixture.first / "blocklists" / "adult.txt", "x.example");
  fs::create_symlink(secret, fixture.first / "querylog.sqlite");
  fs::create_symlink(secret.parent_path(), fixture.first / "lists");
  // Opening a pipe for reading normally blocks until a writer comes, so a copy that tried to read
  // this one would hang.
  ASSERT_EQ(::mkfifo((fixture.first / "pipe").c_str(), 0600), 0);

  std::vector<std::string> skipped;
  EXPECT_TRUE(
      adoptLegacyState(fixture.state, {fixture.first}, [&](const std::string& path) { skipped.push_back(path); }));
  EXPECT_EQ(readFile(fixture.state / "blocklists" / "adult.txt"), "x.example");
  // Neither the links nor what they lead to, nor the pipe, came over.
  for (const char* name : {"querylog.sqlite", "lists", "pipe"}) {
    // The status of the entry itself is asked for, so even a copied link with no target would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fixture.state / name))) << name;
  }
  // Directory iteration has no fixed order, so the paths are sorted to match the expected list.
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{(fixture.first / "lists").string(), (fixture.first / "pipe").string(),
                                               (fixture.first / "querylog.sqlite").string()}));
}

TEST(LegacyState, AnEarlierDirectoryThatIsALinkIsNotAdopted) {
  LegacyFixture fixture;
  const fs::path elsewhere = fixture.root.path() / "elsewhere";
  fs::create_directories(elsewhere);
  writeFile(elsewhere / "fail-mode", "open");
  fs::create_symlink(elsewhere, fixture.first);
  // A real folder stands next in line, yet the refused link must end the search: nothing is
  // adopted from here either.
  fs::create_directories(fixture.second);

  std::vector<std::string> failures;
  EXPECT_FALSE(adoptLegacyState(
      fixture.state, {fixture.first, fixture.second}, {},
      [&](const std::string& path, const std::string& reason) { failures.push_back(path + ": " + reason); }));
  EXPECT_FALSE(fs::exists(fs::symlink_status(fixture.state)));
  EXPECT_EQ(failures, (std::vector<std::string>{fixture.first.string() + ": not a folder"}));
}

TEST(LegacyState, FailedCopyIsRemovedAndLaterDirectoriesAreNotTried) {
  LegacyFixture fixture;
  fs::create_directories(fixture.second);
  writeFile(fixture.second / "fail-mode", "open");

  fs::create_directories(fixture.first);
  writeFile(fixture.first / "fail-mode", "closed");
  // Nested deeper than a copy goes: it fails partway, with the first files copied already.
  fs::path deep = fixture.first / "blocklists";
  // Runs maxCopyDepth + 2 times: a limit of 3 would give five nested folders.
  for (int level = 0; level <= maxCopyDepth + 1; ++level) deep /= "d";
  fs::create_directories(deep);
  writeFile(deep / "list.txt", "x.example");

  // The failure is told, with the folder that could not come over: the own folder made after it
  // means no later start tries again.
  std::vector<std::string> failures;
  EXPECT_FALSE(adoptLegacyState(
      fixture.state, {fixture.first, fixture.second}, {},
      [&](const std::string& path, const std::string& reason) { failures.push_back(path + ": " + reason); }));
  EXPECT_FALSE(fs::exists(fixture.state));
  EXPECT_EQ(readFile(fixture.first / "fail-mode"), "closed");
  ASSERT_EQ(failures.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The 2 below is the length of the separator.
  EXPECT_EQ(failures[0].rfind(fixture.first.string() + ": ", 0), 0u) << failures[0];
  EXPECT_GT(failures[0].size(), fixture.first.string().size() + 2) << "no reason given";
}

}  // namespace
}  // namespace hearthwall
