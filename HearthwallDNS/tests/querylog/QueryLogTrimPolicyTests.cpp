#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDNS/QueryLogTrimPolicy.h"

namespace hearthwall {
namespace {

constexpr std::uint64_t mebibyte = 1024 * 1024;
// A 4 MiB file system leaves a margin of 209,715 bytes; with the few pages a batch touches
// (262,144 bytes) an empty batch needs 471,859 bytes free.
constexpr std::uint64_t small = 4 * mebibyte;
constexpr std::uint64_t smallMargin = 209715;
constexpr std::uint64_t emptyBatchNeeds = smallMargin + 64 * 4096;

TEST(QueryLogTrimPolicyTest, TheMarginIsATwentiethOfTheFileSystemUpTo200MiB) {
  struct Case {
    std::uint64_t total;
    std::uint64_t margin;
  };
  for (const auto& test : std::vector<Case>{
           {0, 0},
           {small, smallMargin},
           {4000 * mebibyte, 200 * mebibyte},
           {4000 * mebibyte + 40, 200 * mebibyte},
           {1'000'000'000'000, 200 * mebibyte},
       }) {
    SCOPED_TRACE(test.total);
    EXPECT_EQ(QueryLogTrimPolicy::freeSpaceMargin(test.total), test.margin);
  }
  EXPECT_TRUE(QueryLogTrimPolicy::isShort({small, smallMargin - 1}));
  EXPECT_FALSE(QueryLogTrimPolicy::isShort({small, smallMargin}));
  EXPECT_FALSE(QueryLogTrimPolicy::isShort({0, 0})) << "a file system of unknown size is never short";
}

// Past a budget, the excess goes and a tenth besides, so the next writes do not trim again.
TEST(QueryLogTrimPolicyTest, TheRowAndByteBudgetsTrimTheExcessAndATenthMore) {
  const QueryLogTrimPolicy byRows(1000, UINT64_MAX);
  struct RowCase {
    std::int64_t rows;
    std::int64_t trimmed;
  };
  for (const auto& test : std::vector<RowCase>{{0, 0}, {1000, 0}, {1001, 101}, {1500, 600}}) {
    SCOPED_TRACE(test.rows);
    EXPECT_EQ(byRows.rowsOverCount(test.rows), test.trimmed);
  }

  const QueryLogTrimPolicy byBytes(INT64_MAX, 1000);
  struct ByteCase {
    std::string name;
    std::int64_t rows;
    std::uint64_t used;
    std::int64_t trimmed;
  };
  for (const auto& test : std::vector<ByteCase>{
           {"within the budget", 100, 1000, 0},
           {"no rows to count by", 0, 5000, 0},
           {"twice the budget at 20 bytes a row", 100, 2000, 50 + 10 + 1},
           {"a little over at 10 bytes a row", 100, 1050, 5 + 10 + 1},
           {"rows under a byte count as one byte", 5000, 2000, 1000 + 500 + 1},
       }) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(byBytes.rowsOverSize(test.rows, test.used), test.trimmed);
  }
}

// After a trim to the budgets the file keeps the free pages the rows still admitted will fill, by
// whichever budget is nearer, and no more.
TEST(QueryLogTrimPolicyTest, ATrimKeepsThePagesTheNextRowsFill) {
  const QueryLogTrimPolicy policy(1000, 200 * 1024);
  struct Case {
    std::string name;
    std::int64_t rows;
    std::uint64_t used;
    std::int64_t kept;
  };
  for (const auto& test : std::vector<Case>{
           {"a hundred rows to come, 100 bytes each", 900, 90000, 10000 / 1024},
           {"the byte budget nearer", 900, 199 * 1024, 1},
           {"the row budget reached", 1000, 1024, 0},
           {"the byte budget reached", 10, 200 * 1024, 0},
           {"an empty log", 0, 0, 0},
           {"less than a page to come", 999, 999 * 100, 0},
       }) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(policy.pagesToKeep(test.rows, test.used, 1024), test.kept);
  }
}

