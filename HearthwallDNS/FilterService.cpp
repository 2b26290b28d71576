#include "HearthwallDNS/FilterService.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <stdexcept>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "HearthwallDNS/ClientDirectory.h"
#include "HearthwallDNS/LegacyState.h"
#include "HearthwallDNS/QueryLogStore.h"
#include "core/ConfigurationValidation.h"
#include "core/Constants.h"
#include "platform/AtomicFile.h"
#include "platform/BootTimer.h"
#include "platform/Offload.h"
#include "platform/ThisProcess.h"

namespace hearthwall {

namespace {

std::shared_ptr<UpstreamResolver> makeUDPUpstream(IPv4 host, std::uint16_t port, asio::any_io_executor group) {
  return UpstreamResolver::makeUDPUpstream(host, port, std::move(group));
}

// Runs a blocking store call on the store's own queue and resumes the caller on its executor
// afterwards, so the query log never holds an event-loop thread. The caller holds `store` until it
// is resumed, so the queue's thread never drops the last reference (a store released there would
// have its queue join itself).
template <class Work>
auto onStoreQueue(const std::shared_ptr<QueryLogStore>& store, Work work) {
  return offload(store->queue(), [raw = store.get(), work = std::move(work)]() mutable { return work(*raw); });
}

}  // namespace

// The pending start retry: the loop's sleep and whether the loop was told to end. Strand only.
struct FilterService::RetryTask {
  explicit RetryTask(asio::any_io_executor executor) : timer(std::move(executor), systemClock()) {}
  BootTimer timer;

