#include "HearthwallDNS/FilterService.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "HearthwallDNS/ClientDirectory.h"
#include "HearthwallDNS/LegacyState.h"
#include "HearthwallDNS/QueryLogStore.h"
#include "HearthwallDNS/ServiceStatus.h"
#include "core/Constants.h"
#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/Offload.h"
#include "platform/ThisProcess.h"

namespace hearthwall {

// The port-in-use text (DNSServerError::portInUse) tells the household when the port is tried again.
static_assert(FilterService::defaultRetryInterval == std::chrono::seconds(30),
              "DNSServerError::portInUse says the port is tried again every 30 s");

namespace {

// Runs a blocking store call on the store's own queue and resumes the caller on its executor
// afterwards, so the query log never holds an event-loop thread. The caller holds `store` until it
// is resumed, so the queue's thread never drops the last reference (a store released there would
// have its queue join itself).
template <class Work>
auto onStoreQueue(const std::shared_ptr<QueryLogStore>& store, Work work) {
  return offload(store->queue(), [raw = store.get(), work = std::move(work)]() mutable { return work(*raw); });
}

}  // namespace

std::shared_ptr<FilterService> FilterService::create(std::filesystem::path stateDirectory, std::string host,
                                                     std::uint16_t port, asio::io_context& group,
                                                     std::shared_ptr<ClientDirectory> clients,
                                                     BlocklistFetch blocklistFetch,
                                                     std::chrono::nanoseconds retryInterval, Options options) {
  auto service = std::shared_ptr<FilterService>(new FilterService(
      std::move(stateDirectory), port, group, std::move(clients), std::move(blocklistFetch), options));
  // The supervisor asks the service whether DNS is still wanted, so it is made once the service
  // is owned and can be referred to weakly.
  ServerSupervisor::Settings settings;
  settings.host = std::move(host);
  settings.port = port;
  settings.limits = options.serverLimits;
  settings.retryInterval = retryInterval;
  settings.beforeStart = std::move(options.beforeServerStart);
  std::weak_ptr<FilterService> weak = service;
  service->supervisor_ = ServerSupervisor::create(
      service->strand_, group, std::move(settings), service->serving_,
      [weak] {
        const auto self = weak.lock();
        return self && self->configuration_ && self->configuration_->dnsEnabled;
      },
      service->logger_);
  return service;
}

FilterService::FilterService(std::filesystem::path stateDirectory, std::uint16_t port, asio::io_context& group,
                             std::shared_ptr<ClientDirectory> clients, BlocklistFetch blocklistFetch, Options& options)
    : stateDirectory_(std::move(stateDirectory)),
      port_(port),
      group_(group),
      strand_(asio::make_strand(group)),
      logger_(options.logger ? options.logger
                             : makeSystemLogger(std::string(HearthwallConstants::helperBundleIdentifier), "filter")),
      blocklistOptions_(options.blocklists),
      store_(stateDirectory_, logger_),
      sleepAssertion_(options.sleepInhibitor ? options.sleepInhibitor : makeLogindSleepInhibitor(), logger_),
      blocklistFetch_(std::move(blocklistFetch)),
      resolvers_(options.makeUpstream, options.upstreamPort, group.get_executor()),
      categories_(std::map<BlockCategory, std::set<std::string>>{}, std::set<BlockCategory>{}),
      sleepRetryInterval_(options.sleepRetryInterval),
      sleepRetryLimit_(options.sleepRetryLimit),
      beforeCompile_(std::move(options.beforeCompile)) {
  // Nothing is logged here: the status and the query-log replies carry the reason.
  try {
    ensureDirectory(stateDirectory_.string(), 0700);
    QueryLogStore::Options logOptions;
    logOptions.retention = queryLogRetention;
    logOptions.flushDelay = queryLogFlushDelay;
    logOptions.background = options.backgroundQueryLog;
    logOptions.logger = logger_;
    logStore_ = QueryLogStore::openDatabase((stateDirectory_ / queryLogFileName).string(), std::move(logOptions));
  } catch (const std::exception& error) {
    logStore_.reset();
    logStoreError_ = error.what();
  }
  serving_ = std::make_shared<ServingState>(std::move(clients), logStore_,
                                            options.clock ? *options.clock : systemClock(), options.forwards);
}

FilterService::~FilterService() { resolvers_.shutdown(); }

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
  return asio::co_spawn(strand_,
                        statusOnStrand(shared_from_this(), protocolVersion, std::move(helperVersion), startedAt),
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

FilterService::Statistics FilterService::statistics() const { return serving_->statistics(); }

// ---- Configuration: validate, save, activate

asio::awaitable<void> FilterService::startOnStrand(std::shared_ptr<FilterService> /*self*/) {
  auto loading = offload(files_, [this] {
    // Before anything is saved: a save that died left its temporary behind, up to 32 MiB of it.
    for (const auto& path : store_.removeLeftovers()) {
      logger_->notice(formatLog("Removed a leftover temporary file: %s", path.c_str()));
    }
    auto loaded = store_.loadSaved();
    // What reading it cost goes back before the rules are compiled.
    returnFreeMemory();
    return loaded;
  });
  ConfigurationStore::Loaded loaded = co_await std::move(loading);
  configurationProblem_ = std::move(loaded.problem);
  // A resolver that cannot be made shows in the status; start itself never fails.
  co_await activate(std::move(loaded.configuration));
  // It is in force: a start that dies from here on did not die loading it.
  auto finishing = offload(files_, [this] { store_.finishLoading(); });
  co_await std::move(finishing);
}

asio::awaitable<void> FilterService::applyOnStrand(std::shared_ptr<FilterService> /*self*/,
                                                   FilterConfiguration configuration) {
  // Validation (ICU normalisation of every rule) and the save (two fsyncs) run on the worker.
  auto checking = offload(files_, [this, configuration = std::move(configuration)]() mutable {
    configuration.validate();
    store_.save(configuration);
    return std::move(configuration);
  });
  try {
    configuration = co_await std::move(checking);
  } catch (const std::system_error& error) {
    // Refused with the file system's reason, as any failed save; the status names the full disk.
    saveFailedForSpace_ = isDiskFullError(error.code());
    // The log's writer tells when the room is back: a look it takes after this one.
    if (logStore_) spaceLooksAtSaveFailure_ = logStore_->spaceLooks();
    throw;
  }
  saveFailedForSpace_ = false;
  configurationProblem_.reset();
  const auto upstreamFailure = co_await activate(std::move(configuration));
  // The document is in force, but its rules are not: say so rather than report success.
  if (upstreamFailure) {
    throw FilterServiceError(FilterServiceErrorKind::upstreamUnavailable,
                             std::string(upstreamSetupFailedPrefix) + *upstreamFailure);
  }
}

asio::awaitable<std::optional<std::string>> FilterService::activate(FilterConfiguration configuration) {
  const std::uint64_t generation = ++activationGeneration_;
  // The document is held once, in force: what the later steps need of it is copied out first.
  const bool dnsEnabled = configuration.dnsEnabled;
  const bool wantsLock = dnsEnabled && configuration.preventSleep;
  auto sources = configuration.blocklistSources;
  auto previous = std::exchange(configuration_, std::make_shared<const FilterConfiguration>(std::move(configuration)));

  const auto upstreamFailure = resolvers_.update(previous.get(), *configuration_);
  previous.reset();
  if (upstreamFailure) {
    supervisor_->noteFailure(std::string(upstreamSetupFailedPrefix) + *upstreamFailure);
    logger_->error(formatLog("Upstream setup failed: %s", upstreamFailure->c_str()));
  }
  co_await publishRules();

  co_await configureBlocklists(std::move(sources));
  // A newer activation (or stop) began while the manager worked: the rest is its decision.
  if (generation != activationGeneration_) co_return upstreamFailure;

  // The server first: DNS must not wait for logind, which may take its full 5 s when polkit is
  // still being set up (a first install configures it after this package).
  const auto supervisor = supervisor_;
  co_await supervisor->follow(dnsEnabled, [this, generation] { return generation != activationGeneration_; });
  if (generation != activationGeneration_) co_return upstreamFailure;

  co_await preventSleep(wantsLock);
  if (generation == activationGeneration_) followSleepLock(wantsLock);
  co_return upstreamFailure;
}

asio::awaitable<void> FilterService::preventSleep(bool prevent) {
  // logind answers over the system bus, within its own 5 s limit.
  auto asking = offload(files_, [this, prevent] { sleepAssertion_.setPreventingSleep(prevent); });
  co_await std::move(asking);
}

void FilterService::followSleepLock(bool wanted) {
  if (!wanted || sleepAssertion_.isPreventingSleep()) {
    if (sleepRetry_) {
      ++sleepRetryRound_;
      sleepRetry_->cancel();
      sleepRetry_.reset();
    }
    return;
  }
  if (sleepRetry_) return;
  sleepRetry_ = std::make_shared<asio::steady_timer>(strand_);
  asio::co_spawn(strand_, retrySleepLock(weak_from_this(), sleepRetry_, ++sleepRetryRound_), asio::detached);
}

asio::awaitable<void> FilterService::retrySleepLock(std::weak_ptr<FilterService> service,
                                                    std::shared_ptr<asio::steady_timer> timer, std::uint64_t round) {
  std::chrono::nanoseconds wait;
  if (const auto self = service.lock()) {
    wait = self->sleepRetryInterval_;
  } else {
    co_return;
  }
  for (;;) {
    // The service is not held while waiting: one that goes away ends the retries.
    timer->expires_after(wait);
    std::error_code cancelled;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    auto self = service.lock();
    if (!self || round != self->sleepRetryRound_) co_return;
    const bool wanted = self->configuration_ && self->configuration_->dnsEnabled && self->configuration_->preventSleep;
    if (wanted) co_await self->preventSleep(true);
    // An activation or stop in between decided for itself.
    if (round != self->sleepRetryRound_) co_return;
    if (!wanted || self->sleepAssertion_.isPreventingSleep()) {
      ++self->sleepRetryRound_;
      self->sleepRetry_.reset();
      co_return;
    }
    wait = std::min(wait * 2, self->sleepRetryLimit_);
  }
}

asio::awaitable<void> FilterService::publishRules() {
  if (!configuration_ || !resolvers_.ready()) co_return;
  const std::uint64_t round = ++rulesCompiled_;
  auto compiling = offload(compiling_, [this, configuration = configuration_, categories = categories_] {
    if (beforeCompile_) beforeCompile_();
    // What the apply freed so far (the request, its decoding, the document it replaces) goes back
    // first: the allocator would keep it while the engine, the largest piece, is built beside the
    // one in force.
    returnFreeMemory();
    return std::make_shared<FilterEngine>(*configuration, categories);
  });
  const std::shared_ptr<FilterEngine> engine = co_await std::move(compiling);
  // The worker compiles in order, so a newer engine published first is only a guard's case; the
  // resolvers are taken as they are now, and without a primary the rules in force stay.
  if (round < rulesPublished_ || !resolvers_.ready()) co_return;
  rulesPublished_ = round;
  auto replaced = serving_->publish(ServingState::Rules{std::move(*engine), resolvers_.upstream()});
  // Freed on the worker, after the queries that took them: neither a loop's query nor the strand
  // pays for it.
  auto freeing = offload(compiling_, [replaced = std::move(replaced)]() mutable { replaced.reset(); });
  co_await std::move(freeing);
}

asio::awaitable<void> FilterService::configureBlocklists(std::vector<BlocklistSource> sources) {
  if (!blocklists_) {
    std::weak_ptr<FilterService> weak = weak_from_this();
    blocklists_ = BlocklistManager::create(
        group_.get_executor(), (stateDirectory_ / blocklistDirectoryName).string(), blocklistFetch_,
        [weak](CategoryIndex index) { return deliverCategories(weak, std::move(index)); }, blocklistOptions_);
  }
  const auto manager = blocklists_;
  co_await manager->configure(std::move(sources));
}

asio::awaitable<void> FilterService::deliverCategories(std::weak_ptr<FilterService> service, CategoryIndex index) {
  auto self = service.lock();
  if (!self) co_return;
  auto update = asio::co_spawn(self->strand_, updateCategoriesOnStrand(self, std::move(index)), asio::use_awaitable);
  co_await std::move(update);
}

asio::awaitable<void> FilterService::updateCategoriesOnStrand(std::shared_ptr<FilterService> self,
                                                              CategoryIndex index) {
  self->categories_ = std::move(index);
  co_await self->publishRules();
}

asio::awaitable<void> FilterService::stopOnStrand(std::shared_ptr<FilterService> /*self*/) {
  // Activations still waiting leave their later steps undone.
  ++activationGeneration_;
  followSleepLock(false);
  co_await preventSleep(false);
  if (const auto manager = blocklists_) co_await manager->stopPeriodicRefresh();
  const auto supervisor = supervisor_;
  co_await supervisor->stop();
  resolvers_.shutdown();
  if (const auto store = logStore_) {
    auto flushed = onStoreQueue(store, [](QueryLogStore& queue) { queue.closeNow(); });
    co_await std::move(flushed);
  }
}

// ---- Status and the query log

asio::awaitable<HelperStatus> FilterService::statusOnStrand(std::shared_ptr<FilterService> /*self*/,
                                                            std::int64_t protocolVersion, std::string helperVersion,
                                                            Moment startedAt) {
  ServiceFacts facts;
  facts.statistics = serving_->statistics();
  if (const auto manager = blocklists_) facts.blocklists = co_await manager->statuses();
  facts.protocolVersion = protocolVersion;
  facts.helperVersion = std::move(helperVersion);
  facts.processID = static_cast<std::int32_t>(currentProcessID());
  facts.startedAt = startedAt;
  facts.serverRunning = supervisor_->running();
  facts.serverError = supervisor_->lastError();
  facts.queryLogError = logStoreError_;
  facts.configurationProblem = configurationProblem_;
  // A failed save counts until the log's writer has looked at the disk since and found room.
  const bool saveStillFull = saveFailedForSpace_ && (!logStore_ || logStore_->spaceShort() ||
                                                     logStore_->spaceLooks() == spaceLooksAtSaveFailure_);
  if (saveStillFull || (logStore_ && logStore_->pausedForSpace())) {
    facts.fullStateFolder = stateDirectory_.string();
    facts.logPausedForSpace = logStore_ && logStore_->pausedForSpace();
  }
  if (logStore_) facts.droppedLogEntries = logStore_->recentlyDropped();
  facts.port = supervisor_->boundPort().value_or(port_);
  facts.configuration = configuration_.get();
  facts.configurationSaved = hasSavedConfiguration();
  facts.preventingSleep = sleepAssertion_.isPreventingSleep();
  co_return assembleStatus(std::move(facts));
}

asio::awaitable<void> FilterService::refreshOnStrand(std::shared_ptr<FilterService> /*self*/) {
  if (const auto manager = blocklists_) co_await manager->refresh(true);
}

asio::awaitable<std::optional<std::uint16_t>> FilterService::listeningPortOnStrand(
    std::shared_ptr<FilterService> /*self*/) {
  co_return supervisor_->boundPort();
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
    auto read = onStoreQueue(store, [request](QueryLogStore& queue) { return queue.page(request); });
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
