// Where the store lives and the one-time copy of an earlier name's store.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "HearthwallData/HearthwallSchema.h"
#include "HearthwallData/StoreError.h"
#include "testing/RecordingFileOperations.h"
#include "testing/RecordingLogger.h"
#include "testing/SmallFileSystem.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

namespace fs = std::filesystem;

// Checks where the store is placed and how a start copies the files of a store kept under an
// earlier name. Free helpers read a file and list a folder; the fixture writes either plain text
// files, enough to follow the copying, or real stores that can be opened afterwards. File
// operations and log lines go through recording objects, which let a test see the calls made and
// make a chosen step fail. A full start runs through makeContainer, which copies first and then
// opens, and its container must be gone before the next start on the same folder.
std::string contentsOf(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Sorted because a directory iterator gives its entries in no fixed order. It lists everything in
// the folder, so a half-copied or extra file shows up as a mismatch in the comparisons.
std::vector<std::string> filesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class LegacyStore : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the contents are in the file
  // before the next step reads it.
  void write(std::string_view name, std::string_view contents) { std::ofstream(dir.path() / name) << contents; }

  // A real store of an earlier name holding one person, closed (so fully in its database file).
  void makeEarlierStore(std::string_view name, const std::string& person) {
    makeEarlierStore(dir.path(), name, person);
  }
  // Takes the folder so that a store can also be made outside the fixture's directory, as the
  // full-disk test does. The container is local: its end closes the store, and SQLite then folds
  // the write-ahead log into the database file.
  static void makeEarlierStore(const fs::path& folder, std::string_view name, const std::string& person) {
    auto container = ModelContainer::openFile((folder / (std::string(name) + ".store")).string());
    auto& context = container->mainContext();
    context.insert(std::make_shared<Profile>(UUID::random(), person, "star", FilterLevel::light, false, false));
    context.save();
  }

  std::vector<std::string> peopleInMadeContainer() { return peopleInMadeContainer(dir.path()); }
  // Acts as one complete start: it copies if needed, opens, reads the names and closes again on
  // return. Calling it twice therefore tests two starts in a row, and a container still held
  // elsewhere on this folder would make it throw.
  std::vector<std::string> peopleInMadeContainer(const fs::path& folder) {
    auto container = HearthwallSchema::makeContainer(false, folder, files, log);
    std::vector<std::string> names;
    for (const auto& profile : container->mainContext().fetch<Profile>()) names.push_back(profile->name);
    return names;
  }

  // What a start that fails says, or "opened".
  std::string failedStart(const fs::path& folder) {
    try {
      // The returned container is dropped at once, so even a start that succeeds leaves the store
      // free. Exceptions of other types are not caught here and fail the test.
      HearthwallSchema::makeContainer(false, folder, files, log);
    } catch (const StoreError& error) {
      return error.message();
    }
    return "opened";
  }

  TemporaryDirectory dir;
  // Keeps calls as texts, such as "exists " followed by a path. A call whose text ends in one of
  // failingSuffixes fails with an input/output error.
  RecordingFileOperations files;
  RecordingLogger log;
};

TEST_F(LegacyStore, TheCurrentStoreWinsAndNothingElseIsLookedAt) {
  write("Hearthwall.store", "current");
  write("Brightmoor.store", "older name, newer file");
  EXPECT_FALSE(HearthwallSchema::migrateLegacyStore(dir.path(), files, log));
  // One existence check is the whole trace: with the current store present, the earlier names are
  // not even asked for, so an earlier store with a later file time cannot win.
  EXPECT_EQ(files.calls, std::vector<std::string>{"exists " + dir.file("Hearthwall.store")});
  EXPECT_EQ(contentsOf(dir.path() / "Hearthwall.store"), "current");
}

