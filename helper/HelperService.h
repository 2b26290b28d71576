#pragma once
// The daemon's side of the app interface: serves the five operations by decoding and bounding
// each request, asking the filter service, adding the firewall state to the status, logging, and
// replying with one JSON blob (empty when the reply cannot be encoded). Every operation returns at
// once and replies exactly once from a task on the event loop; several may be in progress. One
// object lives for the daemon's life; only the firewall cache is mutable, behind its own lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "HearthwallDNS/FilterOperations.h"
#include "core/HelperPayloads.h"
#include "base/Moment.h"
#include "helper/Firewall.h"
#include "platform/Clock.h"
#include "platform/Logger.h"
#include "platform/Offload.h"

namespace hearthwall {

// The daemon's version text from its build; "unknown" when the build gave none.
std::string helperVersion();

struct HelperServiceOptions {
  // Reads the firewall state (runs the tool; may block). "unknown" when null.
  std::function<std::string()> readFirewallState;
  // The "service" category of the daemon's log when null.
  std::shared_ptr<Logger> logger;
  // Start time and firewall cache age; the system clock when null. Must outlive the service.
  const Clock* clock = nullptr;
  // Told after each configuration applied, on the event loop; must return at once. The daemon
  // asks the firewall again then, when it has not yet found the DNS port open.
  std::function<void()> configurationApplied;
};

class HelperService final : public HearthwallHelperProtocol, public std::enable_shared_from_this<HelperService> {
 public:
  using Options = HelperServiceOptions;

  // `executor` runs the operations' tasks (the daemon's event loop). The start time is now.
  static std::shared_ptr<HelperService> create(std::shared_ptr<FilterOperations> filter, asio::any_io_executor executor,
                                               Options options = {});
  ~HelperService() override;

  void getStatus(Reply reply) override;
  void applyConfiguration(HelperBlob configuration, Reply reply) override;
  void fetchQueryLog(HelperBlob request, Reply reply) override;
  void fetchQueryStats(HelperBlob request, Reply reply) override;
  void refreshBlocklists(Reply reply) override;

  // The longest failure text logged and replied (bytes).
  static constexpr std::size_t maxFailureMessageBytes = 1024;

  // A configuration whose declared size is over the limit, refused without its bytes.
  void refuseConfiguration(std::size_t declaredSize, Reply reply);

  // The firewall state, read at most once per cache lifetime. Blocks while the tool runs.
  std::string cachedFirewallState() { return firewall_.state(); }

 private:
  HelperService(std::shared_ptr<FilterOperations> filter, asio::any_io_executor executor, Options options);

  // Each task holds the service (its first argument) from the moment it is made.
  asio::awaitable<void> statusTask(std::shared_ptr<HelperService>, std::string version, Reply reply);
  asio::awaitable<void> applyTask(std::shared_ptr<HelperService>, std::optional<HelperBlob> configuration,
                                  std::size_t size, Reply reply);
  // The query-log page and the statistics: decode, normalize, ask, reply; `malformed` answers a
  // request that does not decode.
  template <class Result>
  using FetchOperation = asio::awaitable<Result> (FilterOperations::*)(QueryLogRequest);
  template <class Result>
  asio::awaitable<void> fetchTask(std::shared_ptr<HelperService>, HelperBlob request, Result malformed,
                                  FetchOperation<Result> operation, Reply reply);
  asio::awaitable<void> refreshTask(std::shared_ptr<HelperService>, Reply reply);
  // Coroutine functions rather than capturing lambdas: g++ 12 destroys a lambda handed to
  // co_spawn twice.
  void spawn(asio::awaitable<void> task);

  std::shared_ptr<FilterOperations> filter_;
  asio::any_io_executor executor_;
  std::shared_ptr<Logger> logger_;
  const Clock& clock_;
  Moment startedAt_;
  FirewallStateCache firewall_;
  std::function<void()> configurationApplied_;
  // Runs the firewall tool off the event loop.
  WorkerPool blocking_{1};
  // Decodes configurations (up to 32 MiB) off the event loop, apart from the firewall tool's runs.
  WorkerPool decoding_{1};
};

}  // namespace hearthwall
