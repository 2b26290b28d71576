#pragma once
// The daemon's filtering core: owns the configuration in force and everything serving it, and
// keeps them following each applied configuration: validate, compile, save, activate. Each part is
// a class of its own: ConfigurationStore (the saved document and its fail mode), ActivityLog (the
// query log), ServingState (what the responder reads), ResolverSet (the upstream and fallback
// resolvers), RulesPublisher (the filter engine in force), BlocklistManager (the category lists),
// ServerSupervisor (the DNS server) and SleepSupervisor (the sleep lock). The service itself keeps
// the order of the steps, the start and its retries after a failure, and the status.
// A serialized object: every operation runs on the service's strand of the shared
// io_context, one at a time, and those that wait (server start and stop, the blocklist manager)
// let others run meanwhile, re-checking the state afterwards. Query tasks on the event loop's
// threads never enter the strand: they read only the serving state.
//
// The daemon's front (helper/) asks it for its five operations as FilterOperations, the interface
// beside it, and sees nothing else of it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "HearthwallDNS/ActivityLog.h"
#include "HearthwallDNS/BlocklistManager.h"
#include "HearthwallDNS/ConfigurationStore.h"
#include "HearthwallDNS/DNSServer.h"
#include "HearthwallDNS/FilterOperations.h"
#include "HearthwallDNS/GrowingRetry.h"
#include "HearthwallDNS/ResolverSet.h"
#include "HearthwallDNS/RulesPublisher.h"
#include "HearthwallDNS/ServerSupervisor.h"
#include "HearthwallDNS/ServingState.h"
#include "HearthwallDNS/SleepSupervisor.h"
#include "HearthwallDNS/UpstreamResolver.h"
#include "core/CategoryIndex.h"
#include "base/Error.h"
#include "core/FilterConfiguration.h"
#include "core/FilterEngine.h"
#include "core/HelperPayloads.h"
#include "core/MACAddress.h"
#include "base/Moment.h"
#include "core/QueryLogPayloads.h"
#include "platform/Clock.h"
#include "platform/Logger.h"
#include "platform/Offload.h"
#include "platform/SleepInhibitor.h"

namespace hearthwall {

class ClientDirectory;

// upstreamUnavailable: an apply whose document was saved and activated, but whose upstream
// resolver could not be set up: the previous rules stay in force until an activation succeeds in
// making one. rulesNotPrepared: an apply whose rules could not be compiled (the machine ran short,
// most often): nothing was saved and the rules in force stay.
enum class FilterServiceErrorKind { upstreamUnavailable, rulesNotPrepared };
using FilterServiceError = TypedError<FilterServiceErrorKind>;

// How a filter service is wired; the defaults are the daemon's.
struct FilterServiceOptions {
  // The "filter" category of the daemon's log when null.
  std::shared_ptr<Logger> logger;
  // logind's idle inhibitor when null.
  std::shared_ptr<SleepInhibitor> sleepInhibitor;
  // Wall clock of the queries (lookup times, log entries); the system clock when null. Must
  // outlive the service.
  const Clock* clock = nullptr;
  // Port of the upstream and fallback resolvers.
  std::uint16_t upstreamPort = UpstreamResolver::defaultPort;
  // Makes the resolver for one address; throws when it cannot. UpstreamResolver::makeUDPUpstream
  // (default time-out and attempts) when empty.
  ResolverSet::Factory makeUpstream;
  BlocklistManager::Options blocklists;
  DNSServer::Limits serverLimits;
  // Queries waiting on the upstream at once, in all and per client.
  ForwardBudget::Limits forwards;
  // Whether the query log's writes run at low priority (nice 10), behind the answering threads (the
  // daemon: a flood of blocked names beyond what the log can write then costs log lines, never
  // answer speed).
  bool backgroundQueryLog = false;
  // Awaited on the service's strand right before each server start; tests hold a start here to
  // let other operations arrive meanwhile. Nothing when empty.
  std::function<asio::awaitable<void>()> beforeServerStart;
  // Called on the compiling worker before each filter engine is compiled; tests hold a
  // compilation there. Nothing when empty.
  std::function<void()> beforeCompile;
  // Runs right before the saved configuration is decoded at start (tests fail an allocation
  // there). Nothing when empty.
  std::function<void()> beforeDecode;
  // First wait before a failed start (the saved configuration could not be read or its rules not
  // compiled, for want of memory most often) is tried again; each further failure doubles it, up
  // to startRetryLimit.
  std::chrono::nanoseconds startRetryInterval = std::chrono::seconds(2);
  std::chrono::nanoseconds startRetryLimit = std::chrono::minutes(5);
  // First wait before the sleep lock is asked for again after a refusal; each further refusal
  // doubles it, up to sleepRetryLimit.
  std::chrono::nanoseconds sleepRetryInterval = std::chrono::seconds(30);
  std::chrono::nanoseconds sleepRetryLimit = std::chrono::minutes(30);
};

class FilterService : public FilterOperations, public std::enable_shared_from_this<FilterService> {
 public:
  // Downloads one list (BlocklistManager::download in the daemon).
  using BlocklistFetch = BlocklistManager::Fetch;
  using UpstreamFactory = decltype(FilterServiceOptions::makeUpstream);

