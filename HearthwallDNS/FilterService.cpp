#include "HearthwallDNS/FilterService.h"

#include <unistd.h>

#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "HearthwallDNS/ClientDirectory.h"
#include "HearthwallDNS/LegacyState.h"
#include "base/ResourceFailure.h"
#include "HearthwallDNS/ServiceStatus.h"
#include "core/Constants.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/Offload.h"
#include "platform/Privileges.h"
#include "platform/ThisProcess.h"

namespace hearthwall {

// The port-in-use text (DNSServerError::portInUse) tells the household when the port is tried again.
static_assert(FilterService::defaultRetryInterval == std::chrono::seconds(30),
              "DNSServerError::portInUse says the port is tried again every 30 s");

namespace {

// How many entries the status names that this process does not own.
constexpr std::size_t maxUnownedNamed = 3;

}  // namespace

std::shared_ptr<FilterService> FilterService::create(std::filesystem::path stateDirectory, std::string host,
                                                     std::uint16_t port, asio::io_context& group,
                                                     std::shared_ptr<ClientDirectory> clients,
                                                     BlocklistFetch blocklistFetch,
                                                     std::chrono::nanoseconds retryInterval, Options options) {
  auto service = std::shared_ptr<FilterService>(new FilterService(
      std::move(stateDirectory), port, group, std::move(clients), std::move(blocklistFetch), options));
  // The supervisors ask the service whether DNS and the sleep lock are still wanted, so they are
  // made once the service is owned and can be referred to weakly.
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
  SleepSupervisor::Settings sleepSettings;
  sleepSettings.retryInterval = options.sleepRetryInterval;
  sleepSettings.retryLimit = options.sleepRetryLimit;
  service->sleep_ = SleepSupervisor::create(
      service->strand_, service->files_, options.sleepInhibitor ? options.sleepInhibitor : makeLogindSleepInhibitor(),
      service->logger_, sleepSettings, [weak] {
        const auto self = weak.lock();
        return self && self->configuration_ && self->configuration_->dnsEnabled && self->configuration_->preventSleep;
      });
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
      store_(stateDirectory_, logger_, std::move(options.beforeDecode)),
      // Nothing is logged here: the status and the query-log replies carry the reason.
      log_(stateDirectory_, queryLogFileName, queryLogOptions(options, logger_)),
      serving_(std::make_shared<ServingState>(std::move(clients), log_.store(),
                                              options.clock ? *options.clock : systemClock(), options.forwards)),
      blocklistFetch_(std::move(blocklistFetch)),
      startRetry_(strand_, options.startRetryInterval, options.startRetryLimit),
      resolvers_(options.makeUpstream, options.upstreamPort, group.get_executor()),
      rules_(
          serving_, [this] { return resolvers_.upstream(); }, logger_, std::move(options.beforeCompile)) {}

QueryLogStore::Options FilterService::queryLogOptions(const Options& options, std::shared_ptr<Logger> logger) {
  QueryLogStore::Options logOptions;
  logOptions.retention = queryLogRetention;
  logOptions.flushDelay = queryLogFlushDelay;
  logOptions.background = options.backgroundQueryLog;
  logOptions.logger = std::move(logger);
  return logOptions;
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

void FilterService::runOnStrand(std::function<void()> job) { asio::post(strand_, std::move(job)); }

// ---- Configuration: validate, save, activate

std::optional<std::string> FilterService::unownedState() const {
  // What a restore left to another account (root, most often) may be unreadable or unwritable here:
  // the cached lists not read, the saved rules not replaced. The status names it.
  std::size_t count = 0;
  const auto entries = entriesNotOwnedBy(stateDirectory_, ::geteuid(), maxUnownedNamed, count);
  auto problem = unownedStateText(stateDirectory_.string(), entries, count);
  if (problem) logger_->error(*problem);
  return problem;
}

asio::awaitable<void> FilterService::startOnStrand(std::shared_ptr<FilterService> /*self*/) {
  // Nothing at start may fail in silence: a failed try is logged and named in the status, and
  // tried again here, in this process, rather than ended so the service manager starts it again.
  // The failures seen are the machine's (memory, threads), which pass; a process that stays keeps
  // the control socket answering, so the app shows why DNS is down and can send a smaller
  // configuration, where a process that kept ending would say nothing and, after a few quick
  // ends, be given up by the service manager.
  // (Awaited into a local: GCC 12 miscompiles a co_await inside a condition.)
  const bool started = co_await attemptStart(true);
  if (!started) scheduleStartRetry();
}

asio::awaitable<bool> FilterService::attemptStart(bool first) {
  std::exception_ptr failure;
  try {
    auto loading = offload(*files_, [this, first] {
      std::optional<std::string> unowned;
      // Before anything is saved: a save that died left its temporary behind, up to 32 MiB of it.
      // Only at the first try: by a later one the list manager may be writing its own.
      if (first) {
        for (const auto& path : store_.removeLeftovers()) {
          logger_->notice(formatLog("Removed a leftover temporary file: %s", path.c_str()));
        }
        unowned = unownedState();
      }
      auto loaded = store_.loadSaved();
      // What reading it cost goes back before the rules are compiled.
      returnFreeMemory();
      return std::make_pair(std::move(loaded), std::move(unowned));
    });
    auto [loaded, unowned] = co_await std::move(loading);
    if (first) stateOwnershipProblem_ = std::move(unowned);
    if (settled_ || stopping_) {
      // An apply put the app's configuration in force meanwhile (and saved it), or the daemon is
      // stopping: what was loaded is not needed, and its load did not end the process.
      auto forgetting = offload(*files_, [this] { store_.forgetLoad(); });
      co_await std::move(forgetting);
      co_return true;
    }
    auto configuration = std::make_shared<const FilterConfiguration>(std::move(loaded.configuration));
    auto prepared = co_await rules_.compileRules(configuration);
    configurationProblem_ = std::move(loaded.problem);
    // Its rules are made: what the status says from here on is the activation's.
    startProblem_.reset();
    // A resolver that cannot be made shows in the status; it does not fail the start.
    co_await activate(std::move(configuration), std::move(prepared));
    // It is in force: a start that dies from here on did not die loading it.
    auto finishing = offload(*files_, [this] { store_.finishLoading(); });
    co_await std::move(finishing);
    settled_ = true;
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string reason = describeFailure(failure);
  logger_->error(formatLog("Filter start failed: %s", reason.c_str()));
  // The process did not die of the saved file: its load must not count towards setting it aside.
  // (On this strand: the file worker may be the one that is short, and this is one small file.)
  store_.forgetLoad();
  startProblem_ = "HearthwallHelper couldn't start filtering: " + reason + ". It keeps trying by itself.";
  co_return false;
}

void FilterService::scheduleStartRetry() {
  if (startRetry_.running() || stopping_) return;
  startRetry_.start([weak = weak_from_this()] { return startRetryAttempt(weak); });
}

asio::awaitable<bool> FilterService::startRetryAttempt(std::weak_ptr<FilterService> service) {
  const auto self = service.lock();
  if (!self) co_return true;
  bool over = self->settled_ || self->stopping_;
  if (!over) over = co_await self->attemptStart(false);
  co_return over;
}

asio::awaitable<void> FilterService::applyOnStrand(std::shared_ptr<FilterService> /*self*/,
                                                   FilterConfiguration configuration) {
  // Validation (ICU normalisation of every rule) runs on the worker.
  auto checking = offload(*files_, [configuration = std::move(configuration)]() mutable {
    configuration.validate();
    return std::make_shared<const FilterConfiguration>(std::move(configuration));
  });
  const auto checked = co_await std::move(checking);
  // The rules are compiled before anything is saved: a configuration whose rules can't be made
  // is refused with the saved pair and the rules in force as they were.
  std::optional<RulesPublisher::PreparedRules> prepared;
  std::exception_ptr compileFailure;
  try {
    prepared = co_await rules_.compileRules(checked);
  } catch (...) {
    compileFailure = std::current_exception();
  }
  if (compileFailure) {
    const std::string reason = describeFailure(compileFailure);
    logger_->error(formatLog("Couldn't compile the rules of a configuration: %s", reason.c_str()));
    throw FilterServiceError(FilterServiceErrorKind::rulesNotPrepared,
                             "HearthwallHelper couldn't prepare these rules: " + reason +
                                 ". The rules in force stay as they were; send the configuration again later.");
  }
  // The save (two fsyncs) runs on the worker.
  auto saving = offload(*files_, [this, checked] { store_.save(*checked); });
  try {
    co_await std::move(saving);
  } catch (const std::system_error& error) {
    // Refused with the file system's reason, as any failed save; the status names the full disk.
    log_.saveFailed(isDiskFullError(error.code()));
    throw;
  }
  log_.saved();
  configurationProblem_.reset();
  const auto upstreamFailure = co_await activate(checked, std::move(*prepared));
  settled_ = true;
  startProblem_.reset();
  // The document is in force, but its rules are not: say so rather than report success.
  if (upstreamFailure) {
    throw FilterServiceError(FilterServiceErrorKind::upstreamUnavailable,
                             std::string(upstreamSetupFailedPrefix) + *upstreamFailure);
  }
}

asio::awaitable<std::optional<std::string>> FilterService::activate(
    std::shared_ptr<const FilterConfiguration> configuration, RulesPublisher::PreparedRules prepared) {
  const std::uint64_t generation = ++activationGeneration_;
  // The document is held once, in force: what the later steps need of it is copied out first.
  const bool dnsEnabled = configuration->dnsEnabled;
  const bool wantsLock = dnsEnabled && configuration->preventSleep;
  auto sources = configuration->blocklistSources;
  auto previous = std::exchange(configuration_, std::move(configuration));

  const auto upstreamFailure = resolvers_.update(previous.get(), *configuration_);
  previous.reset();
  if (upstreamFailure) {
    supervisor_->noteFailure(std::string(upstreamSetupFailedPrefix) + *upstreamFailure);
    logger_->error(formatLog("Upstream setup failed: %s", upstreamFailure->c_str()));
  }
  auto publishing = rules_.publish(std::move(prepared), configuration_);
  co_await std::move(publishing);

  co_await configureBlocklists(std::move(sources));
  // A newer activation (or stop) began while the manager worked: the rest is its decision.
  if (generation != activationGeneration_) co_return upstreamFailure;

  // The server first: DNS must not wait for logind, which may take its full 5 s when polkit is
  // still being set up (a first install configures it after this package).
  const auto supervisor = supervisor_;
  co_await supervisor->follow(dnsEnabled, [this, generation] { return generation != activationGeneration_; });
  if (generation != activationGeneration_) co_return upstreamFailure;

  const auto sleep = sleep_;
  auto following = sleep->follow(wantsLock, [this, generation] { return generation != activationGeneration_; });
  co_await std::move(following);
  co_return upstreamFailure;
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
  auto updating = self->rules_.updateCategories(std::move(index), self->configuration_);
  co_await std::move(updating);
}

asio::awaitable<void> FilterService::stopOnStrand(std::shared_ptr<FilterService> /*self*/) {
  // An orderly stop is no crash: a load still running must not count against the saved file. First,
  // and here rather than on the file worker, which may be busy decoding that very file; it is one
  // small file.
  store_.closeForStop();
  stopping_ = true;
  startRetry_.stop();
  // Activations still waiting leave their later steps undone.
  ++activationGeneration_;
  const auto sleep = sleep_;
  co_await sleep->stop();
  if (const auto manager = blocklists_) co_await manager->stopPeriodicRefresh();
  const auto supervisor = supervisor_;
  co_await supervisor->stop();
  resolvers_.shutdown();
  auto closing = log_.close();
  co_await std::move(closing);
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
  // A server that runs but cannot serve (no memory to read queries with) is as much the reason the
  // filter isn't working.
  if (!facts.serverError) facts.serverError = supervisor_->servingProblem();
  facts.queryLogError = log_.openError();
  facts.configurationProblem = configurationProblem_;
  facts.startProblem = startProblem_;
  facts.stateOwnershipProblem = stateOwnershipProblem_;
  if (log_.diskFull()) {
    facts.fullStateFolder = stateDirectory_.string();
    facts.logPausedForSpace = log_.pausedForSpace();
  }
  facts.droppedLogEntries = log_.recentlyDropped();
  facts.port = supervisor_->boundPort().value_or(port_);
  facts.configuration = configuration_.get();
  facts.configurationSaved = hasSavedConfiguration();
  facts.preventingSleep = sleep_->isPreventingSleep();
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
  auto reading = log_.page(std::move(request));
  co_return co_await std::move(reading);
}

asio::awaitable<QueryStats> FilterService::queryStatsOnStrand(std::shared_ptr<FilterService> /*self*/,
                                                              QueryLogRequest request) {
  auto reading = log_.stats(std::move(request));
  co_return co_await std::move(reading);
}

}  // namespace hearthwall
