// The helper client against the real HearthwallHelper program of this repository, started in a
// network namespace of its own with its own state folder and socket: every operation end to end,
// with a configuration built from a household store, and the manager and the configuration sync
// on top of it. Needs root (the control socket and the
// namespace); skips itself without.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Hearthwall/services/FilterSyncService.h"
#include "Hearthwall/services/HelperClient.h"
#include "Hearthwall/services/HelperManager.h"
#include "Hearthwall/testing/RealDaemon.h"
#include "HearthwallData/DeviceRepository.h"
#include "HearthwallData/FilterConfigurationBuilder.h"
#include "HearthwallData/ModelContainer.h"
#include "core/Constants.h"
#include "platform/HelperSocket.h"
#include "testing/ChildProcess.h"
#include "testing/FakeServiceManager.h"
#include "testing/MemorySettingsSuite.h"
#include "testing/RecordingLogger.h"
#include "testing/Files.h"
#include "testing/NetworkNamespace.h"
#include "testing/TemporaryDirectory.h"
#include "testing/VirtualTimeExecutor.h"

namespace hearthwall {
namespace {

class RealDaemon : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    space = NetworkNamespace::create("svc", why);
    if (!space) GTEST_SKIP() << why;
    daemon = std::make_unique<testsupport::RealDaemon>(HEARTHWALL_HELPER_PROGRAM, *space, folder);
  }

  std::string socketPath() const { return daemon->socketPath(); }
  std::string log() const { return daemon->log(); }

  template <class T>
  Outcome<T> wait(std::optional<Outcome<T>>& outcome) {
    EXPECT_TRUE(main.runUntil([&] { return outcome.has_value(); })) << log();
    return std::move(*outcome);
  }