// Both earlier names are present, and the first one found supplies the whole set. The -shm file of
// the second is not mixed in, so no Hearthwall.store-shm appears; a database, log and index from
// different stores would not belong together.
TEST_F(LegacyStore, CopiesTheFirstEarlierNamesFilesThatExist) {
  write("Brightmoor.store", "b-db");
  write("Brightmoor.store-wal", "b-wal");
  write("Corvalis.store", "c-db");
  write("Corvalis.store-shm", "c-shm");
  EXPECT_TRUE(HearthwallSchema::migrateLegacyStore(dir.path(), files, log));
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{"Brightmoor.store", "Brightmoor.store-wal", "Corvalis.store",
                                      "Corvalis.store-shm", "Hearthwall.store", "Hearthwall.store-wal"}));
  EXPECT_EQ(contentsOf(dir.path() / "Hearthwall.store"), "b-db");
  EXPECT_EQ(contentsOf(dir.path() / "Hearthwall.store-wal"), "b-wal");
  // The earlier files are only read.
  EXPECT_EQ(contentsOf(dir.path() / "Brightmoor.store"), "b-db");
  // A second start finds the current store and copies nothing.
  EXPECT_FALSE(HearthwallSchema::migrateLegacyStore(dir.path(), files, log));

  TemporaryDirectory other;
  // With the first name absent the search goes on to the next one. Just the database file exists
  // here, and missing companions are no error.
  std::ofstream(other.path() / "Corvalis.store") << "c-db";
  EXPECT_TRUE(HearthwallSchema::migrateLegacyStore(other.path(), files, log));
  EXPECT_EQ(filesIn(other.path()), (std::vector<std::string>{"Corvalis.store", "Hearthwall.store"}));
}

// A step of the copy that fails (here with EIO) leaves no file of the current name behind, is
// logged with its reason, and is a store error in the household's words: no empty store opens
// over the household the earlier one still holds. Removing what the copy put in place may fail
// too; that is logged, and the next start removes it first.
TEST_F(LegacyStore, AFailedStepLeavesNoTargetFileBehindAndSaysWhy) {
  // Shared by the cases whose copy fails. It names the store that stays in place and gives the
  // system's text for the error.
  const std::string copyFailed =
      "Couldn't copy the household an earlier version of Hearthwall kept in "
      "Brightmoor.store into " +
      dir.path().string() + " (Input/output error). It is still there: open Hearthwall again to try once more.";
  // An empty logged means that the log is not checked for that case.
  struct Case {
    std::string failing;
    std::string message;
    std::string logged;
  };
  // The second suffix fits both copying to and removing the -shm working file, so the clean-up
  // fails too and is logged. The third fails the step that puts the database under its final name.
  // The last fails in the search, before any copying, and so has its own wording.
  const Case cases[] = {
      {"Hearthwall.store-wal.copying", copyFailed,
       "Couldn't copy the earlier store " + dir.file("Brightmoor.store") + " into " + dir.path().string() +
           ": fake failed: Input/output error"},
      {"Hearthwall.store-shm.copying", copyFailed,
       "Couldn't remove " + dir.file("Hearthwall.store-shm.copying") +
           " after a failed copy: fake failed: Input/output error"},
      {"-> " + dir.file("Hearthwall.store"), copyFailed, ""},
      {"exists " + dir.file("Brightmoor.store"),
       "Couldn't look in " + dir.path().string() +
           " for the household of an earlier version of Hearthwall (fake failed: Input/output error). Open "
           "Hearthwall again to try once more.",
       "Couldn't look for an earlier store in " + dir.path().string() + ": fake failed: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // The cases share one folder. filesIn has returned its full list before the first removal, so
    // the deletions do not disturb a running directory iteration.
    for (const auto& name : filesIn(dir.path())) fs::remove(dir.path() / name);
    write("Brightmoor.store", "b-db");
    write("Brightmoor.store-wal", "b-wal");
    write("Brightmoor.store-shm", "b-shm");
    // Replaces the list, so the failure of the case before no longer applies.
    files.failingSuffixes = {c.failing};
    try {
      HearthwallSchema::migrateLegacyStore(dir.path(), files, log);
      // Reports without leaving the loop, so the file checks and the other cases still run.
      ADD_FAILURE() << "copied";
    } catch (const StoreError& error) {
      EXPECT_EQ(error.kind(), StoreErrorKind::open);
      EXPECT_EQ(error.message(), c.message);
    }
    // The exact list rules out final names and .copying names alike, and shows that the three
    // earlier files are still there.
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"Brightmoor.store", "Brightmoor.store-shm", "Brightmoor.store-wal"}));
    EXPECT_EQ(contentsOf(dir.path() / "Brightmoor.store-wal"), "b-wal");
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.contains(c.logged)) << testing::PrintToString(log.messages());
    }
  }
}

