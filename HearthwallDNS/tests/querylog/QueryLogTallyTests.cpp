// The statistics' count of one list, without a database: the largest counts first, equal counts in
// key order, NULL left out, whatever the keys do to the tally's fixed table of slots.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDNS/QueryLogTally.h"

namespace hearthwall::querylog {
namespace {

using Keys = std::vector<std::optional<std::string>>;

// The same list counted the plain way.
std::vector<QueryStats::Count> plainTop(const Keys& keys, std::int64_t limit) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& key : keys) {
    if (key) ++counts[*key];
  }
  std::vector<QueryStats::Count> top;
  for (const auto& [key, count] : counts) top.push_back({key, count});
  std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  if (top.size() > static_cast<std::size_t>(std::max<std::int64_t>(limit, 0))) top.resize(limit);
  return top;
}

std::vector<QueryStats::Count> tallied(const Keys& keys, std::int64_t limit, std::int64_t expectedRows = 0) {
  Tally tally(expectedRows);
  for (const auto& key : keys) tally.add(key ? std::optional<std::string_view>(*key) : std::nullopt);
  return tally.top(limit);
}

TEST(QueryLogTallyTest, SmallListsCountAsWritten) {
  const Keys keys{"b.example", "a.example", "b.example", std::nullopt, "c.example", "a.example"};
  EXPECT_EQ(tallied(keys, 2), (std::vector<QueryStats::Count>{{"a.example", 2}, {"b.example", 2}}));
  EXPECT_EQ(tallied(keys, 10), (std::vector<QueryStats::Count>{{"a.example", 2}, {"b.example", 2}, {"c.example", 1}}));
  EXPECT_TRUE(tallied(keys, 0).empty());
  EXPECT_TRUE(tallied({std::nullopt, std::nullopt}, 5).empty());
}

// Keys beyond the table's slots push each other's counts out to be summed at the end; a key met
// again after that, in bursts or spread out, still counts once with all its rows.
TEST(QueryLogTallyTest, ManyKeysCountAsAPlainCountDoes) {
  struct Case {
    const char* name;
    Keys keys;
    std::int64_t limit;
  };
  std::vector<Case> cases;
  {
    // Every name distinct, past the table's size, with a few asked for again and again.
    Keys keys;
    for (int i = 0; i < 40000; ++i) {
      keys.emplace_back("n" + std::to_string(i) + ".example");
      if (i % 97 == 0) keys.emplace_back("tracker" + std::to_string(i % 5) + ".example");
    }
    cases.push_back({"distinct names and a few trackers", keys, 50});
  }
  {
    // The same 30,000 names three times over, in turn, so every slot is taken and lost repeatedly.
    Keys keys;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 30000; ++i) keys.emplace_back("h" + std::to_string((i * 7919 + round) % 30000));
    }
    cases.push_back({"names that come back after being pushed out", keys, 200});
  }
  {
    // Bursts of one key between others, with NULLs among them.
    Keys keys;
    for (int i = 0; i < 5000; ++i) {
      keys.emplace_back("burst" + std::to_string(i % 7));
      keys.emplace_back("burst" + std::to_string(i % 7));
      if (i % 3 == 0) keys.emplace_back(std::nullopt);
      keys.emplace_back("other" + std::to_string(i % 1000));
    }
    cases.push_back({"bursts and NULLs", keys, 20});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = plainTop(c.keys, c.limit);
    EXPECT_EQ(tallied(c.keys, c.limit), expected);
    EXPECT_EQ(tallied(c.keys, c.limit, static_cast<std::int64_t>(c.keys.size())), expected) << "with room reserved";
  }
}

}  // namespace
}  // namespace hearthwall::querylog