  // The status once the daemon's DNS server serves (the daemon takes a moment to start).
  std::optional<HelperStatus> runningStatus(HelperClient& client) {
    for (int attempt = 0; attempt < 400; ++attempt) {
      std::optional<Outcome<HelperStatus>> status;
      client.status([&](Outcome<HelperStatus> o) { status = std::move(o); });
      auto outcome = wait(status);
      if (outcome.ok() && outcome.value().dnsServerRunning) return outcome.value();
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return std::nullopt;
  }

  // The manager over `client`, with the daemon's unit installed and no earlier daemon.
  std::shared_ptr<HelperManager> makeManager(const std::shared_ptr<HelperClient>& client) {
    auto units = std::make_shared<FakeServiceManager>();
    units->install(std::string(HearthwallConstants::helperUnitName), {"enabled", "active"});
    HelperManager::Dependencies managed;
    managed.serviceManager = units;
    managed.client = client;
    managed.isLegacyRunning = [](const LegacyHelper&) { return false; };
    managed.logger = std::make_shared<RecordingLogger>();
    return HelperManager::make(work, managed);
  }
  // The sync of a household of one person over `client`.
  std::shared_ptr<FilterSyncService> makeSync(const std::shared_ptr<HelperClient>& client) {
    DeviceRepository(household->mainContext()).createProfile("Anna", "person");
    FilterSyncService::Dependencies synced;
    synced.context = &household->mainContext();
    synced.settings = std::make_shared<FilterSettings>(std::make_shared<MemorySettingsSuite>());
    synced.client = client;
    synced.logger = std::make_shared<RecordingLogger>();
    return FilterSyncService::make(main, synced);
  }

  TemporaryDirectory folder{"hwd-", "/tmp"};  // short: a socket path has 108 bytes
  std::unique_ptr<NetworkNamespace> space;
  std::unique_ptr<testsupport::RealDaemon> daemon;
  VirtualTimeExecutor main;
  WorkerPool pool{2};
  BackgroundWork work{pool, main};
  // The store makeSync builds from.
  std::unique_ptr<ModelContainer> household = ModelContainer::openInMemory();
};

TEST_F(RealDaemon, EveryOperationOfTheClientReachesTheDaemonAndBack) {
  // The app's own peer check: the daemon runs as root here.
  HelperClient client(makeHelperSocketTransport(socketPath()), work);
  const auto status = runningStatus(client);
  ASSERT_TRUE(status) << log();
  EXPECT_EQ(status->protocolVersion, HearthwallConstants::protocolVersion);
  EXPECT_EQ(status->dnsPort, 53);

  auto container = ModelContainer::openInMemory();
  DeviceRepository repository(container->mainContext());
  auto anna = repository.createProfile("Anna", "person");
  repository.addDomainRule(RuleKind::blockDomain, "blocked.example", *anna);
  const auto& context = container->mainContext();
  const FilterDefaults defaults{true, "1.1.1.1", false, "1.0.0.1", FailMode::closed, true};
  const auto configuration = FilterConfigurationBuilder::build(context.fetch<Device>(), context.fetch<Profile>(),
                                                               context.fetch<Blocklist>(), defaults, Moment::now());
  std::optional<Outcome<void>> applied;
  client.apply(configuration, [&](Outcome<void> o) { applied = std::move(o); });
  const auto applyOutcome = wait(applied);
  ASSERT_TRUE(applyOutcome.ok()) << applyOutcome.errorDescription() << log();

  std::optional<Outcome<HelperStatus>> after;
  client.status([&](Outcome<HelperStatus> o) { after = std::move(o); });
  const auto afterStatus = wait(after).value();
  EXPECT_EQ(afterStatus.configurationGeneratedAt, configuration.generatedAt);
  EXPECT_EQ(afterStatus.dnsEnabled, true);

  std::optional<Outcome<std::vector<QueryLogEntry>>> page;
  client.queryLog(QueryLogRequest(), [&](auto o) { page = std::move(o); });
  EXPECT_TRUE(wait(page).value().empty()) << "nothing was looked up yet";
  std::optional<Outcome<QueryStats>> stats;
  client.queryStats(QueryLogRequest(), [&](auto o) { stats = std::move(o); });
  EXPECT_EQ(wait(stats).value().total, 0);
  std::optional<Outcome<void>> refreshed;
  client.refreshBlocklists([&](Outcome<void> o) { refreshed = std::move(o); });
  EXPECT_TRUE(wait(refreshed).ok()) << "no category list to download";

  // A configuration the daemon refuses comes back as its refusal.
  auto refused = configuration;
  refused.upstreamResolver = "not an address";
  std::optional<Outcome<void>> refusal;
  client.apply(refused, [&](Outcome<void> o) { refusal = std::move(o); });
  const auto error = wait(refusal).errorAs<HelperClientError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), HelperClientErrorKind::rejected);

  EXPECT_EQ(daemon->process().stop(SIGTERM), 0) << log();
  std::optional<Outcome<HelperStatus>> gone;
  client.status([&](Outcome<HelperStatus> o) { gone = std::move(o); });
  const auto goneError = wait(gone).errorAs<HelperClientError>();
  ASSERT_TRUE(goneError);
  EXPECT_EQ(goneError->kind(), HelperClientErrorKind::connectFailed);
}

TEST_F(RealDaemon, TheManagerFindsItRunningAndTheSyncAppliesTheHousehold) {
  auto client = std::make_shared<HelperClient>(makeHelperSocketTransport(socketPath()), work);
  ASSERT_TRUE(runningStatus(*client)) << log();

  const auto manager = makeManager(client);
  manager->refresh();
  ASSERT_TRUE(main.runUntil([&] { return manager->state().get().kind() == HelperState::Kind::running; }))
      << manager->state().get().title() << ": " << manager->state().get().detail().value_or("");
  EXPECT_TRUE(manager->state().get().isHealthy());

  const auto sync = makeSync(client);
  sync->start();
  main.advance(FilterSyncService::saveDelay);
  ASSERT_TRUE(main.runUntil([&] { return sync->state().get().kind() != FilterSyncService::State::Kind::syncing; }));
  ASSERT_EQ(sync->state().get().kind(), FilterSyncService::State::Kind::synced) << sync->state().get().message();

  manager->refresh();
  const auto applied = sync->lastApplied().get();
  ASSERT_TRUE(applied);
  ASSERT_TRUE(main.runUntil([&] {
    const auto& status = manager->state().get().status();
    return status && status->configurationGeneratedAt == applied->generatedAt;
  })) << "the daemon reports the document the sync sent";
}