// A copy that fails opens nothing, and the next start copies the household: the failed copy is
// never taken for a finished one.
TEST_F(LegacyStore, AfterAFailedCopyTheNextStartCopiesTheHousehold) {
  makeEarlierStore("Brightmoor", "Anna");
  files.failingSuffixes = {"-> " + dir.file("Hearthwall.store")};
  EXPECT_TRUE(failedStart(dir.path())
                  .starts_with("Couldn't copy the household an earlier version of Hearthwall kept "
                               "in Brightmoor.store into " +
                               dir.path().string()));
  // A file under the current name would make the next start skip the copy, since its existence
  // alone ends the search.
  EXPECT_FALSE(fs::exists(dir.path() / "Hearthwall.store")) << "no empty household in its place";
  EXPECT_TRUE(failedStart(dir.path()).starts_with("Couldn't copy")) << "and not at the second start either";
  files.failingSuffixes.clear();
  EXPECT_EQ(peopleInMadeContainer(), std::vector<std::string>{"Anna"});
  EXPECT_TRUE(
      log.contains("Copied the earlier store " + dir.file("Brightmoor.store") + " into " + dir.path().string()));
}

// A full disk: the copy fails, the household is told in its own words which folder's disk is full,
// nothing half-copied stays, and once space is freed the next start copies the household.
TEST_F(LegacyStore, OnAFullDiskTheCopyWaitsForSpaceAndThenTakesTheHousehold) {
  SmallFileSystem disk(2 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  const fs::path folder = disk.path() / "Hearthwall";
  fs::create_directory(folder);
  // Made before the disk is filled, since creating a store needs space itself.
  makeEarlierStore(folder, "Brightmoor", "Anna");
  disk.fill();

  const std::string full = "The disk holding " + folder.string() +
                           " is full, so the household an earlier version of Hearthwall kept in Brightmoor.store "
                           "couldn't be copied. It is still there: free some space, then open Hearthwall again.";
  EXPECT_EQ(failedStart(folder), full);
  EXPECT_TRUE(log.contains("Couldn't copy the earlier store " + (folder / "Brightmoor.store").string() + " into " +
                           folder.string() + ": write failed: No space left on device"))
      << testing::PrintToString(log.messages());
  // Goes through the three final names and their three working names, for example
  // Hearthwall.store-wal and Hearthwall.store-wal.copying.
  for (const char* left : {"", "-wal", "-shm", ".copying", "-wal.copying", "-shm.copying"}) {
    EXPECT_FALSE(fs::exists(folder / ("Hearthwall.store" + std::string(left)))) << left << " stayed behind";
  }
  EXPECT_EQ(failedStart(folder), full) << "the next start tries again, and says so again";

  disk.empty();
  EXPECT_EQ(peopleInMadeContainer(folder), std::vector<std::string>{"Anna"});
  EXPECT_EQ(peopleInMadeContainer(folder), std::vector<std::string>{"Anna"}) << "and keeps it";
}

TEST_F(LegacyStore, AStrayLogOfTheCurrentNameIsNotReplayedOverTheCopy) {
  makeEarlierStore("Brightmoor", "Anna");
  // Without a log of its own the earlier store gives the copy nothing to replace a stray one with,
  // so the stray has to be cleared as a step of its own.
  ASSERT_FALSE(fs::exists(dir.path() / "Brightmoor.store-wal"));

  // A write-ahead log full of another database's pages, left where the current store's log goes.
  const auto foreign = dir.file("Foreign.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
  // Automatic checkpoints are off, so the pages stay in the -wal file. The 20000-byte blob spans
  // several pages at SQLite's default page size of 4096 bytes.
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         "CREATE TABLE Profile (x); INSERT INTO Profile VALUES (zeroblob(20000));",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Copied while the connection is open, because closing the last one checkpoints and deletes the
  // log. SQLite checks a log against its own salts and checksums, not against the database beside
  // it, so this one would pass as valid.
  fs::copy_file(foreign + "-wal", dir.path() / "Hearthwall.store-wal");
  write("Hearthwall.store-shm", "stray index");
  sqlite3_close(db);
  fs::remove(foreign);
  // std::filesystem::remove returns false for a file that is not there, so it does not matter
  // which companions the close already took away.
  fs::remove(foreign + "-wal");
  fs::remove(foreign + "-shm");

  EXPECT_EQ(peopleInMadeContainer(), std::vector<std::string>{"Anna"});
  // And it stays the copied household once the log has been checkpointed and reopened.
  EXPECT_EQ(peopleInMadeContainer(), std::vector<std::string>{"Anna"});
}

TEST_F(LegacyStore, TheContainerOpensTheCopiedOrANewStore) {
  // An empty folder has nothing to copy, so the start makes a new, empty store and does not fail.
  EXPECT_TRUE(peopleInMadeContainer().empty());
  EXPECT_TRUE(fs::exists(dir.path() / "Hearthwall.store"));

  TemporaryDirectory parent;
  // Neither folder exists yet, so both have to be created. The inner one must end up open to its
  // owner alone, mode 0700.
  const auto nested = parent.path() / "share" / "Hearthwall";
  auto container = HearthwallSchema::makeContainer(false, nested, files, log);
  EXPECT_TRUE(fs::exists(nested / "Hearthwall.store"));
  EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(LegacyStore, ASecondStartWhileTheStoreIsHeldCopiesAndOpensNothing) {
  makeEarlierStore("Brightmoor", "Anna");
  auto first = HearthwallSchema::makeContainer(false, dir.path(), files, log);
  // This edit makes the two households differ, so the last check can tell the kept store from a
  // second copy of the earlier one.
  first->mainContext().fetch<Profile>()[0]->name = "Anna Lee";
  first->mainContext().save();
  // Forgets the calls of the first start, so whatever is recorded below comes from the refused
  // one.
  files.calls.clear();
  EXPECT_THROW(HearthwallSchema::makeContainer(false, dir.path(), files, log), StoreError);
  EXPECT_TRUE(files.calls.empty()) << "refused before the copy looks at anything";
  first.reset();
  EXPECT_EQ(peopleInMadeContainer(), std::vector<std::string>{"Anna Lee"});
}

// Uses the second earlier name, and opens the copy as a database rather than comparing bytes.
TEST_F(LegacyStore, CopiesARealEarlierHousehold) {
  makeEarlierStore("Corvalis", "Ben");
  EXPECT_EQ(peopleInMadeContainer(), std::vector<std::string>{"Ben"});
  EXPECT_TRUE(fs::exists(dir.path() / "Corvalis.store"));
}

TEST_F(LegacyStore, InMemoryTouchesNoFile) {
  write("Brightmoor.store", "b-db");
  // The folder does not exist. If the in-memory path created it, the listing below would show it
  // beside the earlier store.
  auto container = HearthwallSchema::makeContainer(true, dir.path() / "Hearthwall", files, log);
  auto& context = container->mainContext();
  context.insert(std::make_shared<Profile>(UUID::random(), "Anna", "star", FilterLevel::light, false, false));
  context.save();
  EXPECT_TRUE(files.calls.empty());
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"Brightmoor.store"});
  EXPECT_EQ(context.fetchCount<Profile>(), 1u);
}

TEST(StoreLocation, IsTheHearthwallFolderOfTheDataHome) {
  // Answers for XDG_DATA_HOME alone, so the result cannot depend on the machine's real
  // environment.
  const auto environment = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_DATA_HOME") return "/srv/me/data";
    return std::nullopt;
  };
  EXPECT_EQ(HearthwallSchema::storeDirectory(environment), fs::path("/srv/me/data/Hearthwall"));
}

}  // namespace
}  // namespace hearthwall
