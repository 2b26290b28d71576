// The main window's logic over the whole service set on fakes and virtual time: the lock button,
// the inspector, the screens' additions, the setup sheet, the alert, the start tasks (and no second
// scan loop, sync observer or monitor when the window comes again) and the answers to the daemon's
// state: the health check and the list statuses' write-back; and the daemon's status read every 5 s
// while the app runs, so a daemon that lost the household has it again within seconds.
#include <gtest/gtest.h>

#include "Hearthwall/testing/AppRig.h"
#include "Hearthwall/viewmodels/frame/RootViewModel.h"
#include "HearthwallData/Blocklist.h"
#include "HearthwallData/DeviceRepository.h"
#include "core/Constants.h"

namespace hearthwall {
namespace {

using testsupport::runningStatus;

class RootViewModelTest : public testing::Test {
 protected:
  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }
  const AppServices& services() const { return *app->services(); }

  // Moves virtual time, then lets the worker's jobs and their completions run.
  void pass(std::chrono::nanoseconds duration) {
    rig.main.advance(duration);
    rig.settle();
  }
  int applies() const { return rig.daemon->count(HelperOperation::applyConfiguration); }
  int statusCalls() const { return rig.daemon->count(HelperOperation::getStatus); }

  void startDiscovery() {
    services().discovery->startAutoScan(RootViewModel::autoScanInterval);
    rig.settle();
  }

  void refresh() {
    app->helperManager()->refresh();
    rig.settle();
  }

  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app = rig.make();
};

TEST_F(RootViewModelTest, TheLockButtonNamesWhatPressingDoesAndShowsTheState) {
  RootViewModel root(environment());
  int changes = 0;
  QObject::connect(&root, &RootViewModel::lockChanged, [&] { ++changes; });
  ASSERT_TRUE(root.lockItemShown()) << "the lock is on unless switched off";
  auto item = root.lockItem();
  EXPECT_TRUE(item.locked);
  EXPECT_EQ(item.label, "Unlock");
  EXPECT_EQ(item.symbol, "lock.fill");
  EXPECT_EQ(item.help, "Unlock to make changes (password)");

  root.pressLock();
  rig.settle();
  EXPECT_EQ(rig.authenticator->reasons(), std::vector<std::string>{"make changes to Hearthwall"});
  item = root.lockItem();
  EXPECT_FALSE(item.locked);
  EXPECT_EQ(item.label, "Lock");
  EXPECT_EQ(item.symbol, "lock.open.fill");
  EXPECT_EQ(item.help, "Lock now");
  EXPECT_GE(changes, 1);

  root.pressLock();
  rig.settle();
  EXPECT_TRUE(root.lockItem().locked);
  EXPECT_EQ(rig.authenticator->prompts(), 1u) << "locking asks nobody";

  // A refused prompt leaves it locked and shows nothing in the window.
  rig.authenticator->answerNext(AuthenticationResult::Kind::failed, "Authentication failed");
  root.pressLock();
  rig.settle();
  EXPECT_TRUE(root.lockItem().locked);
  EXPECT_FALSE(root.alertMessage());
}

TEST_F(RootViewModelTest, TheLockButtonComesAndGoesWithTheLockSwitch) {
  RootViewModel root(environment());
  int changes = 0;
  QObject::connect(&root, &RootViewModel::lockChanged, [&] { ++changes; });
  services().lock->setEnabled(false);
  rig.settle();
  EXPECT_FALSE(root.lockItemShown());
  const int afterOff = changes;
  EXPECT_GE(afterOff, 1);
  services().lock->setEnabled(true);
  rig.settle();
  EXPECT_TRUE(root.lockItemShown()) << "back without a new window";
  EXPECT_GT(changes, afterOff);
}

TEST_F(RootViewModelTest, ChoosingADeviceOpensTheInspector) {
  const UUID anna = UUID::random();
  const UUID ben = UUID::random();
  RootViewModel root(environment());
  EXPECT_FALSE(root.showInspector());

  root.setSelectedDeviceID(anna);
  EXPECT_TRUE(root.showInspector());
  root.setShowInspector(false);
  root.setSelectedDeviceID(anna);
  EXPECT_FALSE(root.showInspector()) << "the same device again is no change";
  root.setSelectedDeviceID(ben);
  EXPECT_TRUE(root.showInspector()) << "closed by hand, opened by the next choice";
  root.setSelectedDeviceID(std::nullopt);
  EXPECT_TRUE(root.showInspector()) << "clearing the selection leaves it open, and empty";
  root.setShowInspector(false);
  root.setSelectedDeviceID(std::nullopt);
  EXPECT_FALSE(root.showInspector());

  // Another screen hides it with the screen; the device and the open inspector stay.
  root.setSelectedDeviceID(anna);
  root.setSelection(SidebarItem::devices);
  EXPECT_TRUE(root.inspectorVisible());
  root.setSelection(SidebarItem::people);
  EXPECT_FALSE(root.inspectorVisible());
  EXPECT_TRUE(root.showInspector());
  root.setSelection(SidebarItem::map);
  EXPECT_TRUE(root.inspectorVisible());
  EXPECT_EQ(root.selectedDeviceID(), anna);

  root.toggleInspector();
  EXPECT_FALSE(root.showInspector());
  root.toggleInspector();
  EXPECT_TRUE(root.showInspector());
}

TEST_F(RootViewModelTest, OnlyTheMapAndTheDeviceListCarryTheDeviceAdditions) {
  struct Case {
    std::optional<SidebarItem> selection;
    SidebarItem shown;
    bool additions;
    std::optional<QString> title;
  };
  const Case cases[] = {
      {std::nullopt, SidebarItem::map, true, QStringLiteral("Network Map")},
      {SidebarItem::map, SidebarItem::map, true, QStringLiteral("Network Map")},
      {SidebarItem::devices, SidebarItem::devices, true, QStringLiteral("Devices")},
      {SidebarItem::people, SidebarItem::people, false, std::nullopt},
      {SidebarItem::blocklists, SidebarItem::blocklists, false, std::nullopt},
      {SidebarItem::activity, SidebarItem::activity, false, std::nullopt},
      {SidebarItem::settings, SidebarItem::settings, false, std::nullopt},
  };
  RootViewModel root(environment());
  EXPECT_EQ(root.selection(), SidebarItem::map) << "the map at first";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.selection ? std::string(toStored(*test.selection)) : "none");
    root.setSelection(test.selection);
    EXPECT_EQ(root.detailItem(), test.shown);
    EXPECT_EQ(root.showsDeviceAdditions(), test.additions);
    EXPECT_EQ(root.navigationTitle(), test.title);
  }
}