  bool cancelled() const { return timer.cancelled(); }
  void cancel() { timer.cancel(); }
};

// A first-come, first-served lock for coroutines on the strand: the server's start and stop wait
// for the network, and two of them must never run at once (a second start would find the port
// taken by the first). Strand only.
class FilterService::ServerLock {
 public:
  explicit ServerLock(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  class Guard {
   public:
    explicit Guard(ServerLock& lock) : lock_(&lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->release();
    }

   private:
    ServerLock* lock_;
  };

  asio::awaitable<Guard> acquire() {
    if (!held_) {
      held_ = true;
      co_return Guard(*this);
    }
    auto turn = std::make_shared<asio::steady_timer>(executor_, asio::steady_timer::time_point::max());
    waiters_.push_back(turn);
    std::error_code ignored;
    // The releasing holder hands the lock over by cancelling this wait.
    co_await turn->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_return Guard(*this);
  }

 private:
  void release() {
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    next->cancel();
  }

  asio::any_io_executor executor_;
  bool held_ = false;
  std::deque<std::shared_ptr<asio::steady_timer>> waiters_;
};

std::shared_ptr<FilterService> FilterService::create(std::filesystem::path stateDirectory, std::string host,
                                                     std::uint16_t port, asio::io_context& group,
                                                     std::shared_ptr<ClientDirectory> clients,
                                                     BlocklistFetch blocklistFetch,
                                                     std::chrono::nanoseconds retryInterval, Options options) {
  return std::shared_ptr<FilterService>(new FilterService(std::move(stateDirectory), std::move(host), port, group,
                                                          std::move(clients), std::move(blocklistFetch),
                                                          retryInterval, std::move(options)));
}

FilterService::FilterService(std::filesystem::path stateDirectory, std::string host, std::uint16_t port,
                             asio::io_context& group, std::shared_ptr<ClientDirectory> clients,
                             BlocklistFetch blocklistFetch, std::chrono::nanoseconds retryInterval, Options options)
    : stateDirectory_(std::move(stateDirectory)),
      host_(std::move(host)),
      port_(port),
      group_(group),
      strand_(asio::make_strand(group)),
      logger_(options.logger ? std::move(options.logger)
                             : makeSystemLogger(std::string(HearthwallConstants::helperBundleIdentifier), "filter")),
      clock_(options.clock ? options.clock : &systemClock()),
      upstreamPort_(options.upstreamPort),
      upstreamFactory_(options.makeUpstream ? std::move(options.makeUpstream) : UpstreamFactory(makeUDPUpstream)),
      blocklistOptions_(std::move(options.blocklists)),
      serverLimits_(options.serverLimits),
      beforeServerStart_(std::move(options.beforeServerStart)),
      store_(stateDirectory_, logger_),
      context_(std::make_shared<Box<std::optional<DNSResponder::Context>>>()),
      statistics_(std::make_shared<Box<Statistics>>()),
      clients_(std::move(clients)),
      sleepAssertion_(options.sleepInhibitor ? std::move(options.sleepInhibitor) : makeLogindSleepInhibitor()),
      retryInterval_(retryInterval),
      blocklistFetch_(std::move(blocklistFetch)),
      categories_(std::map<BlockCategory, std::set<std::string>>{}, std::set<BlockCategory>{}),
      serverLock_(std::make_unique<ServerLock>(strand_)) {
  // Nothing is logged here: the status and the query-log replies carry the reason.
  try {
    ensureDirectory(stateDirectory_.string(), 0700);
    QueryLogStore::Options logOptions;
    logOptions.retention = queryLogRetention;
    logOptions.flushDelay = queryLogFlushDelay;
    logOptions.background = options.backgroundQueryLog;
    logStore_ = QueryLogStore::openDatabase((stateDirectory_ / queryLogFileName).string(), std::move(logOptions));
  } catch (const std::exception& error) {
    logStore_.reset();
    logStoreError_ = error.what();
  }
}

FilterService::~FilterService() {
  if (retryTask_) {
    asio::post(strand_, [task = retryTask_] { task->cancel(); });
  }
  if (upstream_) upstream_->shutdown();
  if (fallback_) fallback_->shutdown();
}

// ---- Operations offered to the daemon's front
// Each runs on the strand and holds the service until it ends; the caller resumes on its own
// executor. (No lambdas inside co_await expressions: GCC 12 may destroy such temporaries twice.)

asio::awaitable<void> FilterService::start() {
  return asio::co_spawn(strand_, startOnStrand(shared_from_this()), asio::use_awaitable);
}

asio::awaitable<void> FilterService::apply(FilterConfiguration configuration) {
  return asio::co_spawn(strand_, applyOnStrand(shared_from_this(), std::move(configuration)), asio::use_awaitable);
}

asio::awaitable<void> FilterService::stop() {
  return asio::co_spawn(strand_, stopOnStrand(shared_from_this()), asio::use_awaitable);
}

asio::awaitable<std::optional<std::uint16_t>> FilterService::listeningPort() {
  return asio::co_spawn(strand_, listeningPortOnStrand(shared_from_this()), asio::use_awaitable);
}

asio::awaitable<HelperStatus> FilterService::status(std::int64_t protocolVersion, std::string helperVersion,
                                                    Moment startedAt) {
  return asio::co_spawn(
      strand_, statusOnStrand(shared_from_this(), protocolVersion, std::move(helperVersion), startedAt),
      asio::use_awaitable);
}

asio::awaitable<QueryLogPage> FilterService::queryLog(QueryLogRequest request) {
  return asio::co_spawn(strand_, queryLogOnStrand(shared_from_this(), std::move(request)), asio::use_awaitable);
}

asio::awaitable<QueryStats> FilterService::queryStats(QueryLogRequest request) {
  return asio::co_spawn(strand_, queryStatsOnStrand(shared_from_this(), std::move(request)), asio::use_awaitable);
}

asio::awaitable<void> FilterService::refreshBlocklists() {
  return asio::co_spawn(strand_, refreshOnStrand(shared_from_this()), asio::use_awaitable);
}

bool FilterService::hasSavedConfiguration() const { return store_.hasSaved(); }

FilterService::Statistics FilterService::statistics() const { return statistics_->get(); }

bool FilterService::adoptLegacyState(const std::filesystem::path& stateDirectory,
                                     const std::vector<std::filesystem::path>& legacyDirectories) {
  return hearthwall::adoptLegacyState(stateDirectory, legacyDirectories);
}

DNSResponder FilterService::makeResponder() const {
  DNSResponder responder;
  responder.context = [box = context_] {
    return box->withLock([](const std::optional<DNSResponder::Context>& context) {
      // Never reached in practice: the server starts only once a context exists.
      if (!context) throw std::logic_error("no filter context yet");
      return *context;
    });
  };
  responder.clientMAC = [clients = clients_, statistics = statistics_, clock = clock_](IPv4 address) {
    const Moment now = clock->now();
    std::optional<MACAddress> mac = clients ? clients->mac(address, now) : std::nullopt;
    if (mac) {
      statistics->withLock([&](Statistics& stats) { stats.lastLookupByMAC[*mac] = now; });
    }
    return mac;
  };
  responder.log = [store = logStore_](QueryLogEntry entry) {
    if (store) store->append(std::move(entry));
  };
  responder.observe = [statistics = statistics_](const FilterVerdict& verdict) {
    const bool filtered = verdict.action.kind != FilterVerdict::Action::Kind::allow;
    statistics->withLock([&](Statistics& stats) {
      ++stats.answered;
      if (filtered) ++stats.filtered;
    });
  };
  responder.now = [clock = clock_] { return clock->now(); };
  return responder;
}

// ---- Strand work

asio::awaitable<void> FilterService::startOnStrand(std::shared_ptr<FilterService> /*self*/) {
  FilterConfiguration configuration = store_.load();
  // A resolver that cannot be made shows in the status; start itself never fails.
  co_await activate(std::move(configuration));
}

asio::awaitable<void> FilterService::applyOnStrand(std::shared_ptr<FilterService> /*self*/,
                                                   FilterConfiguration configuration) {
  configuration.validate();
  store_.save(configuration);
  const auto upstreamFailure = co_await activate(std::move(configuration));
  // The document is in force, but its rules are not: say so rather than report success.
  if (upstreamFailure) {
    throw FilterServiceError(FilterServiceErrorKind::upstreamUnavailable,
                             std::string(upstreamSetupFailedPrefix) + *upstreamFailure);
  }
}

asio::awaitable<std::optional<std::string>> FilterService::activate(FilterConfiguration configuration) {
  const std::uint64_t generation = ++activationGeneration_;
  std::optional<FilterConfiguration> previous = std::exchange(configuration_, configuration);

  std::optional<std::string> upstreamFailure;
  replaceUpstream(previous, configuration, upstreamFailure);
  replaceFallback(previous, configuration);
  rebuildContext();

  co_await configureBlocklists(configuration);
  // A newer activation (or stop) began while the manager worked: the rest is its decision.
  if (generation != activationGeneration_) co_return upstreamFailure;

  sleepAssertion_.setPreventingSleep(configuration.dnsEnabled && configuration.preventSleep);
  co_await followServer(generation, configuration.dnsEnabled);
  co_return upstreamFailure;
}

void FilterService::replaceUpstream(const std::optional<FilterConfiguration>& previous,
                                    const FilterConfiguration& configuration, std::optional<std::string>& failure) {
  const bool keep = upstream_ && previous && previous->upstreamResolver == configuration.upstreamResolver;
  if (keep) return;
  if (auto old = std::exchange(upstream_, nullptr)) old->shutdown();
  try {
    // The address validation accepted, never a second reading of the text.
    const auto address = configuration.upstreamAddress();
    if (!address) throw FilterConfiguration::ValidationError::invalidUpstream(configuration.upstreamResolver);
    upstream_ = makeUpstream(*address);
  } catch (const std::exception& error) {
    upstream_.reset();
    failure = error.what();
    serverError_ = std::string(upstreamSetupFailedPrefix) + error.what();
    logger_->error(formatLog("Upstream setup failed: %s", error.what()));
  }
}

void FilterService::replaceFallback(const std::optional<FilterConfiguration>& previous,
                                    const FilterConfiguration& configuration) {
  const std::optional<std::string> previousText = previous ? previous->fallbackResolver : std::nullopt;
  if (previousText == configuration.fallbackResolver) return;
  if (auto old = std::exchange(fallback_, nullptr)) old->shutdown();
  if (!configuration.fallbackResolver) return;
  // A fallback that cannot be made is left out silently until its address changes.
  try {
    if (const auto address = configuration.fallbackAddress()) fallback_ = makeUpstream(*address);
  } catch (const std::exception&) {
    fallback_.reset();
  }
}

std::shared_ptr<UpstreamResolver> FilterService::makeUpstream(IPv4 address) const {
  auto resolver = upstreamFactory_(address, upstreamPort_, group_.get_executor());
  if (!resolver) throw std::runtime_error("no resolver for " + address.description());
  return resolver;
}

void FilterService::rebuildContext() {
  if (!configuration_ || !upstream_) return;
  // Queries asking for the context meanwhile wait for the new engine rather than take the old.
  context_->withLock([&](std::optional<DNSResponder::Context>& context) {
    FilterEngine engine(*configuration_, categories_);
    context = DNSResponder::Context{std::move(engine), std::make_shared<FallbackUpstream>(upstream_, fallback_)};
  });
}

void FilterService::updateCategories(CategoryIndex index) {
  categories_ = std::move(index);
  rebuildContext();
}

asio::awaitable<void> FilterService::deliverCategories(std::weak_ptr<FilterService> service, CategoryIndex index) {
  auto self = service.lock();
  if (!self) co_return;
  auto update = asio::co_spawn(self->strand_, updateCategoriesOnStrand(self, std::move(index)), asio::use_awaitable);
  co_await std::move(update);
}

asio::awaitable<void> FilterService::updateCategoriesOnStrand(std::shared_ptr<FilterService> self,
                                                              CategoryIndex index) {
  self->updateCategories(std::move(index));
  co_return;
}

asio::awaitable<void> FilterService::configureBlocklists(const FilterConfiguration& configuration) {
  if (!blocklists_) {
    std::weak_ptr<FilterService> weak = weak_from_this();
    blocklists_ = BlocklistManager::create(
        group_.get_executor(), (stateDirectory_ / blocklistDirectoryName).string(), blocklistFetch_,
        [weak](CategoryIndex index) { return deliverCategories(weak, std::move(index)); }, blocklistOptions_);
  }
  const auto manager = blocklists_;
  co_await manager->configure(configuration.blocklistSources);
}

asio::awaitable<void> FilterService::followServer(std::uint64_t generation, bool dnsEnabled) {
  auto guard = co_await serverLock_->acquire();
  if (generation != activationGeneration_) co_return;
  if (!dnsEnabled) {
    cancelRetry();
    if (auto server = std::exchange(server_, nullptr)) co_await server->stop();
    serverError_.reset();
  } else if (!server_) {
    co_await startServing();
  }
  // DNS on with a server running: it stays up and already answers with the new context.
}

asio::awaitable<void> FilterService::startServing() {
  const bool hasContext =
      context_->withLock([](const std::optional<DNSResponder::Context>& context) { return context.has_value(); });
  if (!hasContext) co_return;

  if (beforeServerStart_) co_await beforeServerStart_();
  auto server = std::make_shared<DNSServer>(host_, port_, makeResponder(), group_, serverLimits_);
  std::optional<std::string> failure;
  try {
    co_await server->start();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure) {
    // A stop or an activation turning DNS off that arrived meanwhile waits for the server lock
    // and takes this server down next.
    server_ = server;
    serverError_.reset();
    cancelRetry();
    const long boundPort = server->boundPort().value_or(port_);
    logger_->notice(formatLog("DNS server listening on %s:%ld", host_.c_str(), boundPort));
  } else {
    serverError_ = *failure;
    logger_->error(formatLog("DNS server failed to start: %s", failure->c_str()));
    scheduleRetry();
  }
}

void FilterService::scheduleRetry() {
  if (retryTask_) return;
  retryTask_ = std::make_shared<RetryTask>(strand_);
  asio::co_spawn(strand_, retryLoop(weak_from_this(), retryTask_, retryInterval_), asio::detached);
}

void FilterService::cancelRetry() {
  if (auto task = std::exchange(retryTask_, nullptr)) task->cancel();
}

asio::awaitable<void> FilterService::retryLoop(std::weak_ptr<FilterService> service, std::shared_ptr<RetryTask> task,
                                               std::chrono::nanoseconds interval) {
  while (!task->cancelled()) {
    if (!co_await task->timer.wait(interval)) co_return;
    auto self = service.lock();
    if (!self) co_return;
    if (!co_await self->retryAttempt(task)) co_return;
  }
}

asio::awaitable<bool> FilterService::retryAttempt(std::shared_ptr<RetryTask> task) {
  auto guard = co_await serverLock_->acquire();
  if (task->cancelled()) co_return false;
  if (configuration_ && configuration_->dnsEnabled && !server_) {
    co_await startServing();
    // A successful start has already cancelled and cleared the task.
    co_return !task->cancelled();
  }
  if (retryTask_ == task) retryTask_.reset();
  co_return false;
}

asio::awaitable<void> FilterService::stopOnStrand(std::shared_ptr<FilterService> /*self*/) {
  // Activations still waiting leave their later steps undone.
  ++activationGeneration_;
  sleepAssertion_.setPreventingSleep(false);
  if (const auto manager = blocklists_) co_await manager->stopPeriodicRefresh();
  cancelRetry();
  {
    auto guard = co_await serverLock_->acquire();
    // A start that was under way when stop began may have failed and asked for a retry.
    cancelRetry();
    if (auto server = std::exchange(server_, nullptr)) co_await server->stop();
  }
  if (auto upstream = std::exchange(upstream_, nullptr)) upstream->shutdown();
  if (auto fallback = std::exchange(fallback_, nullptr)) fallback->shutdown();
  if (const auto store = logStore_) {
    auto flushed = onStoreQueue(store, [](QueryLogStore& queue) { queue.flushNow(); });
    co_await std::move(flushed);
  }
}

asio::awaitable<HelperStatus> FilterService::statusOnStrand(std::shared_ptr<FilterService> /*self*/,
                                                            std::int64_t protocolVersion, std::string helperVersion,
                                                            Moment startedAt) {
  const Statistics statistics = statistics_->get();
  std::optional<std::vector<BlocklistStatus>> lists;
  if (const auto manager = blocklists_) lists = co_await manager->statuses();

  HelperStatus status;
  status.protocolVersion = protocolVersion;
  status.helperVersion = std::move(helperVersion);
  status.processID = static_cast<std::int32_t>(currentProcessID());
  status.startedAt = startedAt;
  status.dnsServerRunning = server_ != nullptr;
  if (serverError_) {
    status.dnsServerError = serverError_;
  } else if (logStoreError_) {
    status.dnsServerError = std::string(queryLogUnavailablePrefix) + *logStoreError_;
  }
  const std::optional<std::uint16_t> bound = server_ ? server_->boundPort() : std::nullopt;
  status.dnsPort = bound.value_or(port_);
  if (configuration_) {
    status.dnsEnabled = configuration_->dnsEnabled;
    status.upstreamResolver = configuration_->upstreamResolver;
    status.failMode = configuration_->failMode;
    if (hasSavedConfiguration()) status.configurationGeneratedAt = configuration_->generatedAt;
  }
  status.queriesAnswered = statistics.answered;
  status.queriesFiltered = statistics.filtered;
  std::map<std::string, Moment> lookups;
  for (const auto& [mac, moment] : statistics.lastLookupByMAC) lookups.emplace(mac.description(), moment);
  status.lastLookupByMAC = std::move(lookups);
  status.blocklists = std::move(lists);
  status.preventingSleep = sleepAssertion_.isPreventingSleep();
  co_return status;
}

asio::awaitable<void> FilterService::refreshOnStrand(std::shared_ptr<FilterService> /*self*/) {
  if (const auto manager = blocklists_) co_await manager->refresh(true);
}

asio::awaitable<std::optional<std::uint16_t>> FilterService::listeningPortOnStrand(
    std::shared_ptr<FilterService> /*self*/) {
  co_return server_ ? server_->boundPort() : std::nullopt;
}

asio::awaitable<QueryLogPage> FilterService::queryLogOnStrand(std::shared_ptr<FilterService> /*self*/,
                                                             QueryLogRequest request) {
  QueryLogPage page;
  const auto store = logStore_;
  if (!store) {
    page.error = logStoreError_;
    co_return page;
  }
  try {
    auto read = onStoreQueue(
        store, [request](QueryLogStore& queue) { return queue.page(request); });
    page.entries = co_await std::move(read);
  } catch (const std::exception& error) {
    page.entries.clear();
    page.error = error.what();
  }
  co_return page;
}

asio::awaitable<QueryStats> FilterService::queryStatsOnStrand(std::shared_ptr<FilterService> /*self*/,
                                                             QueryLogRequest request) {
  QueryStats stats;
  const auto store = logStore_;
  if (!store) {
    stats.error = logStoreError_;
    co_return stats;
  }
  try {
    auto read = onStoreQueue(store, [request](QueryLogStore& queue) { return queue.stats(request); });
    stats = co_await std::move(read);
  } catch (const std::exception& error) {
    stats = QueryStats{};
    stats.error = error.what();
  }
  co_return stats;
}

}  // namespace hearthwall
