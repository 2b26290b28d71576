// The query log's bounds on a real file: freed pages handed back, the row and byte budgets, the
// free-space margin and a full file system.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDNS/QueryLogTrimPolicy.h"
#include "querylog/QueryLogStoreFixture.h"
#include "testing/SmallFileSystem.h"

namespace hearthwall {
namespace {

TEST_F(QueryLogStoreTest, NewFilesGiveFreedPagesBack) {
  auto store = open();
  EXPECT_EQ(RawDatabase(path).column("PRAGMA auto_vacuum"), std::vector<std::string>{"2"});
}

// Past the row budget the oldest rows go, a tenth of the budget more than the excess, and the file
// shrinks with them; a file found over its budget at opening is trimmed right away.
TEST_F(QueryLogStoreTest, TheRowBudgetKeepsTheNewestRowsAndTheFileShrinks) {
  const auto name = [](int i) { return "n" + std::to_string(i) + "." + std::string(100, 'x') + ".example"; };
  {
    auto store = open();
    for (int i = 0; i < 3000; ++i) store->append(entry(i - 3000.0, name(i)));
    store->flushNow();
    EXPECT_EQ(store->rowCount(), 3000);
  }
  const auto fullSize = fileBytes();

  auto bounded = options();
  bounded.maxRows = 1000;
  auto store = QueryLogStore::openDatabase(path, bounded);
  EXPECT_EQ(store->rowCount(), 900);
  EXPECT_LT(fileBytes(), fullSize / 2) << "the pages of the removed rows went back to the file system";
  // The newest 900 stayed.
  RawDatabase raw(path);
  EXPECT_EQ(raw.column("SELECT domain FROM query_log ORDER BY ts LIMIT 1"), std::vector<std::string>{name(2100)});

  // Appends past the budget trim again, oldest first.
  for (int i = 3000; i < 3200; ++i) store->append(entry(i - 3000.0, name(i)));
  store->flushNow();
  EXPECT_EQ(store->rowCount(), 1100 - 200);
  EXPECT_EQ(raw.column("SELECT domain FROM query_log ORDER BY ts LIMIT 1"), std::vector<std::string>{name(2300)});
  EXPECT_EQ(store->page(request(1)).front().domain, name(3199));
}

// Rows of one moment are trimmed in the order they were written, and exactly as many as the budget
// asks: none of the moment's newer rows goes uncounted with them.
TEST_F(QueryLogStoreTest, RowsOfOneMomentAreTrimmedInTheOrderWritten) {
  auto bounded = options();
  bounded.maxRows = 100;
  auto store = QueryLogStore::openDatabase(path, bounded);
  for (int i = 0; i < 150; ++i) store->append(entry(-5, "same-moment-" + std::to_string(i) + ".example"));
  store->flushNow();
  EXPECT_EQ(store->rowCount(), 90);
  const auto stats = store->stats(request(1000));
  EXPECT_EQ(stats.total, 90);
  // The first 60 written went (rowids count from 1 in a new file).
  RawDatabase raw(path);
  EXPECT_EQ(raw.column("SELECT COUNT(*) || ' ' || MIN(rowid) || ' ' || MAX(rowid) FROM query_log"),
            std::vector<std::string>{"90 61 150"});
  const auto names = raw.keptNames();
  EXPECT_EQ(names.size(), 90u);
  EXPECT_EQ(names.begin()->first, "same-moment-100.example");
  EXPECT_TRUE(std::all_of(names.begin(), names.end(), [](const auto& name) { return name.second == 1; }));
}

TEST_F(QueryLogStoreTest, TheByteBudgetBoundsTheFile) {
  auto bounded = options();
  bounded.maxBytes = 256 * 1024;
  auto store = QueryLogStore::openDatabase(path, bounded);
  for (int batch = 0; batch < 20; ++batch) {
    for (int i = 0; i < 200; ++i)
      store->append(entry(batch * 200 + i, "b" + std::to_string(batch * 200 + i) + std::string(150, 'y')));
    store->flushNow();
  }
  const auto rows = store->rowCount();
  EXPECT_GT(rows, 200);
  EXPECT_LT(rows, 4000);
  // One batch's worth over the budget at most, between two checks.
  EXPECT_LT(fileBytes(), 256u * 1024 + 200 * 400);
  EXPECT_EQ(store->page(request(1)).front().domain, "b3999" + std::string(150, 'y'));
}

// The log leaves its file system a margin free: it trims its oldest rows to stay above it, and when
// the disk is full of other things it pauses, counting what it drops, until space returns.
TEST_F(QueryLogStoreTest, TheFreeSpaceMarginTrimsOldRowsAndAFullDiskPausesTheLog) {
  // A 4 MB file system (a 200 kB margin) of which others use `otherUse`.
  constexpr std::uint64_t capacity = 4 * 1024 * 1024;
  std::atomic<std::uint64_t> otherUse{2 * 1024 * 1024};
  std::atomic<std::uint64_t> leastAvailable{capacity};
  auto bounded = options();
  bounded.space = [&] {
    const std::uint64_t used = otherUse + fileBytes();
    const std::uint64_t available = used >= capacity ? 0 : capacity - used;
    return FileSystemSpace{capacity, available};
  };
  auto store = QueryLogStore::openDatabase(path, bounded);
  EXPECT_EQ(QueryLogTrimPolicy::freeSpaceMargin(capacity), capacity / 20);
  const auto check = [&] {
    const auto room = bounded.space();
    leastAvailable = std::min<std::uint64_t>(leastAvailable, room.availableBytes);
  };
  int next = 0;
  for (int batch = 0; batch < 60; ++batch) {
    for (int i = 0; i < 100; ++i, ++next)
      store->append(entry(next, "m" + std::to_string(next) + std::string(200, 'z')));
    store->flushNow();
    check();
  }
  EXPECT_FALSE(store->pausedForSpace());
  EXPECT_GE(leastAvailable.load(), QueryLogTrimPolicy::freeSpaceMargin(capacity));
  EXPECT_LT(store->rowCount(), 6000) << "old rows made room";
  EXPECT_EQ(store->page(request(1)).front().domain, "m5999" + std::string(200, 'z'));

  // Others fill the disk: the log gives back all it can, then drops what comes.
  otherUse = capacity - 100 * 1024;
  const auto droppedBefore = store->droppedEntries();
  for (int i = 0; i < 50; ++i) store->append(entry(next++, "full.example"));
  store->flushNow();
  EXPECT_TRUE(store->pausedForSpace());
  EXPECT_EQ(store->rowCount(), 0);
  EXPECT_EQ(store->droppedEntries() - droppedBefore, 50u);

  // Space returns: the next batch is written.
  otherUse = 1024 * 1024;
  store->append(entry(next++, "back.example"));
  store->flushNow();
  EXPECT_FALSE(store->pausedForSpace());
  EXPECT_EQ(domains(store->page(request())), std::vector<std::string>{"back.example"});
}

// A disk full of other things at start, under an older file that keeps the pages of deleted rows
// to itself: deleting rows would give nothing back, so none go and the log says it is paused. It
// looks at the room on its own while paused and resumes once space is back, with nothing logged.
TEST_F(QueryLogStoreTest, ATrimThatCouldFreeNothingDeletesNothingAndTheLogResumesByItself) {
  {
    RawDatabase raw(path);
    raw.exec("PRAGMA auto_vacuum = NONE");
    raw.exec(
        "CREATE TABLE query_log (ts REAL NOT NULL, device_id TEXT, client_ip TEXT NOT NULL, "
        "domain TEXT NOT NULL, result TEXT NOT NULL, rule_id TEXT, category TEXT);");
    raw.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO query_log SELECT " +
        std::to_string(now().adding(-60).unixSeconds()) +
        ", NULL, '192.168.1.20', 'old' || i || '.example', 'blocked', NULL, NULL FROM n");
  }
  constexpr std::uint64_t capacity = 64 * 1024 * 1024;
  std::atomic<std::uint64_t> available{1024};
  auto watched = options();
  watched.space = [&] { return FileSystemSpace{capacity, available.load()}; };
  watched.roomCheckInterval = std::chrono::milliseconds(50);
  auto store = QueryLogStore::openDatabase(path, watched);
  EXPECT_EQ(store->rowCount(), 3000);
  EXPECT_TRUE(store->pausedForSpace());