TEST_F(RootViewModelTest, TheSetupSheetFollowsTheSetupFlag) {
  FilterSettings& settings = services().filterSync->settings();
  RootViewModel root(environment());
  EXPECT_FALSE(root.showOnboarding()) << "nothing before the window is on screen";
  root.appear();
  EXPECT_TRUE(root.showOnboarding()) << "first launch";
  settings.setOnboardingCompleted(true);
  EXPECT_FALSE(root.showOnboarding()) << "finishing or skipping closes it";
  settings.setOnboardingCompleted(false);
  EXPECT_TRUE(root.showOnboarding()) << "\"Run Setup Again\" opens it at once";

  RootViewModel later(environment());
  settings.setOnboardingCompleted(true);
  later.appear();
  EXPECT_FALSE(later.showOnboarding());
}

TEST_F(RootViewModelTest, TheAlertShowsTheLastFailedChangeUntilDismissed) {
  RootViewModel root(environment());
  int changes = 0;
  QObject::connect(&root, &RootViewModel::alertChanged, [&] { ++changes; });
  EXPECT_FALSE(root.alertMessage());
  EXPECT_STREQ(RootViewModel::alertTitle, "Couldn't save the change");
  services().devices->setLastError("The household store is read-only.");
  EXPECT_EQ(root.alertMessage(), QStringLiteral("The household store is read-only."));
  services().devices->setLastError("Hearthwall is locked. Unlock with your password to make changes.");
  EXPECT_EQ(root.alertMessage(), QStringLiteral("Hearthwall is locked. Unlock with your password to make changes."))
      << "a newer failure replaces the message";
  root.dismissAlert();
  EXPECT_FALSE(root.alertMessage());
  EXPECT_FALSE(services().devices->lastError().get());
  EXPECT_EQ(changes, 3);
}

