#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/BlocklistSources.h"
#include "core/CategoryIndex.h"
#include "core/DomainTable.h"
#include "core/SafeSearch.h"

namespace hearthwall {
namespace {

std::string syntheticName(std::size_t i) { return "host" + std::to_string(i * 7919) + ".zone" + std::to_string(i % 97) + ".net"; }

TEST(DomainTable, FindsEveryNameAfterGrowthAndMissesOthers) {
  DomainTable<std::uint32_t>::Builder builder;  // no size hint: grows through many rehashes
  constexpr std::size_t count = 40000;
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_TRUE(builder.insert(syntheticName(i), static_cast<std::uint32_t>(i), [](auto a, auto) { return a; }));
  }
  const auto table = std::move(builder).build();
  EXPECT_EQ(table.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(table.find(syntheticName(i)), i) << syntheticName(i);
  }
  for (std::size_t i = count; i < count + 2000; ++i) EXPECT_EQ(table.find(syntheticName(i)), std::nullopt);
  // Prefixes and extensions of stored names are different keys.
  EXPECT_EQ(table.find("host0.zone0.ne"), std::nullopt);
  EXPECT_EQ(table.find("host0.zone0.net."), std::nullopt);
  EXPECT_EQ(table.find("host0.zone0.net"), 0u);

  // Every name once, in insertion order.
  std::uint32_t expected = 0;
  table.forEach([&](std::string_view name, std::uint32_t payload) {
    EXPECT_EQ(payload, expected);
    EXPECT_EQ(name, syntheticName(expected));
    ++expected;
  });
  EXPECT_EQ(expected, count);
}

TEST(DomainTable, MergesRepeatedNamesAndRefusesUnstorableOnes) {
  DomainTable<std::uint8_t>::Builder builder(4);
  auto orMasks = [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a | b); };
  EXPECT_TRUE(builder.insert("a.com", 1, orMasks));
  EXPECT_TRUE(builder.insert("a.com", 4, orMasks));
  EXPECT_FALSE(builder.insert("", 1, orMasks));
  EXPECT_FALSE(builder.insert(std::string(256, 'a'), 1, orMasks));
  EXPECT_TRUE(builder.insert(std::string(255, 'a'), 2, orMasks));
  const auto table = std::move(builder).build();
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.find("a.com"), 5);
  EXPECT_EQ(table.find(std::string(255, 'a')), 2);
  EXPECT_EQ(table.find(""), std::nullopt);
  EXPECT_EQ(table.find(std::string(256, 'a')), std::nullopt);

  const auto none = DomainTable<std::uint8_t>::Builder().build();
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.find("a.com"), std::nullopt);
}

