// The count changes a batch gathers, added to those waiting for a fold: keys of both sides add up,
// keys of one side keep their change, each kind apart, and the batch's side is left empty.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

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

}  // namespace
}  // namespace hearthwall::querylog
