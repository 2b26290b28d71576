// A bucket's record of names and counts: merging a fold's changes in, reading it back, and refusing
// records that break the rules (another program may have written the file).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDNS/QueryLogNameBuckets.h"

namespace hearthwall::querylog {
namespace {

using Changes = std::vector<std::pair<std::string_view, std::int64_t>>;

std::vector<std::pair<std::string, std::int64_t>> read(std::string_view record) {
  const auto names = decodeBucket(record);
  EXPECT_TRUE(names.has_value());
  std::vector<std::pair<std::string, std::int64_t>> out;
  if (names) {
    for (const auto& [name, count] : *names) out.emplace_back(std::string(name), count);
  }
  return out;
}

TEST(NameBucketsTest, MergingAddsKeepsAndDropsNamesInOrder) {
  const Changes first{{"b.example", 2}, {"d.example", 1}, {"f.example", 1}};
  const auto record = mergeBucket("", first);
  ASSERT_TRUE(record);
  EXPECT_EQ(read(*record),
            (std::vector<std::pair<std::string, std::int64_t>>{{"b.example", 2}, {"d.example", 1}, {"f.example", 1}}));

  // Written rows and a trim's, folded together: a new name before, between and after the kept
  // ones, a count raised, one lowered, one that falls to zero, and a trimmed name the record never
  // held (counts another program's rows left wrong).
  const Changes second{{"a.example", 1},  {"b.example", -1}, {"c.example", 3}, {"d.example", -1},
                       {"e.example", -2}, {"f.example", 4},  {"g.example", 1}};
  std::vector<std::int64_t> counts;
  const auto merged = mergeBucket(*record, second, &counts);
  ASSERT_TRUE(merged);
  EXPECT_EQ(read(*merged),
            (std::vector<std::pair<std::string, std::int64_t>>{
                {"a.example", 1}, {"b.example", 1}, {"c.example", 3}, {"f.example", 5}, {"g.example", 1}}));
  // What each change left its name with, gone names at 0.
  EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 1, 3, 0, 0, 5, 1}));

  // Every name gone leaves an empty record, and no change leaves the record as it was.
  const Changes all{{"a.example", -1}, {"b.example", -1}, {"c.example", -3}, {"f.example", -5}, {"g.example", -9}};
  EXPECT_EQ(mergeBucket(*merged, all), std::string());
  EXPECT_EQ(mergeBucket(*merged, Changes{}), *merged);
}

TEST(NameBucketsTest, RecordsReadBackAsWrittenWhateverTheNamesAndCounts) {
  const std::string longName(300, 'x');  // a length that takes two bytes
  const std::vector<NameCount> names{{"", 1}, {"a", 127}, {"b", 128}, {"c", std::int64_t{1} << 40}, {longName, 1}};
  const auto record = encodeBucket(names);
  EXPECT_EQ(decodeBucket(record), names);
  // Read and written again, a record is the same bytes.
  EXPECT_EQ(encodeBucket(*decodeBucket(record)), record);
  // A count at the record's largest stays there, whatever is added.
  const std::int64_t largest = std::int64_t{1} << 62;
  const auto full = mergeBucket(encodeBucket(std::vector<NameCount>{{"a", largest}}),
                                Changes{{"a", std::numeric_limits<std::int64_t>::max()}});
  ASSERT_TRUE(full);
  EXPECT_EQ(decodeBucket(*full), (std::vector<NameCount>{{"a", largest}}));
  // A name no DNS name comes near is left out rather than written into a record reading refuses.
  const std::string huge((1 << 16) + 1, 'h');
  EXPECT_EQ(mergeBucket("", Changes{{huge, 1}}), std::string());
}

TEST(NameBucketsTest, BrokenRecordsAndDisorderedChangesAreRefused) {
  const std::string good = encodeBucket(std::vector<NameCount>{{"a.example", 1}, {"b.example", 2}});
  const std::vector<std::pair<const char*, std::string>> broken{
      {"cut in a name", good.substr(0, 5)},
      {"cut before a count", good.substr(0, 10)},
      {"a length past the end", std::string("\x20"
                                            "abc",
                                            4)},
      {"a count of zero", std::string("\x01"
                                      "a"
                                      "\x00",
                                      3)},
      {"names out of order",
       encodeBucket(std::vector<NameCount>{{"b", 1}}) + encodeBucket(std::vector<NameCount>{{"a", 1}})},
      {"a name twice", encodeBucket(std::vector<NameCount>{{"a", 1}}) + encodeBucket(std::vector<NameCount>{{"a", 1}})},
      {"a varint longer than it needs", std::string("\x81\x00"
                                                    "a"
                                                    "\x01",
                                                    4)},
      {"a varint past 64 bits", std::string("\x01"
                                            "a"
                                            "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f",
                                            12)},
      {"a varint that never ends", std::string("\x01"
                                               "a"
                                               "\xff\xff",
                                               4)},
  };
  for (const auto& [what, record] : broken) {
    EXPECT_FALSE(decodeBucket(record)) << what;
    EXPECT_FALSE(mergeBucket(record, Changes{{"a.example", 1}})) << what;
  }
  EXPECT_FALSE(mergeBucket(good, Changes{{"c.example", 1}, {"b.example", 1}}));
  EXPECT_FALSE(mergeBucket(good, Changes{{"c.example", 1}, {"c.example", 1}}));
}

TEST(NameBucketsTest, BucketsSpreadNamesAndStayTheSame) {
  // Part of the file's layout: the same name lands in the same bucket in every build.
  EXPECT_EQ(bucketOf(""), 14695981039346656037ULL % nameBuckets);
  EXPECT_EQ(bucketOf("a"), 0xaf63dc4c8601ec8cULL % nameBuckets);
  // The log's bound of distinct names, some 30 a bucket: none is left nearly empty or made twice as
  // large as the others.
  std::vector<int> used(nameBuckets);
  for (int i = 0; i < 500000; ++i) ++used[bucketOf("r" + std::to_string(i) + ".ads.example")];
  const auto [least, most] = std::minmax_element(used.begin(), used.end());
  EXPECT_GT(*least, 5);
  EXPECT_LT(*most, 65);
}

}  // namespace
}  // namespace hearthwall::querylog
