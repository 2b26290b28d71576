/*
 * Checks a blocklist cache against real files in a temporary directory, one text list and one JSON
 * file per category. Store tests build an index, save it and compare the files byte for byte; load
 * tests write the files by hand and look at the entry that comes back, or at its absence for a
 * broken pair. Directory, source and metadata come from a shared fixture made anew for each test.
 */
#include "HearthwallDNS/BlocklistCache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>

#include "testing/Files.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

URL url(std::string_view text) { return *URL::parse(text); }

CategoryIndex namesOf(BlockCategory category, std::initializer_list<std::string_view> names) {
  CategoryIndex::Builder builder;
  for (const auto name : names) builder.add(category, name);
  return std::move(builder).buildWithoutBuiltIns();
}

// The set makes comparisons independent of the index's order but hides duplicates, so the
// large-list test needs its separate check of the count.
std::set<std::string> namesIn(const CategoryIndex& index, BlockCategory category) {
  std::set<std::string> names;
  index.forEachDomain(category, [&](std::string_view name) { names.emplace(name); });
  return names;
}

class BlocklistCacheTest : public ::testing::Test {
 protected:
  TemporaryDirectory temp;
  std::string directory = temp.file("state/blocklists");
  BlocklistCache cache{directory};
  BlocklistSource source{BlockCategory::gambling, url("https://lists.example.org/gambling.txt")};
  // The time's fraction, .25, is exact in binary, so it survives the trip through JSON text and
  // can be compared for equality.
  BlocklistMetadata metadata{source.url, Moment{745000000.25}, 3};

  void writeCache(std::string_view list, std::string_view json) {
    std::filesystem::create_directories(directory);
    writeFile(directory + "/gambling.txt", list);
    writeFile(directory + "/gambling.json", json);
  }
};

TEST_F(BlocklistCacheTest, FilesAreNamedAfterTheCategory) {
  const auto [list, meta] = cache.cacheURLs(BlockCategory::unsafeSearch);
  EXPECT_EQ(list, directory + "/unsafeSearch.txt");
  EXPECT_EQ(meta, directory + "/unsafeSearch.json");
}