  // Wait between two tries to start the DNS server, on a clock that counts through sleep.
  static constexpr std::chrono::nanoseconds defaultRetryInterval = std::chrono::seconds(30);
  // Query log rows older than this are deleted (seconds).
  static constexpr double queryLogRetention = QueryLogEntry::retentionSeconds;
  // Seconds between a query log batch's first entry and its write.
  static constexpr double queryLogFlushDelay = 1.0;
  static constexpr const char* queryLogFileName = "querylog.sqlite";
  static constexpr const char* blocklistDirectoryName = "blocklists";
  // Prefix of the status text when the primary resolver could not be made.
  static constexpr std::string_view upstreamSetupFailedPrefix = "Couldn't set up the upstream resolver: ";

  using Statistics = ServingState::Statistics;

  using Options = FilterServiceOptions;

  // Prepares the state directory (0700) and opens the query log in it; a failure of either leaves
  // the query log absent with its reason kept for the status. Never fails. `group` runs the
  // service's strand, the server's and the resolvers' sockets, and must outlive the service.
  static std::shared_ptr<FilterService> create(std::filesystem::path stateDirectory, std::string host,
                                               std::uint16_t port, asio::io_context& group,
                                               std::shared_ptr<ClientDirectory> clients, BlocklistFetch blocklistFetch,
                                               std::chrono::nanoseconds retryInterval = defaultRetryInterval,
                                               Options options = {});
  ~FilterService();
  FilterService(const FilterService&) = delete;
  FilterService& operator=(const FilterService&) = delete;

  // Activates the saved configuration, or the built-in default. Called once at start-up. Never
  // throws: a start that fails (the machine short of memory while the saved file is read or its
  // rules compiled) is logged, named in the status and tried again after a growing wait, until
  // one succeeds, an apply puts a configuration in force or the service stops.
  asio::awaitable<void> start();
  // Validates, compiles, saves and activates `configuration`; completes after the whole
  // activation (a server start included). Throws FilterConfiguration::ValidationError, a
  // FilterServiceError (rulesNotPrepared) or the saving error with nothing changed, or
  // FilterServiceError (upstreamUnavailable) when the activation could not set up the upstream.
  asio::awaitable<void> apply(FilterConfiguration configuration) override;
  // Releases the sleep lock, ends the list refresh loop and the start retries, stops the server
  // and the resolvers and writes the query log's pending entries. Never throws.
  asio::awaitable<void> stop();

  // The running server's port; nothing while none runs.
  asio::awaitable<std::optional<std::uint16_t>> listeningPort();
  // The daemon's status without its firewall state. Never throws.
  asio::awaitable<HelperStatus> status(std::int64_t protocolVersion, std::string helperVersion,
                                       Moment startedAt) override;
  // One page of the query log, or an empty page with the reason it is unavailable.
  asio::awaitable<QueryLogPage> queryLog(QueryLogRequest request) override;
  asio::awaitable<QueryStats> queryStats(QueryLogRequest request) override;
  // Downloads every configured list now; returns at once before the first activation.
  asio::awaitable<void> refreshBlocklists() override;

  // Whether a configuration file is saved. Any thread.
  bool hasSavedConfiguration() const;
  // The counters as they are now. Any thread.
  Statistics statistics() const;
  // Runs `job` on the service's strand once no operation holds it: the daemon's watchdog sees from
  // it that the strand still moves. Any thread; throws only what posting throws (no memory).
  void runOnStrand(std::function<void()> job);

 private:
  // Everything but the supervisors, which create() adds once the service is shared.
  FilterService(std::filesystem::path stateDirectory, std::uint16_t port, asio::io_context& group,
                std::shared_ptr<ClientDirectory> clients, BlocklistFetch blocklistFetch, Options& options);
  // The query log's options: its retention and flush delay, and its writer's priority.
  static QueryLogStore::Options queryLogOptions(const Options& options, std::shared_ptr<Logger> logger);

