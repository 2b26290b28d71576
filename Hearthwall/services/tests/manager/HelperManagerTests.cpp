// The helper manager on virtual time: the unit file states and daemon answers as states, the
// earlier-daemon probe and when it runs, the words of filterProblem, install and uninstall with
// their failures, notifications only on change, and refreshes that overtake each other.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "Hearthwall/services/HelperManager.h"
#include "Hearthwall/testing/ServiceRig.h"
#include "platform/HelperSocket.h"
#include "testing/FakeServiceManager.h"
#include "testing/Files.h"
#include "testing/RecordingLogger.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

using testsupport::runningStatus;

const std::string unit = "hearthwall-helper.service";

class HelperManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    HelperManager::Dependencies dependencies;
    dependencies.serviceManager = services;
    dependencies.client = rig.client;
    dependencies.isLegacyRunning = [this](const LegacyHelper& helper) {
      probed.push_back(helper.appName);
      return runningLegacy.count(helper.appName) != 0;
    };
    dependencies.logger = log;
    dependencies.userName = [] { return std::string("alice"); };
    manager = HelperManager::make(rig.work, dependencies);
  }

  void enableWithDaemon(const HelperStatus& status) {
    services->install(unit, {"enabled", "active"});
    rig.daemon->answerStatus(status);
  }

  // Refreshes and lets everything happen.
  void refresh() {
    bool finished = false;
    manager->refresh([&] { finished = true; });
    rig.settle();
    EXPECT_TRUE(finished);
  }

  testsupport::ServiceRig rig;
  std::shared_ptr<FakeServiceManager> services = std::make_shared<FakeServiceManager>();
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::vector<std::string> probed;
  std::set<std::string> runningLegacy;
  std::shared_ptr<HelperManager> manager;
};

TEST_F(HelperManagerTest, StartsUnknownAndDoesNotRefreshByItself) {
  EXPECT_EQ(manager->state().get(), HelperState::unknown());
  EXPECT_EQ(manager->state().get().title(), "Checking helper…");
  EXPECT_EQ(manager->state().get().detail(), std::nullopt);
  rig.settle();
  EXPECT_TRUE(services->calls().empty());
}

struct StatusCase {
  std::optional<std::string> fileState;       // nothing: no unit file
  std::optional<std::int64_t> daemonVersion;  // nothing: no daemon answers
  std::string title;
  std::optional<std::string> detail;
  bool asksDaemon;
};

TEST_F(HelperManagerTest, TheUnitFileStateAndTheDaemonsAnswerMakeTheState) {
  const StatusCase cases[] = {
      {"disabled", 8, "Helper not installed", "Install the helper to enable DNS filtering.", false},
      {"masked", 8, "Helper needs approval",
       "Allow “Hearthwall” by running systemctl unmask hearthwall-helper.service as root.", false},
      // No unit installed: a daemon started by hand (make run) answers and is running; silence means
      // the unit is missing, which is no failed call.
      {std::nullopt, 8, "Helper running", std::nullopt, true},
      {std::nullopt, std::nullopt, "Helper error",
       "The helper's systemd unit hearthwall-helper.service is missing. Install the hearthwall-helper package (or "
       "run scripts/install-helper.sh from a build).",
       true},
      {"static", 8, "Helper error", "Unknown helper registration status (static).", false},
      {"enabled", 8, "Helper running", std::nullopt, true},
      {"enabled-runtime", 8, "Helper running", std::nullopt, true},
      {"enabled", 7, "Helper out of date", "Installed helper is protocol v7; this app needs v8. Reinstall it.", true},
      {"enabled", 9, "Helper out of date", "Installed helper is protocol v9; this app needs v8. Reinstall it.", true},
      // Installed and nothing listening: stopped, said in words with the step that starts it; the
      // socket's own words go to the log only.
      {"enabled", std::nullopt, "Helper not running",
       "The helper is installed but not running. Start it with Start Helper in Settings, or as root: systemctl "
       "start hearthwall-helper.service",
       true},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.fileState.value_or("no unit") + " / v" + std::to_string(item.daemonVersion.value_or(0)));
    services = std::make_shared<FakeServiceManager>();
    rig.daemon = std::make_shared<testsupport::ScriptedDaemon>();
    rig.client = std::make_shared<HelperClient>(rig.daemon, rig.work);
    SetUp();
    if (item.fileState) services->install(unit, {*item.fileState, "inactive"});
    if (item.daemonVersion) {
      auto status = runningStatus();
      status.protocolVersion = *item.daemonVersion;
      rig.daemon->answerStatus(status);
    }
    refresh();
    EXPECT_EQ(manager->state().get().title(), item.title);
    EXPECT_EQ(manager->state().get().detail(), item.detail);
    EXPECT_EQ(rig.daemon->count(HelperOperation::getStatus), item.asksDaemon ? 1 : 0);
  }
  EXPECT_EQ(log->messages(),
            std::vector<std::string>{
                "Helper status call failed: Could not connect to the Hearthwall helper: Connection refused"});
}