TEST(DomainTable, SetsHoldNamesWithoutPayloadAndBuildingGivesBackSpareSlots) {
  // A generous hint grows the slot array far beyond what 1,000 names need; the finished table
  // must not keep it.
  DomainTable<NoPayload>::Builder builder(200'000);
  for (std::size_t i = 0; i < 1000; ++i) builder.insert(syntheticName(i), NoPayload{}, [](NoPayload a, NoPayload) { return a; });
  const auto table = std::move(builder).build();
  EXPECT_TRUE(table.contains(syntheticName(999)));
  EXPECT_FALSE(table.contains(syntheticName(1000)));
  EXPECT_FALSE(table.contains("host0"));  // a length no stored name has
  std::size_t text = 0;
  table.forEach([&](std::string_view name, NoPayload) { text += name.size() + 1; });
  // Records are the text plus a length byte, slots 5 bytes each at 75% load (some slack for the
  // arena's chunk ends); the hint's slots alone would be over a megabyte.
  EXPECT_LT(table.memoryBytes(), (text + 1000 * 5 * 4 / 3) * 5 / 4);
}

TEST(CategoryIndex, BuilderUnitesCategoriesAndCountsEachNameOnce) {
  CategoryIndex::Builder builder;
  builder.add(BlockCategory::adult, "a.example");
  builder.add(BlockCategory::adult, "a.example");
  builder.add(BlockCategory::adult, "b.example");
  builder.add(BlockCategory::vpnProxy, "b.example");
  builder.markUnavailable(BlockCategory::gambling);
  const auto index = std::move(builder).buildWithoutBuiltIns();

  EXPECT_EQ(index.domainCount(BlockCategory::adult), 2u);
  EXPECT_EQ(index.domainCount(BlockCategory::vpnProxy), 1u);
  EXPECT_EQ(index.domainCount(BlockCategory::gambling), 0u);
  EXPECT_EQ(index.distinctDomainCount(), 2u);
  EXPECT_EQ(index.categoriesOf("b.example"), categoryBit(BlockCategory::adult) | categoryBit(BlockCategory::vpnProxy));
  EXPECT_TRUE(index.contains(BlockCategory::adult, "a.example"));
  EXPECT_FALSE(index.contains(BlockCategory::vpnProxy, "a.example"));
  // Membership is exact; suffix matching is the engine's business.
  EXPECT_FALSE(index.contains(BlockCategory::adult, "www.a.example"));
  EXPECT_FALSE(index.contains(BlockCategory::adult, "example"));
  EXPECT_EQ(index.unavailable(), std::set<BlockCategory>{BlockCategory::gambling});
  EXPECT_EQ(index.unavailableMask(), categoryBit(BlockCategory::gambling));

  std::set<std::string> adult;
  index.forEachDomain(BlockCategory::adult, [&](std::string_view name) { adult.emplace(name); });
  EXPECT_EQ(adult, (std::set<std::string>{"a.example", "b.example"}));

  // Carrying a category over from an earlier index.
  CategoryIndex::Builder next;
  next.addAll(BlockCategory::adult, index);
  next.add(BlockCategory::social, "c.example");
  const auto carried = std::move(next).buildWithoutBuiltIns();
  EXPECT_EQ(carried.domainCount(BlockCategory::adult), 2u);
  EXPECT_EQ(carried.domainCount(BlockCategory::vpnProxy), 0u);
  EXPECT_TRUE(carried.unavailable().empty());
}

TEST(CategoryIndex, LaterIndexesShareUnchangedListsAndStillUniteBuiltIns) {
  const auto& builtInSocial = Blocklists::builtInDomains().at(BlockCategory::social);
  const std::string builtIn = *builtInSocial.begin();
  auto listOf = [](BlockCategory category, std::vector<std::string> names) {
    CategoryIndex::Builder builder;
    for (const auto& name : names) builder.add(category, name);
    return std::move(builder).buildWithoutBuiltIns();
  };
  // One list holds a built-in name too; it must be counted and visited once.
  const CategoryIndex social = listOf(BlockCategory::social, {"chat.example", builtIn});
  const CategoryIndex adult = listOf(BlockCategory::adult, {"adult.example"});

  CategoryIndex::Builder first;
  first.addAll(BlockCategory::social, social);
  first.addAll(BlockCategory::adult, adult);
  const CategoryIndex published = std::move(first).build();
  EXPECT_TRUE(published.sharesListWith(social, BlockCategory::social));
  EXPECT_TRUE(published.sharesListWith(adult, BlockCategory::adult));
  EXPECT_EQ(published.domainCount(BlockCategory::social), builtInSocial.size() + 1);
  std::multiset<std::string> visited;
  published.forEachDomain(BlockCategory::social, [&](std::string_view name) { visited.emplace(name); });
  EXPECT_EQ(visited.size(), builtInSocial.size() + 1);
  EXPECT_EQ(visited.count(builtIn), 1u);
  EXPECT_EQ(visited.count("chat.example"), 1u);

  // The adult list is replaced; the social table carries over untouched.
  CategoryIndex::Builder next;
  next.addAll(BlockCategory::social, published);
  next.addAll(BlockCategory::adult, listOf(BlockCategory::adult, {"new-adult.example"}));
  next.add(BlockCategory::social, "extra.example");  // beside a shared table
  const CategoryIndex replaced = std::move(next).build();
  EXPECT_TRUE(replaced.sharesListWith(social, BlockCategory::social));
  EXPECT_FALSE(replaced.sharesListWith(adult, BlockCategory::adult));
  EXPECT_FALSE(replaced.contains(BlockCategory::adult, "adult.example"));
  EXPECT_TRUE(replaced.contains(BlockCategory::adult, "new-adult.example"));
  EXPECT_TRUE(replaced.contains(BlockCategory::social, "extra.example"));
  EXPECT_TRUE(replaced.contains(BlockCategory::social, builtIn));
  EXPECT_EQ(replaced.domainCount(BlockCategory::social), builtInSocial.size() + 2);
  EXPECT_FALSE(social.contains(BlockCategory::social, "extra.example")) << "a shared list never changes";

  // Only the categories asked about are answered.
  const CategoryMask both = categoryBit(BlockCategory::social) | categoryBit(BlockCategory::adult);
  EXPECT_EQ(replaced.categoriesOf("chat.example", both), categoryBit(BlockCategory::social));
  EXPECT_EQ(replaced.categoriesOf("chat.example", categoryBit(BlockCategory::adult)), 0);
  EXPECT_EQ(replaced.categoriesOf(builtIn, categoryBit(BlockCategory::adult)), 0);
}

TEST(CategoryIndex, WithoutDownloadsHoldsExactlyTheBuiltInSets) {
  const CategoryIndex index({}, {});
  const auto& builtIn = Blocklists::builtInDomains();
  for (const BlockCategory category : allCases<BlockCategory>()) {
    const auto set = builtIn.find(category);
    const std::size_t expected = set == builtIn.end() ? 0 : set->second.size();
    EXPECT_EQ(index.domainCount(category), expected) << toStored(category);
    if (set == builtIn.end()) continue;
    for (const std::string& name : set->second) EXPECT_TRUE(index.contains(category, name)) << name;
  }
  EXPECT_TRUE(index.unavailable().empty());
}

TEST(CategoryIndex, DownloadedAndBuiltInSetsOfOneCategoryAreUnited) {
  const auto& builtInSocial = Blocklists::builtInDomains().at(BlockCategory::social);
  const std::string shared = *builtInSocial.begin();
  const std::map<BlockCategory, std::set<std::string>> downloaded = {
      {BlockCategory::social, {shared, "only-downloaded.example"}},
      {BlockCategory::adult, {"adult.example"}},
  };
  const CategoryIndex index(downloaded, {BlockCategory::adult});
  EXPECT_EQ(index.domainCount(BlockCategory::social), builtInSocial.size() + 1);
  EXPECT_TRUE(index.contains(BlockCategory::social, "only-downloaded.example"));
  EXPECT_TRUE(index.contains(BlockCategory::social, shared));
  EXPECT_EQ(index.domainCount(BlockCategory::adult), 1u);
  EXPECT_EQ(index.unavailable(), std::set<BlockCategory>{BlockCategory::adult});
}

TEST(CategoryIndex, EmptyIndexKnowsNoNameAtAll) {
  const CategoryIndex& index = CategoryIndex::empty();
  for (const auto& [category, names] : Blocklists::builtInDomains()) {
    EXPECT_EQ(index.domainCount(category), 0u);
    for (const std::string& name : names) EXPECT_EQ(index.categoriesOf(name), 0) << name;
  }
  EXPECT_TRUE(index.unavailable().empty());
  EXPECT_EQ(index.populatedMask(), 0);
  EXPECT_EQ(&CategoryIndex::empty(), &index);
  EXPECT_EQ(CategoryIndex().distinctDomainCount(), 0u);
}

TEST(SafeSearch, TableHoldsEveryServiceHostAndNothingAround) {
  const auto& table = SafeSearch::table();
  EXPECT_EQ(table.size(), 315u);
  ASSERT_EQ(SafeSearch::googleCountrySuffixes().size(), 152u);
  for (const std::string_view suffix : SafeSearch::googleCountrySuffixes()) {
    const std::string bare = "google." + std::string(suffix);
    EXPECT_EQ(SafeSearch::rewriteTarget(bare), SafeSearch::googleTarget) << bare;
    EXPECT_EQ(SafeSearch::rewriteTarget("www." + bare), SafeSearch::googleTarget) << bare;
    EXPECT_EQ(SafeSearch::rewriteTarget("images." + bare), std::nullopt) << bare;
  }
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"www.bing.com", SafeSearch::bingTarget},
      {"bing.com", SafeSearch::bingTarget},
      {"start.duckduckgo.com", SafeSearch::duckDuckGoTarget},
      {"m.youtube.com", SafeSearch::youTubeTarget},
      {"youtubei.googleapis.com", SafeSearch::youTubeTarget},
      {"www.youtube-nocookie.com", SafeSearch::youTubeTarget},
      {"music.youtube.com", std::nullopt},    // another host of a listed service
      {"google.co.xx", std::nullopt},         // a suffix outside the list
      {"WWW.GOOGLE.COM", std::nullopt},       // no case folding
      {"www.google.com.", std::nullopt},      // no trailing-dot handling
      {"googleapis.com", std::nullopt},
  };
  for (const auto& [host, target] : cases) EXPECT_EQ(SafeSearch::rewriteTarget(host), target) << host;
}

}  // namespace
}  // namespace hearthwall