// The tests of the forced send start discovery's loop first, as an earlier window would have:
// its first scan's save would otherwise schedule a sync of its own in between.
TEST_F(RootViewModelTest, ADaemonFoundRunningAtStartGetsTheConfigurationAtOnce) {
  startDiscovery();
  rig.daemon->answerStatus(runningStatus());
  RootViewModel root(environment());
  root.appear();
  rig.settle();
  ASSERT_EQ(app->helperManager()->state().get().kind(), HelperState::Kind::running);
  EXPECT_EQ(applies(), 1) << "sent at once, not after the sync's own first wait";
  pass(std::chrono::seconds(1));
  EXPECT_EQ(applies(), 1) << "the sync's first one was replaced by it";

  // A later status of a daemon that stays running, holding what it was sent, forces nothing.
  auto busier = runningStatus();
  busier.queriesAnswered = 1200;
  busier.configurationGeneratedAt = rig.daemon->applied().back().generatedAt;
  rig.daemon->answerStatus(busier);
  refresh();
  pass(std::chrono::seconds(1));
  EXPECT_EQ(applies(), 1);
}

TEST_F(RootViewModelTest, AStatusThatComesWhileTheFirstSendIsUnderWayAddsNoSecondSend) {
  startDiscovery();
  rig.daemon->answerStatus(runningStatus());
  RootViewModel root(environment());
  root.appear();
  // The sync's first send goes out before the status is in.
  rig.main.advance(FilterSyncService::saveDelay);
  rig.settle();
  ASSERT_EQ(app->helperManager()->state().get().kind(), HelperState::Kind::running);
  EXPECT_EQ(applies(), 1) << "the send under way is the answer";
  pass(std::chrono::seconds(1));
  EXPECT_EQ(applies(), 1);
}

// A daemon that starts running is sent the household only when it lost it: one installed or
// started again holding ours is left as it is (another account's app would else take turns with
// this one at every start), one on an empty state folder gets it at once.
TEST_F(RootViewModelTest, ADaemonThatStartsGetsTheConfigurationOnlyWhenItDoesNotHoldOurs) {
  startDiscovery();
  rig.serviceManager->setFileState(std::string(HearthwallConstants::helperUnitName), "disabled");
  rig.daemon->answerStatus(runningStatus());
  RootViewModel root(environment());
  root.appear();
  pass(FilterSyncService::saveDelay);
  ASSERT_EQ(app->helperManager()->state().get().kind(), HelperState::Kind::notInstalled);
  ASSERT_EQ(applies(), 1) << "the sync's first send";

  rig.serviceManager->setFileState(std::string(HearthwallConstants::helperUnitName), "enabled");
  refresh();
  ASSERT_EQ(app->helperManager()->state().get().kind(), HelperState::Kind::running);
  EXPECT_EQ(applies(), 1) << "it holds what it was sent";

  rig.daemon->goAway();
  refresh();
  ASSERT_EQ(app->helperManager()->state().get().kind(), HelperState::Kind::stopped);
  auto restarted = runningStatus();
  restarted.processID = 5000;
  rig.daemon->answerStatus(restarted);  // its saved file set aside: it holds none
  refresh();
  EXPECT_EQ(applies(), 2) << "sent at once";
  refresh();
  pass(std::chrono::seconds(1));
  EXPECT_EQ(applies(), 2) << "in force: nothing more";
}

// Whichever screen is open (here the map: no settings poll), the daemon's status is read every
// 5 s, never more often, so a daemon restarted between two reads on a damaged or empty state folder
// has the household again within seconds; the send itself has the status read again at once.
TEST_F(RootViewModelTest, ADaemonRestartedBetweenTwoReadsHasTheHouseholdAtTheNextRead) {
  startDiscovery();
  rig.daemon->answerStatus(runningStatus());
  RootViewModel root(environment());
  root.appear();
  pass(std::chrono::seconds(1));
  ASSERT_EQ(applies(), 1);

  // A minute, with the worker answering as it goes (as the app's workers do).
  const int reads = statusCalls();
  for (int step = 0; step < 60; ++step) pass(std::chrono::seconds(1));
  EXPECT_GE(statusCalls(), reads + 11);
  EXPECT_LE(statusCalls(), reads + 13) << "about one read per 5 s, the monitor's included";

  auto restarted = runningStatus();
  restarted.processID = 5000;
  restarted.dnsServerError =
      "The saved configuration /var/lib/hearthwall/filter-configuration.json is damaged. Every lookup is blocked "
      "until you send the configuration again from the app.";
  auto held = std::make_shared<std::optional<Moment>>();
  rig.daemon->answer([restarted, held](HelperOperation operation, const HelperBlob& body) {
    auto status = restarted;
    if (operation == HelperOperation::applyConfiguration) {
      *held = HelperCoding::decode<FilterConfiguration>(body).generatedAt;
    } else if (operation == HelperOperation::getStatus) {
      // The send clears the daemon's complaint, as the daemon does.
      status.configurationGeneratedAt = *held;
      if (*held) status.dnsServerError.reset();
      return HelperCoding::encode(status);
    }
    return HelperCoding::encode(HelperReply::success());
  });
  const int before = statusCalls();
  for (int step = 0; step < 5; ++step) pass(std::chrono::seconds(1));
  EXPECT_EQ(applies(), 2) << "sent within one read";
  EXPECT_GE(statusCalls(), before + 2) << "the status read again after the send";
  const auto& state = app->helperManager()->state().get();
  ASSERT_EQ(state.kind(), HelperState::Kind::running);
  EXPECT_FALSE(state.status()->dnsServerError) << "the screens read the daemon as it is after the send";
  pass(std::chrono::seconds(30));
  EXPECT_EQ(applies(), 2);
}

