#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "HearthwallDNS/RulesPublisher.h"
#include "LoopDriver.h"
#include "ServiceHarness.h"
#include "support/ScriptedUpstream.h"
#include "testing/RecordingLogger.h"

namespace hearthwall {
namespace {

using testsupport::runTask;

// A publisher into a serving state of its own, on a loop the test runs; the resolvers of the
// moment are whatever `upstream` holds.
struct RulesRig {
  std::shared_ptr<const FilterConfiguration> blocking(std::vector<std::string> domains,
                                                      std::vector<BlockCategory> categories = {}) {
    auto configuration = testsupport::configuration("127.0.0.1", std::move(domains));
    for (const auto category : categories) configuration.defaultPolicy.blockedCategories.push_back({category, {}});
    return std::make_shared<const FilterConfiguration>(std::move(configuration));
  }
  RulesPublisher::PreparedRules compile(std::shared_ptr<const FilterConfiguration> configuration) {
    return runTask(io, publisher.compileRules(std::move(configuration)));
  }
  void publish(RulesPublisher::PreparedRules prepared, std::shared_ptr<const FilterConfiguration> configuration) {
    runTask(io, publisher.publish(std::move(prepared), std::move(configuration)));
  }
  void updateCategories(std::set<std::string> social, std::shared_ptr<const FilterConfiguration> configuration) {
    CategoryIndex index(std::map<BlockCategory, std::set<std::string>>{{BlockCategory::social, std::move(social)}},
                        std::set<BlockCategory>{});
    runTask(io, publisher.updateCategories(std::move(index), std::move(configuration)));
  }
  // Whether the published rules block `domain`; nothing while none are published.
  std::optional<bool> blocks(const std::string& domain) const {
    const auto rules = serving->rules();
    if (!rules) return std::nullopt;
    return rules->engine.evaluate(domain, std::nullopt, Moment{760000000}).action.kind ==
           FilterVerdict::Action::Kind::block;
  }

  asio::io_context io;
  std::shared_ptr<ServingState> serving = std::make_shared<ServingState>(nullptr, nullptr);
  std::shared_ptr<DNSUpstream> upstream = std::make_shared<testsupport::ScriptedUpstream>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  int failingCompiles = 0;
  // Runs on the compiling worker; the test sets it before the call that compiles.
  void beforeCompile() {
    if (failingCompiles == 0) return;
    --failingCompiles;
    throw std::bad_alloc();
  }
  RulesPublisher publisher{serving, [this] { return upstream; }, logger, [this] { beforeCompile(); }};
};

TEST(RulesPublisher, RulesArePublishedOnlyWithAPrimaryResolver) {
  RulesRig rig;
  rig.upstream.reset();
  const auto configuration = rig.blocking({"blocked.example"});
  rig.publish(rig.compile(configuration), configuration);
  EXPECT_EQ(rig.blocks("blocked.example"), std::nullopt);

  rig.upstream = std::make_shared<testsupport::ScriptedUpstream>();
  rig.publish(rig.compile(configuration), configuration);
  EXPECT_EQ(rig.blocks("blocked.example"), true);
  EXPECT_EQ(rig.serving->rules()->upstream, rig.upstream);

  // Without a primary again, the rules in force stay.
  rig.upstream.reset();
  const auto other = rig.blocking({"other.example"});
  rig.publish(rig.compile(other), other);
  EXPECT_EQ(rig.blocks("blocked.example"), true);
  EXPECT_EQ(rig.blocks("other.example"), false);
}

TEST(RulesPublisher, AnEngineOlderThanThePublishedOneIsDropped) {
  RulesRig rig;
  const auto older = rig.blocking({"older.example"});
  const auto newer = rig.blocking({"newer.example"});
  auto first = rig.compile(older);
  auto second = rig.compile(newer);
  rig.publish(std::move(second), newer);
  rig.publish(std::move(first), older);
  EXPECT_EQ(rig.blocks("newer.example"), true);
  EXPECT_EQ(rig.blocks("older.example"), false);
}

// Lists that arrive while a configuration's rules compile are compiled into them before they are
// published; lists that arrive later are compiled into the rules in force.
TEST(RulesPublisher, NewListsAreCompiledIntoTheRules) {
  RulesRig rig;
  const auto configuration = rig.blocking({}, {BlockCategory::social});
  auto prepared = rig.compile(configuration);
  rig.updateCategories({"early.example"}, nullptr);
  EXPECT_EQ(rig.blocks("early.example"), std::nullopt) << "nothing in force to compile again";
  rig.publish(std::move(prepared), configuration);
  EXPECT_EQ(rig.blocks("early.example"), true);

  rig.updateCategories({"later.example"}, configuration);
  EXPECT_EQ(rig.blocks("later.example"), true);
  EXPECT_EQ(rig.blocks("early.example"), false);
}

TEST(RulesPublisher, ACompilationWithNewListsThatFailsKeepsTheRulesInForce) {
  RulesRig rig;
  const auto configuration = rig.blocking({}, {BlockCategory::social});
  rig.updateCategories({"kept.example"}, nullptr);
  rig.publish(rig.compile(configuration), configuration);
  ASSERT_EQ(rig.blocks("kept.example"), true);

  rig.failingCompiles = 1;
  rig.updateCategories({"new.example"}, configuration);
  EXPECT_EQ(rig.blocks("kept.example"), true);
  EXPECT_EQ(rig.blocks("new.example"), false);
  ASSERT_EQ(rig.logger->messages().size(), 1u);
  EXPECT_EQ(rig.logger->messages()[0].rfind("Couldn't compile the rules with the new lists: ", 0), 0u);

  // The next lists compile again.
  rig.updateCategories({"new.example"}, configuration);
  EXPECT_EQ(rig.blocks("new.example"), true);
}

}  // namespace
}  // namespace hearthwall
