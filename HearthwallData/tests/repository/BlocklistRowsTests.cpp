// The category list rows.
#include "support/RepositoryFixture.h"

#include "core/ConfigurationValidation.h"

namespace hearthwall {
namespace {

using BlocklistRows = RepositoryTest;

std::shared_ptr<Blocklist> findRow(ModelContext& context, std::string_view category) {
  for (const auto& list : context.fetch<Blocklist>()) {
    if (list->categoryRaw == category) return list;
  }
  return nullptr;
}

TEST_F(BlocklistRows, SeedingMakesEachMissingDefaultRowOnce) {
  repository.seedBlocklists();
  EXPECT_EQ(takeSaves(), 1);
  std::vector<std::string> categories;
  for (const auto& list : context.fetch<Blocklist>()) {
    categories.push_back(list->categoryRaw);
    EXPECT_TRUE(list->enabled);
    EXPECT_EQ(list->lastUpdated, std::nullopt);
    EXPECT_EQ(list->domainCount, 0);
  }
  EXPECT_EQ(categories, (std::vector<std::string>{"adult", "gambling", "social", "doh", "vpnProxy"}));
  repository.seedBlocklists();
  EXPECT_EQ(takeSaves(), 0);
  EXPECT_EQ(context.fetchCount<Blocklist>(), 5u);

  // A disabled row of another address still is the category's row.
  for (const auto& list : context.fetch<Blocklist>()) {
    if (list->categoryRaw != "adult") context.deleteRecord(*list);
  }
  auto adult = findRow(context, "adult");
  adult->enabled = false;
  adult->sourceURL = *URL::parse("https://mine.example/adult.txt");
  context.save();
  repository.seedBlocklists();
  EXPECT_EQ(context.fetchCount<Blocklist>(), 5u);
  EXPECT_EQ(adult->sourceURL.absoluteString(), "https://mine.example/adult.txt");
}

TEST_F(BlocklistRows, AddressEdits) {
  repository.seedBlocklists();
  auto social = findRow(context, "social");
  const auto defaultAddress = social->sourceURL;
  social->lastUpdated = Moment{500};
  social->domainCount = 1200;
  context.save();
  takeSaves();

  for (const std::string text : {"http://lists.example/social.txt", " https:///social.txt", "lists.example/social.txt",
                                 "https://lists example/x", "", "ftp://lists.example/x"}) {
    expectRefusal([&] { repository.setBlocklistURL(*social, text); }, RepositoryError::invalidBlocklistURL(text),
                  "\u201C" + text + "\u201D isn't an https:// address.");
  }
  EXPECT_EQ(social->sourceURL, defaultAddress);

  // The same address keeps the date and count, and still saves.
  repository.setBlocklistURL(*social, defaultAddress.absoluteString());
  EXPECT_EQ(social->domainCount, 1200);
  EXPECT_EQ(takeSaves(), 1);
  // Blanks around are dropped; a capital scheme is fine; a new address clears date and count.
  repository.setBlocklistURL(*social, " \tHTTPS://lists.example/social.txt  ");
  EXPECT_EQ(social->sourceURL.absoluteString(), "HTTPS://lists.example/social.txt");
  EXPECT_EQ(social->lastUpdated, std::nullopt);
  EXPECT_EQ(social->domainCount, 0);
  // The stored address passes the daemon's own validation.
  FilterConfiguration configuration;
  configuration.upstreamResolver = "1.1.1.1";
  configuration.blocklistSources.push_back({BlockCategory::social, social->sourceURL});
  EXPECT_NO_THROW(configuration.validate());

  repository.resetBlocklistURL(*social);
  EXPECT_EQ(social->sourceURL, defaultAddress);
  takeSaves();
  auto games = std::make_shared<Blocklist>(UUID::random(), BlockCategory::games, *URL::parse("https://g.example/x"),
                                           std::nullopt, 3);
  context.insert(games);
  context.save();
  takeSaves();
  repository.resetBlocklistURL(*games);
  EXPECT_EQ(games->sourceURL.absoluteString(), "https://g.example/x");
  EXPECT_EQ(takeSaves(), 0);

  repository.setBlocklistEnabled(*games, false);
  EXPECT_FALSE(games->enabled);
  EXPECT_EQ(takeSaves(), 1);
}

TEST_F(BlocklistRows, StatusesAreTakenOverOnlyForTheRowsOwnAddress) {
  repository.seedBlocklists();
  auto adult = findRow(context, "adult");
  auto doh = findRow(context, "doh");
  auto gambling = findRow(context, "gambling");
  takeSaves();
  const std::vector<BlocklistStatus> statuses{
      {BlockCategory::adult, adult->sourceURL, 5000, Moment{100}, std::nullopt},
      {BlockCategory::doh, *URL::parse("https://old.example/doh.txt"), 70, Moment{100}, std::nullopt},
      {BlockCategory::gambling, gambling->sourceURL, 80, std::nullopt, "download failed"},
  };
  repository.applyBlocklistStatuses(statuses);
  EXPECT_EQ(adult->domainCount, 5000);
  EXPECT_EQ(adult->lastUpdated, Moment{100});
  EXPECT_EQ(doh->domainCount, 0);
  EXPECT_EQ(gambling->domainCount, 0);
  EXPECT_EQ(takeSaves(), 1);
  repository.applyBlocklistStatuses(statuses);
  EXPECT_EQ(takeSaves(), 0);
}

}  // namespace
}  // namespace hearthwall