TEST_F(HelperManagerTest, TheSameStatusTwiceNotifiesOnceAndAnyChangedFieldNotifiesAgain) {
  auto status = runningStatus();
  enableWithDaemon(status);
  int notifications = 0;
  auto observation = manager->state().observe([&](const HelperState&) { ++notifications; });
  refresh();
  refresh();
  EXPECT_EQ(notifications, 1);
  status.queriesAnswered = 12;
  rig.daemon->answerStatus(status);
  refresh();
  EXPECT_EQ(notifications, 2) << "a counter is part of the state";
  EXPECT_TRUE(manager->state().get().isHealthy());
}

TEST_F(HelperManagerTest, TheEarlierDaemonIsLookedForOnlyWhileTheDNSServerIsDownAndDNSIsOn) {
  auto down = runningStatus();
  down.dnsServerRunning = false;

  // DNS switched off: nothing is wrong, nothing is probed.
  down.dnsEnabled = false;
  enableWithDaemon(down);
  refresh();
  EXPECT_TRUE(probed.empty());
  EXPECT_EQ(manager->filterProblem(), std::nullopt);
  EXPECT_TRUE(manager->state().get().isHealthy());

  // DNS on by default (absent), both earlier daemons loaded: the first in the table wins and the
  // second is not asked.
  down.dnsEnabled = std::nullopt;
  rig.daemon->answerStatus(down);
  runningLegacy = {"Brightmoor", "Corvalis"};
  refresh();
  EXPECT_EQ(probed, std::vector<std::string>{"Brightmoor"});
  EXPECT_EQ(manager->legacyHelper().get(), (LegacyHelper{"Brightmoor", "com.velm.Brightmoor"}));
  EXPECT_EQ(manager->filterProblem(),
            "The old Brightmoor filter is still running and holding port 53. Open the old Brightmoor app, go to "
            "Settings → Uninstall Helper, then come back here.");
  EXPECT_FALSE(manager->state().get().isHealthy());

  // A refresh that stops at the service manager keeps the finding; filterProblem ignores it.
  services->setFileState(unit, "disabled");
  refresh();
  EXPECT_TRUE(manager->legacyHelper().get().has_value());
  EXPECT_EQ(manager->filterProblem(), std::nullopt);

  // No earlier daemon: the daemon's own reason, else the plain sentence.
  services->setFileState(unit, "enabled");
  runningLegacy.clear();
  probed.clear();
  refresh();
  EXPECT_EQ(probed, (std::vector<std::string>{"Brightmoor", "Corvalis"}));
  EXPECT_EQ(manager->legacyHelper().get(), std::nullopt);
  EXPECT_EQ(manager->filterProblem(), "The DNS filter isn't running.");
  down.dnsServerError = "Port 53 is in use.";
  rig.daemon->answerStatus(down);
  refresh();
  EXPECT_EQ(manager->filterProblem(), "Port 53 is in use.");

  // A serving daemon clears the finding without probing.
  runningLegacy = {"Corvalis"};
  probed.clear();
  rig.daemon->answerStatus(runningStatus());
  refresh();
  EXPECT_TRUE(probed.empty());
  EXPECT_EQ(manager->legacyHelper().get(), std::nullopt);
}