// A daemon started again on an empty state folder between two of the app's status checks never
// looks stopped to the app; the household's configuration reaches it at the first check that finds
// it, though nothing changed in the household.
TEST_F(RealDaemon, ADaemonRestartedOnAnEmptyStateFolderGetsTheHouseholdAtTheNextStatus) {
  auto client = std::make_shared<HelperClient>(makeHelperSocketTransport(socketPath()), work);
  ASSERT_TRUE(runningStatus(*client)) << log();
  const auto manager = makeManager(client);

  const auto sync = makeSync(client);
  // As the app wires them: every status of a running daemon goes to the sync.
  const auto statuses = manager->state().observe([&](const HelperState& state) {
    if (state.kind() == HelperState::Kind::running) sync->daemonStatusSeen(*state.status());
  });
  using Kind = FilterSyncService::State::Kind;
  const auto holdsTheLastAccepted = [&] {
    manager->refresh();
    const auto& applied = sync->lastApplied().get();
    return main.runUntil([&] {
      const auto& status = manager->state().get().status();
      return status && applied && status->configurationGeneratedAt == applied->generatedAt;
    });
  };
  sync->start();
  main.advance(FilterSyncService::saveDelay);
  ASSERT_TRUE(main.runUntil([&] { return sync->state().get().kind() == Kind::synced; }));
  ASSERT_TRUE(holdsTheLastAccepted());
  const Moment firstSent = sync->lastApplied().get()->generatedAt;

  // Stopped and started again at once, on an empty state folder (a reinstall, a purge, a new disk).
  const auto restartBegan = std::chrono::steady_clock::now();
  daemon.reset();
  std::filesystem::remove_all(folder.file("state"));
  daemon = std::make_unique<testsupport::RealDaemon>(HEARTHWALL_HELPER_PROGRAM, *space, folder);
  const auto fresh = runningStatus(*client);
  ASSERT_TRUE(fresh) << log();
  const auto restartTook = std::chrono::steady_clock::now() - restartBegan;
  EXPECT_FALSE(fresh->configurationGeneratedAt) << "it serves the built-in default";

  // The app's next status check: the document goes at once, unchanged but for its time.
  const auto checkBegan = std::chrono::steady_clock::now();
  manager->refresh();
  ASSERT_TRUE(main.runUntil([&] {
    return sync->state().get().kind() == Kind::synced && sync->lastApplied().get() &&
           sync->lastApplied().get()->generatedAt != firstSent;
  })) << sync->state().get().message();
  const auto resent = std::chrono::steady_clock::now() - checkBegan;
  EXPECT_TRUE(holdsTheLastAccepted()) << "the new daemon reports the household's document";
  std::printf("restart %lld ms; from the status check to the daemon holding the household %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(restartTook).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(resent).count()));
}

// The daemon's CPU time so far (user and system, in clock ticks), from /proc.
long long cpuTicks(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long user = 0;
  long long system = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) user = std::stoll(field);
    if (index == 15) system = std::stoll(field);
  }
  return user + system;
}

