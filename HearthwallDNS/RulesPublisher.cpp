#include "HearthwallDNS/RulesPublisher.h"

#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/ResourceFailure.h"
#include "platform/Memory.h"

namespace hearthwall {

RulesPublisher::RulesPublisher(std::shared_ptr<ServingState> serving, Upstream upstream, std::shared_ptr<Logger> logger,
                               std::function<void()> beforeCompile)
    : serving_(std::move(serving)),
      upstream_(std::move(upstream)),
      logger_(std::move(logger)),
      beforeCompile_(std::move(beforeCompile)),
      categories_(std::map<BlockCategory, std::set<std::string>>{}, std::set<BlockCategory>{}) {}

asio::awaitable<RulesPublisher::PreparedRules> RulesPublisher::compileRules(
    std::shared_ptr<const FilterConfiguration> configuration) {
  PreparedRules prepared;
  prepared.round = ++rulesCompiled_;
  prepared.categoriesVersion = categoriesVersion_;
  auto compiling = offload(compiling_, [this, configuration = std::move(configuration), categories = categories_] {
    if (beforeCompile_) beforeCompile_();
    // What the apply freed so far (the request, its decoding) goes back first: the allocator would
    // keep it while the engine, the largest piece, is built beside the one in force.
    returnFreeMemory();
    return std::make_shared<FilterEngine>(*configuration, categories);
  });
  prepared.engine = co_await std::move(compiling);
  co_return prepared;
}

asio::awaitable<void> RulesPublisher::publish(PreparedRules prepared,
                                              std::shared_ptr<const FilterConfiguration> configuration) {
  if (prepared.categoriesVersion == categoriesVersion_) {
    co_await publishPrepared(std::move(prepared));
  } else {
    // New lists arrived while it compiled: their rules are compiled again with them.
    prepared.engine.reset();
    co_await publishRules(std::move(configuration));
  }
}

asio::awaitable<void> RulesPublisher::updateCategories(CategoryIndex index,
                                                       std::shared_ptr<const FilterConfiguration> configuration) {
  categories_ = std::move(index);
  ++categoriesVersion_;
  co_await publishRules(std::move(configuration));
}

asio::awaitable<void> RulesPublisher::publishRules(std::shared_ptr<const FilterConfiguration> configuration) {
  if (!configuration || !upstream_()) co_return;
  PreparedRules prepared;
  std::exception_ptr failure;
  try {
    prepared = co_await compileRules(std::move(configuration));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The rules in force stay; the next new lists or apply compile again.
    logger_->error(formatLog("Couldn't compile the rules with the new lists: %s", describeFailure(failure).c_str()));
    co_return;
  }
  co_await publishPrepared(std::move(prepared));
}

asio::awaitable<void> RulesPublisher::publishPrepared(PreparedRules prepared) {
  // The worker compiles in order, so a newer engine published first is only a guard's case; the
  // resolvers are taken as they are now, and without a primary the rules in force stay.
  if (prepared.round < rulesPublished_) co_return;
  auto upstream = upstream_();
  if (!upstream) co_return;
  rulesPublished_ = prepared.round;
  auto replaced = serving_->publish(ServingState::Rules{std::move(*prepared.engine), std::move(upstream)});
  prepared.engine.reset();
  // Freed on the worker, after the queries that took them: neither a loop's query nor the strand
  // pays for it.
  auto freeing = offload(compiling_, [replaced = std::move(replaced)]() mutable { replaced.reset(); });
  co_await std::move(freeing);
}

}  // namespace hearthwall