TEST_F(HelperManagerTest, InstallEnablesAndStartsThenRefreshesWhileBusy) {
  services->install(unit, {"disabled", "inactive"});
  rig.daemon->answerStatus(runningStatus());
  std::vector<bool> busy;
  auto observation = manager->isBusy().observe([&](bool value) { busy.push_back(value); });
  bool finished = false;
  manager->install([&] { finished = true; });
  EXPECT_TRUE(manager->isBusy().get());
  rig.settle();
  EXPECT_TRUE(finished);
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(services->calls(), (std::vector<std::string>{FakeServiceManager::installCall(), "unitFileState " + unit}));
  EXPECT_EQ(manager->state().get().kind(), HelperState::Kind::running);
}

TEST_F(HelperManagerTest, AMaskedUnitIsNoInstallErrorButOtherFailuresAre) {
  services->install(unit, {"masked", "inactive"});
  services->failNextChange("Unit file hearthwall-helper.service is masked.", "masked");
  manager->install();
  rig.settle();
  EXPECT_EQ(manager->state().get(), HelperState::requiresApproval());
  EXPECT_FALSE(manager->isBusy().get());
  EXPECT_EQ(log->messages(),
            std::vector<std::string>{"Helper register failed: Unit file hearthwall-helper.service is masked."});

  services->setFileState(unit, "disabled");
  services->failNextChange("Access denied");
  manager->install();
  rig.settle();
  EXPECT_EQ(manager->state().get(), HelperState::error("Couldn't install helper: Access denied"));
  EXPECT_FALSE(manager->isBusy().get());
  EXPECT_EQ(rig.daemon->count(HelperOperation::getStatus), 0);
  const auto calls = services->calls();
  EXPECT_EQ(calls.back(), "unitFileState " + unit) << "only the check after the failure, no refresh";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "unitFileState " + unit), 3);
}

TEST_F(HelperManagerTest, UninstallStopsAndDisablesAndAFailureSkipsTheRefresh) {
  enableWithDaemon(runningStatus());
  refresh();
  services->failNextChange("Access denied");
  manager->uninstall();
  rig.settle();
  EXPECT_EQ(manager->state().get(), HelperState::error("Couldn't remove helper: Access denied"));
  EXPECT_EQ(manager->state().get().title(), "Helper error");
  EXPECT_EQ(log->messages(), std::vector<std::string>{"Helper unregister failed: Access denied"});
  EXPECT_EQ(rig.daemon->count(HelperOperation::getStatus), 1) << "no refresh after the failure";

  manager->uninstall();
  rig.settle();
  EXPECT_EQ(manager->state().get(), HelperState::notInstalled());
  EXPECT_FALSE(manager->isBusy().get());
  // Every unit goes, the sockets first: a socket left listening would start the daemon again at
  // the next status request.
  const auto calls = services->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), FakeServiceManager::uninstallCall()), 2);
  EXPECT_EQ(FakeServiceManager::uninstallCall(),
            "stopAndDisable hearthwall-helper.socket,hearthwall-firewall.socket,hearthwall-helper.service,"
            "hearthwall-firewall.service");
  EXPECT_EQ(FakeServiceManager::installCall(),
            "enableAndStart hearthwall-firewall.socket,hearthwall-helper.socket,hearthwall-helper.service");
  EXPECT_EQ(rig.daemon->count(HelperOperation::getStatus), 1) << "a disabled unit means no daemon to ask";
}

TEST_F(HelperManagerTest, WithoutAServiceManagerADaemonThatAnswersIsRunning) {
  services->makeUnavailable("sd_bus_open_system failed: No such file or directory");
  rig.daemon->answerStatus(runningStatus());
  refresh();
  EXPECT_EQ(manager->state().get().kind(), HelperState::Kind::running);

  rig.daemon->goAway();
  refresh();
  EXPECT_EQ(manager->state().get(), HelperState::noServiceManager());
  EXPECT_TRUE(log->messages().empty()) << "no daemon and no service manager is no failed call";
}

