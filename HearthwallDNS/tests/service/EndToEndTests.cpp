/*
 * Checks saved state, filtering, logging and counters in a single run. The configuration and the
 * category list are written to the state directory before the service starts, and no configuration
 * is applied afterwards, so the rules under test can only come from those files. Five lookups then
 * go through the running service, and the log, statistics and status are compared with exactly
 * those five, so adding or reordering a case changes the later expectations.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDNS/BlocklistCache.h"
#include "HearthwallDNS/FilterService.h"
#include "ServiceHarness.h"
#include "core/Constants.h"
#include "base/Json.h"

namespace hearthwall {
namespace {

namespace fs = std::filesystem;
using testsupport::upstreamAnswer;

// A saved configuration and a cached category list in the state directory, a real service on
// 127.0.0.1 resolving through its own resolver to the stub upstream, and queries over both
// transports.
TEST(FilterServiceEndToEnd, SavedRulesAndCachedListsFilterOverUDPAndTCP) {
  TemporaryDirectory directory;
  const fs::path state = directory.path() / "state";
  fs::create_directories(state);

  const auto listURL = *URL::parse("https://lists.example/adult.txt");
  auto saved = testsupport::configuration("127.0.0.1", {"blocked.example"});
  saved.blocklistSources = {BlocklistSource{BlockCategory::adult, listURL}};
  saved.defaultPolicy.blockedCategories = {{BlockCategory::adult, std::nullopt}};
  writeFile(state / "filter-configuration.json", encodeDocument(saved));

  // The policy's own blocked domains don't include listed.example, so a blocked answer for it has
  // to come from this cached list.
  CategoryIndex::Builder names;
  names.add(BlockCategory::adult, "listed.example");
  BlocklistCache(state / "blocklists")
      .store(std::move(names).buildWithoutBuiltIns(), BlocklistMetadata{listURL, Moment::now(), 1},
             BlockCategory::adult);

  testsupport::ServiceHarness harness({.stateDirectory = state, .redirectResolvers = false});
  harness.start();
  const auto port = harness.servingPort();

  struct Case {
    const char* name;
    bool tcp;
    IPv4 answer;
  };
  const IPv4 blocked = IPv4::fromOctets(0, 0, 0, 0);
  // The www case shows that blocking a domain also covers names beneath it.
  const Case cases[] = {
      {"blocked.example", false, blocked},       {"www.blocked.example", true, blocked},
      {"listed.example", true, blocked},         {"allowed.example", false, upstreamAnswer},
      {"allowed.example", true, upstreamAnswer},
  };
  std::uint16_t id = 1;
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.name) + (test.tcp ? " over TCP" : " over UDP"));
    const auto query = DNSMessageBuilder::query(id++, test.name, DNSRecordType::a);
    const auto reply = readAReply(test.tcp ? askTCP(port, query) : askUDP(port, query));
    // Stops here without a reply, because the next checks dereference it.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rcode, 0);
    EXPECT_EQ(reply->addresses, std::vector<IPv4>{test.answer});
  }
  // Allowed names went to the stub through the service's own resolver.
  EXPECT_GE(harness.upstream().receivedCount(DNSTransport::udp), 2u);

  const auto page = harness.loop().run(harness.service().queryLog(QueryLogRequest{}));
  EXPECT_FALSE(page.error);
  std::vector<std::string> logged;
  for (const auto& entry : page.entries) logged.push_back(entry.domain);
  // Newest first, and only the three blocked lookups: the two allowed ones leave no entry.
  EXPECT_EQ(logged, (std::vector<std::string>{"listed.example", "www.blocked.example", "blocked.example"}));
  ASSERT_EQ(page.entries.size(), 3u);
  EXPECT_EQ(page.entries[0].category, BlockCategory::adult);
  EXPECT_EQ(page.entries[2].clientIP, "127.0.0.1");

  const auto stats = harness.loop().run(harness.service().queryStats(QueryLogRequest{}));
  EXPECT_EQ(stats.total, 3);

  const auto status = harness.status();
  EXPECT_EQ(status.configurationGeneratedAt, saved.generatedAt);
  // Three filtered lookups plus two forwarded ones; unlike the log total, this counts both.
  EXPECT_EQ(status.queriesAnswered, 5);
  EXPECT_EQ(status.queriesFiltered, 3);
  ASSERT_TRUE(status.blocklists);
  ASSERT_EQ(status.blocklists->size(), 1u);
  EXPECT_EQ(status.blocklists->at(0).domainCount, 1);
}

}  // namespace
}  // namespace hearthwall
