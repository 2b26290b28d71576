// The count changes a batch gathers, added to those waiting for a fold: keys of both sides add up,
// keys of one side keep their change, each kind apart, and the batch's side is left empty. The
// largest names followed through folds answer as a read of every count would, or not at all.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDNS/QueryLogCounts.h"

namespace hearthwall::querylog {
namespace {

std::map<std::string, std::int64_t> of(const CountChanges& changes, CountKind kind) {
  const auto& keys = changes.of(kind);
  return {keys.begin(), keys.end()};
}

TEST(CountChangesTest, MergingAddsTheChangesOfSharedKeysAndTakesOverTheRest) {
  CountChanges waiting;
  waiting.addRow("a.example", "phone", "blocked", std::nullopt, 1);
  waiting.addRow("b.example", "phone", "blocked", "ads", 1);

  CountChanges batch;
  batch.addRow("b.example", "laptop", "blocked", "ads", 1);
  batch.addRow("c.example", "laptop", "blocked", std::nullopt, 1);
  batch.addRow("a.example", "phone", "blocked", std::nullopt, -1);  // a trim's row
  waiting.merge(std::move(batch));

  EXPECT_EQ(of(waiting, CountKind::domain),
            (std::map<std::string, std::int64_t>{{"a.example", 0}, {"b.example", 2}, {"c.example", 1}}));
  EXPECT_EQ(of(waiting, CountKind::device), (std::map<std::string, std::int64_t>{{"laptop", 2}, {"phone", 1}}));
  EXPECT_EQ(of(waiting, CountKind::result), (std::map<std::string, std::int64_t>{{"blocked", 3}}));
  EXPECT_EQ(of(waiting, CountKind::category), (std::map<std::string, std::int64_t>{{"ads", 2}}));
  EXPECT_TRUE(batch.empty());  // NOLINT(bugprone-use-after-move): merge leaves it empty on purpose

  // Into nothing waiting: the batch's changes as they were.
  CountChanges none;
  CountChanges next;
  next.addRow("d.example", "tv", "blocked", std::nullopt, 1);
  none.merge(std::move(next));
  EXPECT_EQ(none.keys(), 3u);
  EXPECT_EQ(of(none, CountKind::domain), (std::map<std::string, std::int64_t>{{"d.example", 1}}));
  EXPECT_TRUE(next.empty());  // NOLINT(bugprone-use-after-move)
}

// The largest names of `counts` as the statistics order them, as a read of every bucket finds them.
std::vector<QueryStats::Count> largestOf(const std::map<std::string, std::int64_t>& counts, std::size_t wanted) {
  std::vector<QueryStats::Count> all;
  for (const auto& [name, count] : counts) all.push_back({name, count});
  const auto end = all.begin() + static_cast<std::ptrdiff_t>(std::min(wanted, all.size()));
  std::partial_sort(all.begin(), end, all.end(), [](const auto& a, const auto& b) {
    return a.count != b.count ? a.count > b.count : a.key < b.key;
  });
  all.erase(end, all.end());
  return all;
}

// A log at its bound, batch after batch: each batch's names written, the oldest rows trimmed, the
// changes folded in. After each fold the largest names are asked for; where they cannot tell, a
// read of every count starts them again, as the statistics do.
TEST(LargestNamesTest, AnswerAsAReadOfEveryCountWouldThroughFoldsAndTrims) {
  struct Case {
    const char* what;
    int rowsKept;
    int batch;
    // The batch's names: a household's few, some far more often than others, or every one new.
    bool distinct;
    // Reads that may go to every bucket, of those asked.
    double readsAtMost;
  };
  for (const Case& c : {Case{"a household", 8000, 200, false, 0.05}, Case{"every name new", 3000, 250, true, 0.5}}) {
    SCOPED_TRACE(c.what);
    std::mt19937 random(7);
    // Skewed: name i drawn about 1/(i+1) as often as name 0.
    std::vector<double> weights;
    for (int i = 0; i < 3000; ++i) weights.push_back(1.0 / (i + 1));
    std::discrete_distribution<int> household(weights.begin(), weights.end());
    std::map<std::string, std::int64_t> counts;
    std::deque<std::string> rows;
    LargestNames largest;
    int fresh = 0, asked = 0, readAll = 0;
    for (int fold = 0; fold < 150; ++fold) {
      std::map<std::string, std::int64_t> changes;
      for (int i = 0; i < c.batch; ++i) {
        rows.push_back((c.distinct ? "new" + std::to_string(fresh++) : "n" + std::to_string(household(random))) +
                       ".example");
        ++changes[rows.back()];
      }
      while (static_cast<int>(rows.size()) > c.rowsKept) {
        --changes[rows.front()];
        rows.pop_front();
      }
      for (const auto& [name, delta] : changes) {
        if (delta == 0) continue;
        auto& count = counts[name];
        count += delta;
        largest.changed(name, count);
        if (count == 0) counts.erase(name);
      }
      // A read asks for more than any request here wants.
      const auto all = largestOf(counts, LargestNames::kept);
      for (const std::size_t wanted : {std::size_t{1}, std::size_t{50}, std::size_t{120}}) {
        ++asked;
        if (const auto answer = largest.largest(wanted)) {
          const std::vector<QueryStats::Count> want(all.begin(), all.begin() + std::min(wanted, all.size()));
          ASSERT_EQ(*answer, want) << "fold " << fold << ", " << wanted << " wanted";
        } else {
          ++readAll;
          largest.reset(all, LargestNames::kept);
        }
      }
    }
    EXPECT_LE(readAll, c.readsAtMost * asked) << readAll << " of " << asked;
  }
}

// What is not known is never answered: before a read, after the counts were dropped, and past the
// names a read holds.
TEST(LargestNamesTest, NothingIsAnsweredBeyondWhatAReadFound) {
  LargestNames largest;
  largest.changed("a.example", 3);
  EXPECT_FALSE(largest.largest(1));
  largest.reset({{"a.example", 3}, {"b.example", 1}}, LargestNames::kept);
  EXPECT_EQ(largest.largest(5), (std::vector<QueryStats::Count>{{"a.example", 3}, {"b.example", 1}}));
  largest.changed("c.example", 2);
  largest.changed("a.example", 0);
  EXPECT_EQ(largest.largest(5), (std::vector<QueryStats::Count>{{"c.example", 2}, {"b.example", 1}}));
  largest.forget();
  EXPECT_FALSE(largest.largest(1));

  // A read of many more than a read keeps holds only those, and answers no more of them.
  std::vector<QueryStats::Count> many;
  for (int i = 0; i < 5000; ++i) many.push_back({"n" + std::to_string(100000 + i) + ".example", 5000 - i});
  largest.reset(many, many.size() + 1);
  EXPECT_EQ(largest.largest(LargestNames::kept),
            std::vector<QueryStats::Count>(many.begin(), many.begin() + LargestNames::kept));
  EXPECT_FALSE(largest.largest(LargestNames::kept + 1));
}

}  // namespace
}  // namespace hearthwall::querylog
