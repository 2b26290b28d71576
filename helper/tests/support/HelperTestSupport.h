#pragma once
// Shared pieces of the daemon front's tests: a scripted filter service that records what the
// front hands it, and a sample configuration.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>

#include "HearthwallDNS/FilterOperations.h"
#include "core/FilterConfiguration.h"
#include "core/HelperPayloads.h"
#include "testing/TemporaryDirectory.h"
#include "testing/TestEventLoop.h"

namespace hearthwall::testsupport {

class FakeFilter final : public FilterOperations {
 public:
  asio::awaitable<HelperStatus> status(std::int64_t protocolVersion, std::string helperVersion,
                                       Moment startedAt) override;
  asio::awaitable<void> apply(FilterConfiguration configuration) override;
  asio::awaitable<QueryLogPage> queryLog(QueryLogRequest request) override;
  asio::awaitable<QueryStats> queryStats(QueryLogRequest request) override;
  asio::awaitable<void> refreshBlocklists() override;

  // What the next calls answer.
  std::optional<Moment> configurationGeneratedAt;  // copied into the status
  std::optional<std::string> applyFailure;         // apply throws this text
  QueryLogPage page;
  QueryStats stats;

  // While held, an apply is recorded and then waits until released, as one being put in force.
  void holdApplies() { holding_ = true; }
  void releaseApplies();
  // Lets the applies held now go on while later ones are still held: releasing and holding again
  // would let one that arrives in between through.
  void releaseHeldApplies();

  std::vector<FilterConfiguration> applied() const;
  std::vector<QueryLogRequest> logRequests() const;
  std::vector<QueryLogRequest> statsRequests() const;
  int statusCalls() const { return statusCalls_; }
  int refreshCalls() const { return refreshCalls_; }

 private:
  mutable std::mutex mutex_;
  std::vector<FilterConfiguration> applied_;
  std::vector<QueryLogRequest> logRequests_;
  std::vector<QueryLogRequest> statsRequests_;
  std::atomic<int> statusCalls_{0};
  std::atomic<int> refreshCalls_{0};
  std::atomic<bool> holding_{false};
  std::vector<std::shared_ptr<asio::steady_timer>> heldApplies_;

  // Called with mutex_ held.
  void releaseHeldLocked();
};

// A configuration the core accepts.
FilterConfiguration sampleConfiguration();

}  // namespace hearthwall::testsupport
