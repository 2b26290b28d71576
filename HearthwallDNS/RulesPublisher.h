#pragma once
// The rules queries are answered with: compiles the filter engine of a configuration with the
// current category lists, on a worker of its own and one at a time (seconds for the largest
// configuration, so off the filter service's strand, which answers the status meanwhile, and off
// its file worker), and publishes it with the resolvers of the moment into the serving state. An
// engine compiled before newer lists arrived is compiled again with them; one older than the
// engine published is dropped; while no primary resolver exists, the rules already published stay.
// Lives on the filter service's strand; every member is called there, and the callers keep it
// alive until their calls complete.
#include <cstdint>
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

#include "HearthwallDNS/DNSUpstream.h"
#include "HearthwallDNS/ServingState.h"
#include "core/CategoryIndex.h"
#include "core/FilterConfiguration.h"
#include "core/FilterEngine.h"
#include "platform/Logger.h"
#include "platform/Offload.h"

namespace hearthwall {

class RulesPublisher {
 public:
  // The primary resolver with the fallback behind it, as they are now; empty while no primary
  // resolver exists.
  using Upstream = std::function<std::shared_ptr<DNSUpstream>()>;

  // An engine compiled for one configuration, with the round and the lists it was compiled in.
  struct PreparedRules {
    std::shared_ptr<FilterEngine> engine;
    std::uint64_t round = 0;
    std::uint64_t categoriesVersion = 0;
  };

  // Publishes into `serving`. `beforeCompile`, when set, is called on the compiling worker before
  // each engine is compiled (tests hold a compilation there).
  RulesPublisher(std::shared_ptr<ServingState> serving, Upstream upstream, std::shared_ptr<Logger> logger,
                 std::function<void()> beforeCompile = {});
  RulesPublisher(const RulesPublisher&) = delete;
  RulesPublisher& operator=(const RulesPublisher&) = delete;

  // Compiles `configuration` with the current lists on the compiling worker. Throws what the
  // compilation threw.
  asio::awaitable<PreparedRules> compileRules(std::shared_ptr<const FilterConfiguration> configuration);
  // Publishes `prepared`, compiled for `configuration`; when new lists arrived while it compiled,
  // the rules of `configuration` are compiled again with them first (a compilation that fails then
  // leaves the rules in force and is logged).
  asio::awaitable<void> publish(PreparedRules prepared, std::shared_ptr<const FilterConfiguration> configuration);
  // New lists: every later compilation uses them, and the rules of `configuration` (the one in
  // force; none: nothing more) are compiled again with them and published.
  asio::awaitable<void> updateCategories(CategoryIndex index, std::shared_ptr<const FilterConfiguration> configuration);

 private:
  // Publishes compiled rules with the current resolvers, unless newer ones are out already; the
  // rules already published stay while no primary resolver exists.
  asio::awaitable<void> publishPrepared(PreparedRules prepared);
  // Compiles and publishes the rules of `configuration` with the current lists; a compilation that
  // fails leaves the rules in force and is logged.
  asio::awaitable<void> publishRules(std::shared_ptr<const FilterConfiguration> configuration);

  const std::shared_ptr<ServingState> serving_;
  const Upstream upstream_;
  const std::shared_ptr<Logger> logger_;
  const std::function<void()> beforeCompile_;
  CategoryIndex categories_;
  // Raised by each new category index: rules compiled before it are compiled again.
  std::uint64_t categoriesVersion_ = 0;
  // The last compilation started, and the last published: an engine older than the published
  // one is dropped.
  std::uint64_t rulesCompiled_ = 0;
  std::uint64_t rulesPublished_ = 0;
  // The filter engine's compilation, one at a time.
  WorkerPool compiling_{1};
};

}  // namespace hearthwall
