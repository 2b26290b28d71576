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

std::string syntheticName(std::size_t i) {
  return "host" + std::to_string(i * 7919) + ".zone" + std::to_string(i % 97) + ".net";
}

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
  for (std::size_t i = 0; i < 1000; ++i)
    builder.insert(syntheticName(i), NoPayload{}, [](NoPayload a, NoPayload) { return a; });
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

TEST(DomainTable, AFilterRulesOutMostAbsentNamesButNeverAStoredOne) {
  constexpr std::size_t count = 20000;
  auto build = [&](unsigned loadPercent, unsigned filterBits) {
    DomainTable<NoPayload>::Builder builder;
    for (std::size_t i = 0; i < count; ++i)
      builder.insert(syntheticName(i), NoPayload{}, [](NoPayload a, NoPayload) { return a; });
    return std::move(builder).build(loadPercent, filterBits);
  };
  const auto filtered = build(75, 10);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string text = syntheticName(i);
    const HashedDomain name(text);
    ASSERT_TRUE(filtered.mayContain(name)) << name.text;
    ASSERT_TRUE(filtered.contains(name)) << name.text;
  }
  std::size_t falseHits = 0;
  for (std::size_t i = count; i < 3 * count; ++i) {
    const std::string text = syntheticName(i);
    const HashedDomain name(text);
    falseHits += filtered.mayContain(name) ? 1 : 0;
    ASSERT_FALSE(filtered.contains(name)) << name.text;
  }
  // About 1.5% at 10 bits a name; a filter that let through far more would be worth nothing.
  EXPECT_LT(falseHits, 2 * count * 3 / 100);
  // Slots at 75% with the filter take less room than slots at 60% alone.
  EXPECT_LT(filtered.memoryBytes(), build(60, 0).memoryBytes());
  const std::string absent = syntheticName(count);
  EXPECT_TRUE(build(60, 0).mayContain(HashedDomain(absent)));  // no filter: only lengths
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

// likelyCategoriesOf may only narrow what categoriesOf is asked: whatever the index's shape
// (lists of its own, shared lists, names beside a shared list, built-ins), every category that
// holds a name stays among its likely ones.
TEST(CategoryIndex, LikelyCategoriesNeverLeaveOutOneThatHoldsTheName) {
  CategoryIndex::Builder listBuilder;
  for (std::size_t i = 0; i < 5000; ++i) listBuilder.add(BlockCategory::adult, syntheticName(i));
  const CategoryIndex adultList = std::move(listBuilder).buildWithoutBuiltIns();

  CategoryIndex::Builder builder;
  builder.addAll(BlockCategory::adult, adultList);
  builder.add(BlockCategory::adult, "beside.shared.example");
  for (std::size_t i = 2500; i < 7500; ++i) builder.add(BlockCategory::social, syntheticName(i));
  const CategoryIndex index = std::move(builder).build();
  ASSERT_TRUE(index.sharesListWith(adultList, BlockCategory::adult));

  std::vector<std::string> names = {"beside.shared.example", "absent.example"};
  for (std::size_t i = 0; i < 15000; i += 7) names.push_back(syntheticName(i));
  for (const auto& [category, builtIns] : Blocklists::builtInDomains()) names.push_back(*builtIns.begin());
  const CategoryMask social = categoryBit(BlockCategory::social);
  std::size_t notSocial = 0, ruledOut = 0;
  for (const std::string& name : names) {
    const HashedDomain hashed(name);
    const CategoryMask likely = index.likelyCategoriesOf(hashed);
    const CategoryMask holding = index.categoriesOf(hashed);
    EXPECT_EQ(holding & ~likely, 0) << name;
    EXPECT_EQ(index.categoriesOf(hashed, likely), holding) << name;
    if ((holding & social) == 0) {
      ++notSocial;
      ruledOut += (likely & social) == 0 ? 1 : 0;
    }
  }
  // The social list (a table with a filter) rules out nearly every name it lacks without a probe.
  EXPECT_GT(ruledOut, notSocial * 9 / 10);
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
      {"music.youtube.com", std::nullopt},  // another host of a listed service
      {"google.co.xx", std::nullopt},       // a suffix outside the list
      {"WWW.GOOGLE.COM", std::nullopt},     // no case folding
      {"www.google.com.", std::nullopt},    // no trailing-dot handling
      {"googleapis.com", std::nullopt},
  };
  for (const auto& [host, target] : cases) EXPECT_EQ(SafeSearch::rewriteTarget(host), target) << host;
}

}  // namespace
}  // namespace hearthwall