  available = capacity / 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (store->pausedForSpace() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(store->pausedForSpace());
  EXPECT_EQ(store->rowCount(), 3000);
}

// A write that meets a full file system (a real one: a small tmpfs filled to the brim) loses its
// batch and pauses the log; once the filler is gone, writing resumes by itself.
TEST_F(QueryLogStoreTest, AWriteOnAFullFileSystemPausesAndResumes) {
  SmallFileSystem disk(2 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  path = (disk.path() / "querylog.sqlite").string();
  auto tolerant = options();
  // Blind to the margin, so the write itself meets the full disk.
  tolerant.space = [] { return FileSystemSpace{1ull << 40, 1ull << 39}; };
  auto store = QueryLogStore::openDatabase(path, tolerant);
  store->append(entry(0, "before.example"));
  store->flushNow();
  ASSERT_GT(disk.fill(), 0u);
  for (int i = 0; i < 2000; ++i) store->append(entry(1, "lost" + std::to_string(i) + std::string(100, 'q')));
  store->flushNow();
  EXPECT_TRUE(store->pausedForSpace());
  EXPECT_EQ(store->droppedEntries(), 2000u);

  disk.empty();
  store->append(entry(2, "after.example"));
  store->flushNow();
  EXPECT_FALSE(store->pausedForSpace());
  EXPECT_EQ(domains(store->page(request())), (std::vector<std::string>{"after.example", "before.example"}));
}

// On a roomy disk the write-ahead file gathers batches, each checkpoint paying once for the pages
// they share, and is folded back into the file at its limit, so it stays bounded; near the margin
// it is folded after every batch. A closed log is one file either way.
TEST_F(QueryLogStoreTest, TheWriteAheadFileGathersBatchesWithinItsLimitAndHoldsOneNearTheMargin) {
  constexpr std::uint64_t capacity = 1ull << 40;
  const std::uint64_t margin = QueryLogTrimPolicy::freeSpaceMargin(capacity);
  const auto walBytes = [this] {
    std::error_code error;
    const auto size = fs::file_size(path + "-wal", error);
    return error ? 0 : size;
  };
  for (const bool roomy : {true, false}) {
    SCOPED_TRACE(roomy ? "roomy" : "near the margin");
    path = folder.file(roomy ? "roomy.sqlite" : "near.sqlite");
    auto bounded = options();
    // A budget of 32 MiB: a limit of 1 MiB, which these batches pass. Near the margin there is still
    // room for every batch.
    bounded.maxBytes = 32 * 1024 * 1024;
    bounded.space = [=] { return FileSystemSpace{capacity, roomy ? capacity / 2 : margin + 1024 * 1024}; };
    auto store = QueryLogStore::openDatabase(path, bounded);
    std::uintmax_t afterFirst = 0;
    std::uintmax_t largest = 0;
    int next = 0;
    for (int batch = 0; batch < 60; ++batch) {
      for (int i = 0; i < 100; ++i, ++next) store->append(entry(next, "w" + std::to_string(next * 7919) + ".example"));
      store->flushNow();
      if (batch == 0) afterFirst = walBytes();
      largest = std::max(largest, walBytes());
    }
    if (roomy) {
      EXPECT_GT(largest, 4 * afterFirst) << "batches gathered";
      EXPECT_LE(largest, 1024 * 1024 + 256 * 1024) << "folded back at the limit, with the batch that passed it";
    } else {
      EXPECT_LE(largest, 2 * afterFirst + 64 * 1024) << "one batch at a time";
    }
    store->closeNow();
    EXPECT_FALSE(fs::exists(path + "-wal"));
    EXPECT_FALSE(fs::exists(path + "-shm"));
    EXPECT_EQ(RawDatabase(path).count(), 6000);
  }
}

// Opening on a full disk is no failure: the store starts paused and opens the file later.
TEST_F(QueryLogStoreTest, OpeningOnAFullFileSystemWaitsForSpace) {
  SmallFileSystem disk(512 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  path = (disk.path() / "querylog.sqlite").string();
  ASSERT_GT(disk.fill(), 0u);
  auto store = QueryLogStore::openDatabase(path, options());
  store->append(entry(0, "lost.example"));
  store->flushNow();
  EXPECT_TRUE(store->pausedForSpace());
  EXPECT_EQ(store->droppedEntries(), 1u);
  EXPECT_THROW(store->page(request()), QueryLogStore::StoreError);

  disk.empty();
  store->append(entry(1, "kept.example"));
  store->flushNow();
  EXPECT_FALSE(store->pausedForSpace());
  EXPECT_EQ(domains(store->page(request())), std::vector<std::string>{"kept.example"});
}

}  // namespace
}  // namespace hearthwall