TEST_F(RootViewModelTest, EachNewStateIsJudgedByTheHealthCheck) {
  rig.daemon->answerStatus(runningStatus());
  RootViewModel root(environment());
  root.appear();
  rig.settle();
  ASSERT_TRUE(app->helperManager()->state().get().isHealthy());
  rig.daemon->goAway();
  refresh();
  const auto shown = rig.desktop->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front().summary, "Hearthwall's filter stopped");
}

TEST_F(RootViewModelTest, ListStatusesAreWrittenBackOnlyWhenARunningDaemonReportsThem) {
  RootViewModel root(environment());
  root.appear();
  rig.settle();
  const auto lists = environment().mainContext().fetch<Blocklist>();
  ASSERT_FALSE(lists.empty()) << "the store's preparation made the default lists";
  const auto list = lists.front();
  BlocklistStatus reported;
  reported.category = *list->category();
  reported.url = list->sourceURL;
  reported.domainCount = 1234;
  reported.lastUpdated = Moment(700000000);

  struct Case {
    const char* what;
    HelperState state;
    std::int64_t count;
  };
  auto withLists = [&](std::int64_t count) {
    auto status = runningStatus();
    reported.domainCount = count;
    status.queriesAnswered = count;  // each case a new state
    status.blocklists = std::vector<BlocklistStatus>{reported};
    return status;
  };
  auto withoutLists = runningStatus();
  withoutLists.queriesAnswered = 5;
  auto outdated = withLists(77);
  outdated.protocolVersion = 7;
  const Case cases[] = {
      {"running without lists", HelperState::running(withoutLists), 0},
      {"out of date, with lists", HelperState::outdated(outdated), 0},
      {"running with lists", HelperState::running(withLists(1234)), 1234},
      {"running with an empty list", HelperState::running([&] {
         auto status = withLists(1);
         status.blocklists = std::vector<BlocklistStatus>{};
         return status;
       }()),
       1234},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    rig.daemon->answerStatus(*test.state.status());
    refresh();
    EXPECT_EQ(app->helperManager()->state().get().kind(), test.state.kind());
    EXPECT_EQ(list->domainCount, test.count);
  }
}

TEST_F(RootViewModelTest, AWindowOpenedAgainStartsNoSecondLoopObserverOrMonitor) {
  rig.daemon->answerStatus(runningStatus());
  auto first = std::make_unique<RootViewModel>(environment());
  first->appear();
  rig.settle();
  EXPECT_EQ(rig.scans, 1) << "the first scan at once";
  EXPECT_TRUE(services().notifications->isMonitoring());
  const int statusAfterFirst = statusCalls();
  first.reset();  // the window closes

  RootViewModel second(environment());
  second.appear();
  rig.settle();
  second.appear();
  rig.settle();
  EXPECT_EQ(statusCalls(), statusAfterFirst + 2) << "the status refresh runs again each time";
  EXPECT_EQ(rig.scans, 1) << "no second scan loop";
  pass(RootViewModel::autoScanInterval);
  EXPECT_EQ(rig.scans, 2) << "one loop, one scan per interval";

  // One sync observer: a save makes one send.
  const int before = applies();
  DeviceRepository(environment().mainContext()).createProfile("Anna", "person.fill");
  pass(std::chrono::seconds(1));
  EXPECT_EQ(applies(), before + 1);

  // One monitor: one look at the query log a minute.
  const int logReads = rig.daemon->count(HelperOperation::fetchQueryLog);
  pass(std::chrono::seconds(60));
  EXPECT_EQ(rig.daemon->count(HelperOperation::fetchQueryLog), logReads + 1);
}

}  // namespace
}  // namespace hearthwall