TEST(QueryLogTrimPolicyTest, TheFreeRoomKeepsTheMarginWithTheIncomingBatchWrittenTwice) {
  struct Case {
    std::string name;
    std::int64_t rows;
    std::uint64_t used;
    std::uint64_t freePages;
    std::uint64_t available;
    std::size_t incoming;
    std::int64_t trimmed;
  };
  for (const auto& test : std::vector<Case>{
           {"plenty of room", 100, 20000, 0, 1'000'000, 0, 0},
           {"exactly enough", 100, 20000, 0, emptyBatchNeeds, 0, 0},
           {"a byte short: a tenth of the rows and one", 100, 20000, 0, emptyBatchNeeds - 1, 0, 0 + 10 + 1},
           {"the file's free pages count as room", 100, 20000, 71859, 400000, 0, 0},
           // 100 incoming rows of 200 bytes need 40,000 bytes more: 11,859 short.
           {"the incoming rows count twice", 100, 20000, 0, 500000, 100, 59 + 10 + 1},
           // Rows of a byte count as 64: 10 incoming need 1,280 bytes.
           {"small rows count as 64 bytes", 1000, 1000, 0, emptyBatchNeeds, 10, 20 + 100 + 1},
           // An empty log's rows count as 256: 10 incoming need 5,120 bytes, which no trim gives.
           {"an empty log still reports the shortfall", 0, 0, 0, emptyBatchNeeds, 10, 20 + 0 + 1},
       }) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(
        QueryLogTrimPolicy::rowsForRoom(test.rows, test.used, test.freePages, {small, test.available}, test.incoming),
        test.trimmed);
  }
}

// A rebuild copies the file, a quarter more than its rows take, and must still leave the margin.
TEST(QueryLogTrimPolicyTest, ARebuildWaitsForRoomForItsCopy) {
  struct Case {
    std::string name;
    std::optional<FileSystemSpace> room;
    bool rebuild;
  };
  for (const auto& test : std::vector<Case>{
           {"room unknown", std::nullopt, true},
           {"a byte more than the copy and the margin", FileSystemSpace{small, 1250 + smallMargin + 1}, true},
           {"just the copy and the margin", FileSystemSpace{small, 1250 + smallMargin}, false},
       }) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(QueryLogTrimPolicy::roomToRebuild(1000, test.room), test.rebuild);
  }
}

// The write-ahead file gathers batches up to a thirty-second of the byte budget (4 MiB at most)
// before it is folded back into the file, and is folded after every write on a disk within twice
// that of its margin.
TEST(QueryLogTrimPolicyTest, TheWriteAheadFileIsFoldedBackAtItsLimitOrAtOnceNearTheMargin) {
  constexpr std::uint64_t large = 1ull << 40;  // a margin of 200 MiB
  constexpr std::uint64_t largeMargin = 200 * mebibyte;
  struct Case {
    std::string name;
    std::uint64_t maxBytes;
    std::uint64_t walBytes;
    std::optional<FileSystemSpace> room;
    bool due;
  };
  for (const auto& test : std::vector<Case>{
           {"roomy, below the limit", 128 * mebibyte, 4 * mebibyte - 1, FileSystemSpace{large, large / 2}, false},
           {"roomy, at the limit", 128 * mebibyte, 4 * mebibyte, FileSystemSpace{large, large / 2}, true},
           {"room unknown, below the limit", 128 * mebibyte, 4 * mebibyte - 1, std::nullopt, false},
           {"a small budget's limit", 256 * 1024, 8 * 1024, FileSystemSpace{large, large / 2}, true},
           {"just below it", 256 * 1024, 8 * 1024 - 1, FileSystemSpace{large, large / 2}, false},
           {"near the margin, one page", 128 * mebibyte, 4096, FileSystemSpace{large, largeMargin + 8 * mebibyte - 1},
            true},
           {"twice the limit above the margin", 128 * mebibyte, 4096,
            FileSystemSpace{large, largeMargin + 8 * mebibyte}, false},
       }) {
    SCOPED_TRACE(test.name);
    const QueryLogTrimPolicy policy(500'000, test.maxBytes);
    EXPECT_EQ(policy.checkpointDue(test.walBytes, test.room), test.due);
  }
}

}  // namespace
}  // namespace hearthwall