  // Everything below runs on the strand. The operations' `self` keeps the service alive until
  // they end.
  asio::awaitable<void> startOnStrand(std::shared_ptr<FilterService> self);
  asio::awaitable<void> applyOnStrand(std::shared_ptr<FilterService> self, FilterConfiguration configuration);
  asio::awaitable<void> stopOnStrand(std::shared_ptr<FilterService> self);
  asio::awaitable<std::optional<std::uint16_t>> listeningPortOnStrand(std::shared_ptr<FilterService> self);
  asio::awaitable<HelperStatus> statusOnStrand(std::shared_ptr<FilterService> self, std::int64_t protocolVersion,
                                               std::string helperVersion, Moment startedAt);
  asio::awaitable<QueryLogPage> queryLogOnStrand(std::shared_ptr<FilterService> self, QueryLogRequest request);
  asio::awaitable<QueryStats> queryStatsOnStrand(std::shared_ptr<FilterService> self, QueryLogRequest request);
  asio::awaitable<void> refreshOnStrand(std::shared_ptr<FilterService> self);
  static asio::awaitable<void> updateCategoriesOnStrand(std::shared_ptr<FilterService> self, CategoryIndex index);

  // On the file worker, at the first start: what in the state folder this process does not own,
  // in the status's words (logged too); nothing when it owns it all.
  std::optional<std::string> unownedState() const;
  // One try at the start: load, compile, activate. False when it failed: it is then logged and
  // named in the status (startProblem_), and the load is not counted against the saved file.
  asio::awaitable<bool> attemptStart(bool first);
  void scheduleStartRetry();
  // One try of the start retries; true when they are over. The service is held only during a try:
  // one that goes away ends the retries.
  static asio::awaitable<bool> startRetryAttempt(std::weak_ptr<FilterService> service);

  // Installs `configuration`, whose rules `prepared` holds: only now is it in force. Then
  // resolvers, rules, lists, the sleep lock, then the server. Returns the text of a failed primary
  // resolver set-up, if any.
  asio::awaitable<std::optional<std::string>> activate(std::shared_ptr<const FilterConfiguration> configuration,
                                                       RulesPublisher::PreparedRules prepared);
  asio::awaitable<void> configureBlocklists(std::vector<BlocklistSource> sources);
  static asio::awaitable<void> deliverCategories(std::weak_ptr<FilterService> service, CategoryIndex index);

  // Fields set at creation.
  const std::filesystem::path stateDirectory_;
  const std::uint16_t port_;
  asio::io_context& group_;
  asio::strand<asio::io_context::executor_type> strand_;
  std::shared_ptr<Logger> logger_;
  BlocklistManager::Options blocklistOptions_;
  ConfigurationStore store_;
  // The query log, or why it is unavailable.
  ActivityLog log_;
  std::shared_ptr<ServingState> serving_;
  BlocklistFetch blocklistFetch_;
  // The configuration file's reads and writes, validation and the sleep lock's D-Bus calls: never
  // on the event loop. Shared with the sleep supervisor.
  std::shared_ptr<WorkerPool> files_ = std::make_shared<WorkerPool>(1);

  // Fields owned by the strand.
  // Shared with a compilation still running on it.
  std::shared_ptr<const FilterConfiguration> configuration_;
  // Why start-up could not serve the saved configuration; cleared by the next saved apply.
  std::optional<std::string> configurationProblem_;
  // Why the start failed, while it is being tried again; cleared by a start or apply that puts a
  // configuration in force.
  std::optional<std::string> startProblem_;
  // What in the state folder this process does not own, found by the first start.
  std::optional<std::string> stateOwnershipProblem_;
  // A start or an apply has put a configuration in force: a start retry has nothing left to do.
  bool settled_ = false;
  // Set by stop: no start is tried again.
  bool stopping_ = false;
  // The start's tries after a failure.
  GrowingRetry startRetry_;
  ResolverSet resolvers_;
  RulesPublisher rules_;
  std::shared_ptr<BlocklistManager> blocklists_;
  std::shared_ptr<ServerSupervisor> supervisor_;
  std::shared_ptr<SleepSupervisor> sleep_;
  // Raised by every activation and by stop: a waiting activation that finds it moved on leaves the
  // later steps to the newer one.
  std::uint64_t activationGeneration_ = 0;
};

}  // namespace hearthwall