// Two accounts' apps on one computer, each with its own household, reading the daemon's status
// every 5 s as the app does: the household the daemon serves changes only when one of them sends
// a change. Also what one status request costs the daemon and the app.
TEST_F(RealDaemon, TwoAccountsHouseholdsDoNotTakeTurnsAtEveryStatus) {
  auto client = std::make_shared<HelperClient>(makeHelperSocketTransport(socketPath()), work);
  const auto first = runningStatus(*client);
  ASSERT_TRUE(first) << log();
  const auto ours = makeSync(client);
  auto otherStore = ModelContainer::openInMemory();
  DeviceRepository(otherStore->mainContext()).createProfile("Ben", "person");
  FilterSyncService::Dependencies synced;
  synced.context = &otherStore->mainContext();
  synced.settings = std::make_shared<FilterSettings>(std::make_shared<MemorySettingsSuite>());
  synced.client = client;
  synced.logger = std::make_shared<RecordingLogger>();
  const auto theirs = FilterSyncService::make(main, synced);

  using Kind = FilterSyncService::State::Kind;
  // Each send, and each status read, as the two apps' polls make them.
  std::vector<Moment> served;
  const auto read = [&](FilterSyncService& sync) {
    std::optional<Outcome<HelperStatus>> status;
    client->status([&](Outcome<HelperStatus> o) { status = std::move(o); });
    auto outcome = wait(status);
    ASSERT_TRUE(outcome.ok()) << outcome.errorDescription();
    const auto& held = outcome.value().configurationGeneratedAt;
    if (held && (served.empty() || served.back() != *held)) served.push_back(*held);
    sync.daemonStatusSeen(outcome.value());
    main.runReady();
    ASSERT_TRUE(main.runUntil([&] { return sync.state().get().kind() != Kind::syncing; }));
  };
  for (const auto& sync : {ours, theirs}) {
    sync->start();
    main.advance(FilterSyncService::saveDelay);
    ASSERT_TRUE(main.runUntil([&] { return sync->state().get().kind() == Kind::synced; }));
  }
  // Five minutes of both apps' polls.
  for (int poll = 0; poll < 60; ++poll) {
    read(*ours);
    read(*theirs);
  }
  ASSERT_EQ(served.size(), 1u) << "the later start's household, all along";
  EXPECT_TRUE(ours->otherHousehold().get());

  // A change of ours: in force at its send, and it stays.
  DeviceRepository(household->mainContext()).createProfile("Cleo", "person");
  ours->scheduleSync(std::chrono::nanoseconds::zero());
  main.runReady();
  ASSERT_TRUE(main.runUntil([&] { return ours->state().get().kind() == Kind::synced; }));
  for (int poll = 0; poll < 60; ++poll) {
    read(*ours);
    read(*theirs);
  }
  EXPECT_EQ(served.size(), 2u);
  EXPECT_FALSE(ours->otherHousehold().get());
  EXPECT_TRUE(theirs->otherHousehold().get());

  // What one status request costs: the round trip the app waits, and the daemon's CPU.
  const long long before = cpuTicks(first->processID);
  const auto began = std::chrono::steady_clock::now();
  constexpr int requests = 500;
  for (int index = 0; index < requests; ++index) {
    std::optional<Outcome<HelperStatus>> status;
    client->status([&](Outcome<HelperStatus> o) { status = std::move(o); });
    ASSERT_TRUE(wait(status).ok());
  }
  const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  const long long used = cpuTicks(first->processID) - before;
  std::printf("status request: %.3f ms round trip, %.3f ms of the daemon's CPU each (%d requests)\n", took / requests,
              used * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)) / requests, requests);
}

TEST_F(RealDaemon, NothingOfTheDaemonIsLeftOnceItGoes) {
  HelperClient client(makeHelperSocketTransport(socketPath()), work);
  const auto status = runningStatus(client);
  ASSERT_TRUE(status) << log();
  const pid_t serving = status->processID;
  ASSERT_NE(serving, daemon->process().pid()) << "the daemon serves from a child of its root part";
  daemon.reset();
  EXPECT_NE(::kill(serving, 0), 0) << "the serving process outlived the test's daemon";
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace hearthwall
