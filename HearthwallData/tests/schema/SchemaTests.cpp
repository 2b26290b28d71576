// Where the store lives and the one-time copy of an earlier name's store.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "HearthwallData/HearthwallSchema.h"
#include "HearthwallData/StoreError.h"
#include "testing/RecordingFileOperations.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> filesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class LegacyStore : public ::testing::Test {
 protected:
  void write(std::string_view name, std::string_view contents) { std::ofstream(dir.path() / name) << contents; }

  // A real store of an earlier name holding one person, closed (so fully in its database file).
  void makeEarlierStore(std::string_view name, const std::string& person) {
    auto container = ModelContainer::openFile(dir.file(std::string(name) + ".store"));
    auto& context = container->mainContext();
    context.insert(std::make_shared<Profile>(UUID::random(), person, "star", FilterLevel::light, false, false));
    context.save();
  }

  std::vector<std::string> peopleInMadeContainer() {
    auto container = HearthwallSchema::makeContainer(false, dir.path(), files);
    std::vector<std::string> names;
    for (const auto& profile : container->mainContext().fetch<Profile>()) names.push_back(profile->name);
    return names;
  }

  TemporaryDirectory dir;
  RecordingFileOperations files;
};

TEST_F(LegacyStore, TheCurrentStoreWinsAndNothingElseIsLookedAt) {
  write("Hearthwall.store", "current");
  write("Brightmoor.store", "older name, newer file");
  EXPECT_FALSE(HearthwallSchema::migrateLegacyStore(dir.path(), files));
  EXPECT_EQ(files.calls, std::vector<std::string>{"exists " + dir.file("Hearthwall.store")});
  EXPECT_EQ(contentsOf(dir.path() / "Hearthwall.store"), "current");
}

TEST_F(LegacyStore, CopiesTheFirstEarlierNamesFilesThatExist) {
  write("Brightmoor.store", "b-db");
  write("Brightmoor.store-wal", "b-wal");
  write("Corvalis.store", "c-db");
  write("Corvalis.store-shm", "c-shm");
  EXPECT_TRUE(HearthwallSchema::migrateLegacyStore(dir.path(), files));
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{"Brightmoor.store", "Brightmoor.store-wal", "Corvalis.store",
                                      "Corvalis.store-shm", "Hearthwall.store", "Hearthwall.store-wal"}));
  EXPECT_EQ(contentsOf(dir.path() / "Hearthwall.store"), "b-db");
  EXPECT_EQ(contentsOf(dir.path() / "Hearthwall.store-wal"), "b-wal");
  // The earlier files are only read.
  EXPECT_EQ(contentsOf(dir.path() / "Brightmoor.store"), "b-db");
  // A second start finds the current store and copies nothing.
  EXPECT_FALSE(HearthwallSchema::migrateLegacyStore(dir.path(), files));

  TemporaryDirectory other;
  std::ofstream(other.path() / "Corvalis.store") << "c-db";
  EXPECT_TRUE(HearthwallSchema::migrateLegacyStore(other.path(), files));
  EXPECT_EQ(filesIn(other.path()), (std::vector<std::string>{"Corvalis.store", "Hearthwall.store"}));
}

TEST_F(LegacyStore, AFailedStepLeavesNoTargetFileBehind) {
  const std::vector<std::string> failingSteps{"Hearthwall.store-wal.copying", "Hearthwall.store-shm.copying",
                                              "-> " + dir.file("Hearthwall.store")};
  for (const auto& failing : failingSteps) {
    for (const auto& name : filesIn(dir.path())) fs::remove(dir.path() / name);
    write("Brightmoor.store", "b-db");
    write("Brightmoor.store-wal", "b-wal");
    write("Brightmoor.store-shm", "b-shm");
    files.failingSuffixes = {failing};
    EXPECT_FALSE(HearthwallSchema::migrateLegacyStore(dir.path(), files)) << failing;
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"Brightmoor.store", "Brightmoor.store-shm", "Brightmoor.store-wal"}))
        << failing;
    EXPECT_EQ(contentsOf(dir.path() / "Brightmoor.store-wal"), "b-wal");
  }
}

TEST_F(LegacyStore, AStrayLogOfTheCurrentNameIsNotReplayedOverTheCopy) {
  makeEarlierStore("Brightmoor", "Anna");
  ASSERT_FALSE(fs::exists(dir.path() / "Brightmoor.store-wal"));

  // A write-ahead log full of another database's pages, left where the current store's log goes.
  const auto foreign = dir.file("Foreign.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         "CREATE TABLE Profile (x); INSERT INTO Profile VALUES (zeroblob(20000));",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  fs::copy_file(foreign + "-wal", dir.path() / "Hearthwall.store-wal");
  write("Hearthwall.store-shm", "stray index");
  sqlite3_close(db);
  fs::remove(foreign);
  fs::remove(foreign + "-wal");
  fs::remove(foreign + "-shm");

  EXPECT_EQ(peopleInMadeContainer(), std::vector<std::string>{"Anna"});
  // And it stays the copied household once the log has been checkpointed and reopened.
  EXPECT_EQ(peopleInMadeContainer(), std::vector<std::string>{"Anna"});
}

TEST_F(LegacyStore, TheContainerOpensTheCopiedOrANewStore) {
  EXPECT_TRUE(peopleInMadeContainer().empty());
  EXPECT_TRUE(fs::exists(dir.path() / "Hearthwall.store"));

  TemporaryDirectory parent;
  const auto nested = parent.path() / "share" / "Hearthwall";
  auto container = HearthwallSchema::makeContainer(false, nested, files);
  EXPECT_TRUE(fs::exists(nested / "Hearthwall.store"));
  EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(LegacyStore, ASecondStartWhileTheStoreIsHeldCopiesAndOpensNothing) {
  makeEarlierStore("Brightmoor", "Anna");
  auto first = HearthwallSchema::makeContainer(false, dir.path(), files);
  first->mainContext().fetch<Profile>()[0]->name = "Anna Lee";
  first->mainContext().save();
  files.calls.clear();
  EXPECT_THROW(HearthwallSchema::makeContainer(false, dir.path(), files), StoreError);
  EXPECT_TRUE(files.calls.empty()) << "refused before the copy looks at anything";
  first.reset();
  EXPECT_EQ(peopleInMadeContainer(), std::vector<std::string>{"Anna Lee"});
}

TEST_F(LegacyStore, CopiesARealEarlierHousehold) {
  makeEarlierStore("Corvalis", "Ben");
  EXPECT_EQ(peopleInMadeContainer(), std::vector<std::string>{"Ben"});
  EXPECT_TRUE(fs::exists(dir.path() / "Corvalis.store"));
}

TEST_F(LegacyStore, InMemoryTouchesNoFile) {
  write("Brightmoor.store", "b-db");
  auto container = HearthwallSchema::makeContainer(true, dir.path() / "Hearthwall", files);
  auto& context = container->mainContext();
  context.insert(std::make_shared<Profile>(UUID::random(), "Anna", "star", FilterLevel::light, false, false));
  context.save();
  EXPECT_TRUE(files.calls.empty());
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"Brightmoor.store"});
  EXPECT_EQ(context.fetchCount<Profile>(), 1u);
}

TEST(StoreLocation, IsTheHearthwallFolderOfTheDataHome) {
  const auto environment = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_DATA_HOME") return "/srv/me/data";
    return std::nullopt;
  };
  EXPECT_EQ(HearthwallSchema::storeDirectory(environment), fs::path("/srv/me/data/Hearthwall"));
}

}  // namespace
}  // namespace hearthwall