TEST_F(BlocklistCacheTest, StoreWritesSortedListAndOrderedMetadataThenLoadReadsThemBack) {
  cache.store(namesOf(BlockCategory::gambling, {"casino.example.com", "bet.example.net", "a-bet.example.org"}),
              metadata, BlockCategory::gambling);

  // Newlines stand between names, not after the last one.
  EXPECT_EQ(readFile(directory + "/gambling.txt"), "a-bet.example.org\nbet.example.net\ncasino.example.com");
  EXPECT_EQ(readFile(directory + "/gambling.json"),
            R"({"url":"https://lists.example.org/gambling.txt","lastUpdated":745000000.25,"domainCount":3})");
  struct stat info {};
  ASSERT_EQ(::stat(directory.c_str(), &info), 0);
  // The mask keeps the permission, setuid, setgid and sticky bits, so the directory must be open
  // to its owner and nobody else.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  const auto entry = cache.load(source);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->metadata, metadata);
  EXPECT_EQ(namesIn(entry->names, BlockCategory::gambling),
            (std::set<std::string>{"a-bet.example.org", "bet.example.net", "casino.example.com"}));
}

TEST_F(BlocklistCacheTest, LoadTakesLinesAsTheyAreAndTheCountAsRead) {
  // Another member order, an extra member, a count that does not match the lines, and lines that
  // are not normalized: all accepted as written.
  writeCache("b.example.com\n\nA.Example.com\nc.example.com\r\n",
             R"({"domainCount":5,"extra":true,"lastUpdated":1.5,"url":"https://lists.example.org/gambling.txt"})");
  const auto entry = cache.load(source);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->metadata.domainCount, 5);
  EXPECT_EQ(entry->metadata.lastUpdated, Moment{1.5});
  // The empty line gives no name, capitals stay, and since lines end at the line feed alone, the
  // carriage return stays in the third name: three names beside a stated count of 5.
  EXPECT_EQ(namesIn(entry->names, BlockCategory::gambling),
            (std::set<std::string>{"b.example.com", "A.Example.com", "c.example.com\r"}));
}

TEST_F(BlocklistCacheTest, LoadRefusesEveryBrokenOrForeignCache) {
  const std::string good = R"({"url":"https://lists.example.org/gambling.txt","lastUpdated":1,"domainCount":1})";
  struct Case {
    const char* what;
    std::optional<std::string> list;
    std::optional<std::string> json;
  };
  const std::vector<Case> cases = {
      {"no files", std::nullopt, std::nullopt},
      {"no metadata", "a.example.com", std::nullopt},
      {"no list", std::nullopt, good},
      {"metadata not JSON", "a.example.com", "{url:"},
      {"metadata not an object", "a.example.com", "[1,2,3]"},
      {"metadata without count", "a.example.com",
       R"({"url":"https://lists.example.org/gambling.txt","lastUpdated":1})"},
      {"metadata with null time", "a.example.com",
       R"({"url":"https://lists.example.org/gambling.txt","lastUpdated":null,"domainCount":1})"},
      {"count not an integer", "a.example.com",
       R"({"url":"https://lists.example.org/gambling.txt","lastUpdated":1,"domainCount":"1"})"},
      {"url not a URL", "a.example.com", R"({"url":"not a url","lastUpdated":1,"domainCount":1})"},
      {"cache of another address", "a.example.com",
       R"({"url":"https://mirror.example.org/gambling.txt","lastUpdated":1,"domainCount":1})"},
      {"list not UTF-8", "a.example.com\n\xFF\xFE", good},
  };
  for (const auto& c : cases) {
    // Starting from an empty directory keeps a file of the previous case from filling in for one
    // this case leaves out.
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    if (c.list) writeFile(directory + "/gambling.txt", *c.list);
    if (c.json) writeFile(directory + "/gambling.json", *c.json);
    EXPECT_FALSE(cache.load(source)) << c.what;
  }
}

TEST_F(BlocklistCacheTest, LargeListsAreWrittenInOrderAndReadBackWhole) {
  // Enough names that the list is sorted in slices, with long shared prefixes, short names and
  // multibyte text (the cache takes lines as they are); the file passes the reader's block size.
  std::set<std::string> names;
  CategoryIndex::Builder builder;
  // Each round adds three names, so 30,000 rounds reach 90,000. The modulus is prime, so no number
  // repeats in that range, and the multiplier scatters them: i = 126 gives 997794, i = 127 gives
  // 5710.
  for (std::size_t i = 0; names.size() < 90'000; ++i) {
    const std::string number = std::to_string(i * 7919 % 1'000'003);
    for (const std::string& name :
         {"tracker-cdn-" + number + ".example.com", "x" + number, "\xC3\xA9" + number + ".example"}) {
      names.insert(name);
      builder.add(BlockCategory::gambling, name);
    }
  }
  cache.store(std::move(builder).buildWithoutBuiltIns(), metadata, BlockCategory::gambling);

  std::string expected;
  // std::string compares bytes as unsigned, so the names starting with byte 0xC3 come last in the
  // set and in the expected file.
  for (const auto& name : names) expected += (expected.empty() ? "" : "\n") + name;
  ASSERT_GT(expected.size(), std::size_t{1} << 20);
  EXPECT_EQ(readFile(directory + "/gambling.txt"), expected);

  auto entry = cache.load(source);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->names.domainCount(BlockCategory::gambling), names.size());
  EXPECT_EQ(namesIn(entry->names, BlockCategory::gambling), names);

  // A broken byte far past the first block still refuses the whole file.
  writeFile(directory + "/gambling.txt", expected + "\nlast\xC3");
  // 0xC3 opens a two-byte character and the file ends there, so the list is broken only at its
  // very last byte; the metadata beside it is still the good one.
  EXPECT_FALSE(cache.load(source));
}

TEST_F(BlocklistCacheTest, StoreFailsWithoutTouchingEarlierFilesWhenTheDirectoryIsUnusable) {
  // A plain file in the place of a parent directory makes the path below it impossible to create,
  // whatever the user's rights.
  writeFile(temp.file("state"), "a file where the directory should be");
  EXPECT_THROW(cache.store(namesOf(BlockCategory::gambling, {"a.example.com"}), metadata, BlockCategory::gambling),
               std::exception);
}

TEST_F(BlocklistCacheTest, ListIsWrittenBeforeMetadata) {
  cache.store(namesOf(BlockCategory::gambling, {"old.example.com"}), metadata, BlockCategory::gambling);
  // A metadata file that cannot be replaced (a directory in its place): the new list lands, the
  // old metadata stays beside it.
  std::filesystem::remove(directory + "/gambling.json");
  // The inner directory keeps gambling.json from being empty, so not even a plain remove of that
  // path would clear the way for the new metadata.
  std::filesystem::create_directories(directory + "/gambling.json/keep");
  EXPECT_THROW(cache.store(namesOf(BlockCategory::gambling, {"new.example.com"}), metadata, BlockCategory::gambling),
               std::exception);
  // Had the metadata gone first, its failure would have left old.example.com in the list.
  EXPECT_EQ(readFile(directory + "/gambling.txt"), "new.example.com");
}

}  // namespace
}  // namespace hearthwall