// Why the daemon did not answer decides what the parent is told: a socket that keeps this account
// out names the group whatever the unit says, no systemd is said in words, and the unit is missing
// only when systemd has no unit file and nothing listens.
TEST_F(HelperManagerTest, TheReasonTheDaemonDidNotAnswerIsKept) {
  enum class Daemon { refuses, silent, hangs };
  struct Case {
    const char* name;
    std::optional<std::string> fileState;  // nothing: no unit file
    bool noSystemd;
    Daemon daemon;
    HelperState::Kind kind;
    std::string title;
    std::optional<std::string> detail;
    // What screens say in place of "Install or approve it in Settings".
    std::optional<std::string> setUpStep;
  };
  const std::string group = "Run: sudo usermod -aG hearthwall alice, then log out and in again.";
  const std::string noSystemd =
      "This system has no systemd, so Hearthwall can't install or start its helper here. Start HearthwallHelper as "
      "root, and Hearthwall finds it on its socket.";
  const std::string joinGroup = "Your account isn't in the hearthwall group. " + group;
  const Case cases[] = {
      {"refused, unit enabled", "enabled", false, Daemon::refuses, HelperState::Kind::accessDenied,
       "Your account isn't in the hearthwall group", group, joinGroup},
      {"refused, no unit file (make run)", std::nullopt, false, Daemon::refuses, HelperState::Kind::accessDenied,
       "Your account isn't in the hearthwall group", group, joinGroup},
      {"refused, no systemd", std::nullopt, true, Daemon::refuses, HelperState::Kind::accessDenied,
       "Your account isn't in the hearthwall group", group, joinGroup},
      {"silent, no systemd", std::nullopt, true, Daemon::silent, HelperState::Kind::noServiceManager,
       "Helper not running", noSystemd, noSystemd},
      {"silent, no unit file", std::nullopt, false, Daemon::silent, HelperState::Kind::error, "Helper error",
       "The helper's systemd unit hearthwall-helper.service is missing. Install the hearthwall-helper package (or "
       "run scripts/install-helper.sh from a build).",
       std::nullopt},
      {"hangs, no unit file", std::nullopt, false, Daemon::hangs, HelperState::Kind::unreachable,
       "Helper not responding", "The Hearthwall helper did not answer in time", std::nullopt},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    services = std::make_shared<FakeServiceManager>();
    rig.daemon = std::make_shared<testsupport::ScriptedDaemon>();
    rig.client = std::make_shared<HelperClient>(rig.daemon, rig.work);
    SetUp();
    if (item.fileState) services->install(unit, {*item.fileState, "active"});
    if (item.noSystemd)
      services->makeUnavailable("The name org.freedesktop.systemd1 was not provided by any .service files");
    if (item.daemon != Daemon::silent) {
      const auto kind = item.daemon == Daemon::refuses ? HelperClientErrorKind::accessDenied
                                                       : HelperClientErrorKind::timedOut;
      const std::string message = item.daemon == Daemon::refuses
                                      ? "Could not connect to the Hearthwall helper: Permission denied"
                                      : "The Hearthwall helper did not answer in time";
      rig.daemon->answer([kind, message](HelperOperation, const HelperBlob&) -> HelperBlob {
        throw HelperClientError(kind, message);
      });
    }
    refresh();
    const HelperState& state = manager->state().get();
    EXPECT_EQ(state.kind(), item.kind);
    EXPECT_EQ(state.title(), item.title);
    EXPECT_EQ(state.detail(), item.detail);
    EXPECT_EQ(state.setUpStep(), item.setUpStep);
  }
}

TEST_F(HelperManagerTest, AnOlderRefreshThatAnswersLastDoesNotOverwriteTheNewerState) {
  services->install(unit, {"enabled", "active"});
  auto older = runningStatus();
  older.queriesAnswered = 1;
  auto newer = runningStatus();
  newer.queriesAnswered = 2;

  manager->refresh();
  rig.worker.runAll();  // the older refresh's unit file state
  rig.main.runReady();  // ... its status call waits on the worker now
  manager->refresh();
  rig.worker.runNewest();  // the newer refresh's unit file state
  rig.main.runReady();
  rig.daemon->answerStatus(newer);
  rig.worker.runNewest();  // the newer status call answers first
  rig.main.runReady();
  EXPECT_EQ(manager->state().get(), HelperState::running(newer));
  rig.daemon->answerStatus(older);
  rig.settle();  // then the older one
  EXPECT_EQ(manager->state().get(), HelperState::running(newer));
  EXPECT_EQ(rig.daemon->count(HelperOperation::getStatus), 2);
}

TEST_F(HelperManagerTest, AnOvertakenRefreshAnswersItsCallerWithTheNewerRefreshsResult) {
  services->install(unit, {"enabled", "active"});
  rig.daemon->answerStatus(runningStatus());
  // What each caller sees when it is called back.
  std::vector<std::string> seen;
  const auto record = [&](const std::string& who) {
    return [&, who] { seen.push_back(who + ": " + manager->state().get().title()); };
  };

  manager->refresh(record("older"));
  rig.worker.runAll();  // the older refresh's unit file state
  rig.main.runReady();  // ... its status call waits on the worker now
  manager->refresh(record("newer"));
  rig.worker.runNext();  // the older status call answers first, while the newer refresh is still out
  rig.main.runReady();
  EXPECT_TRUE(seen.empty()) << "the older caller waits for the newer result instead of the old state";
  rig.settle();
  EXPECT_EQ(seen, (std::vector<std::string>{"newer: Helper running", "older: Helper running"}));

  // A refresh overtaken by one that has already finished answers at once: the newer result is out.
  seen.clear();
  manager->refresh(record("first"));
  rig.worker.runAll();
  rig.main.runReady();
  manager->refresh(record("second"));
  rig.worker.runNewest();  // the second's unit file state
  rig.main.runReady();
  rig.worker.runNewest();  // the second's status call
  rig.main.runReady();
  EXPECT_EQ(seen, std::vector<std::string>{"second: Helper running"});
  rig.settle();
  EXPECT_EQ(seen, (std::vector<std::string>{"second: Helper running", "first: Helper running"}));
}

TEST_F(HelperManagerTest, AHungDaemonEndsUnreachableAtTheCallsTimeLimit) {
  services->install(unit, {"enabled", "active"});
  // The daemon takes the request and holds it: time passes while the worker waits on it.
  rig.daemon->answer([this](HelperOperation, const HelperBlob&) -> HelperBlob {
    rig.main.advance(HelperClient::callTimeLimit);
    throw HelperClientError(HelperClientErrorKind::timedOut, "The Hearthwall helper did not answer in time.");
  });
  refresh();
  EXPECT_EQ(manager->state().get(), HelperState::unreachable("The Hearthwall helper did not answer in time."));
}

// The app's workers were all taken: the daemon was never asked, so nothing is known of it that
// was not known before.
TEST_F(HelperManagerTest, AStatusCallNoWorkerTakesLeavesTheStateAsItWas) {
  enableWithDaemon(runningStatus());
  refresh();
  const HelperState before = manager->state().get();
  ASSERT_EQ(before.title(), "Helper running");

  manager->refresh();
  rig.worker.runAll();
  rig.main.runReady();
  ASSERT_EQ(rig.worker.queued(), 1u) << "the status call waits for a worker";
  rig.main.advance(HelperClient::workerWaitLimit);
  EXPECT_EQ(manager->state().get(), before);
  EXPECT_TRUE(log->messages().empty());
  rig.worker.dropAll();
}

TEST(LegacyHelper, ProbesEachEarlierUnitWithSystemctlIsActive) {
  EXPECT_EQ(LegacyHelper::known()[0].unitName(), "brightmoor-helper.service");
  EXPECT_EQ(LegacyHelper::known()[1].unitName(), "corvalis-helper.service");

  TemporaryDirectory folder;
  const auto tool = folder.path() / "systemctl";
  const auto record = folder.path() / "arguments";
  // Active (exit 0) for Corvalis's unit only, like `systemctl is-active --quiet`.
  std::ofstream(tool) << "#!/bin/sh\necho \"$@\" >> '" << record.string()
                      << "'\n[ \"$3\" = corvalis-helper.service ]\n";
  ::chmod(tool.c_str(), 0755);
  const auto probe = [&](const LegacyHelper& helper) { return LegacyHelper::isRunning(helper, tool.string()); };
  EXPECT_FALSE(probe(LegacyHelper::known()[0]));
  EXPECT_TRUE(probe(LegacyHelper::known()[1]));
  EXPECT_EQ(LegacyHelper::detect(probe), LegacyHelper::known()[1]);
  EXPECT_EQ(readFile(record),
            "is-active --quiet brightmoor-helper.service\nis-active --quiet corvalis-helper.service\n"
            "is-active --quiet brightmoor-helper.service\nis-active --quiet corvalis-helper.service\n");
  EXPECT_FALSE(LegacyHelper::isRunning(LegacyHelper::known()[0], (folder.path() / "missing").string()))
      << "a tool that cannot start counts as not running";
}

}  // namespace
}  // namespace hearthwall
