// The settings screen's daemon section: the seven states with their texts and buttons, the version
// rows while the daemon runs, the buttons' work (reinstall in order, uninstall behind the lock),
// every button waiting while an install or uninstall runs, and the 5 s poll on virtual time: the
// first 5 s after the screen appears, each next one 5 s after the previous answer, one more when
// the screen goes, then none.
#include <gtest/gtest.h>

// Before any Qt header: a fake of the rig has a member named like Qt's emit macro.
#include "support/Household.h"

#include "Hearthwall/viewmodels/settings/SettingsViewModel.h"
#include "core/Constants.h"
#include "platform/HelperSocket.h"

namespace hearthwall {
namespace {

using testsupport::runningStatus;

const QLocale american(QLocale::English, QLocale::UnitedStates);

class SettingsScreenTest : public testsupport::ViewModelTest {
 protected:
  std::unique_ptr<SettingsViewModel> screen() {
    return std::make_unique<SettingsViewModel>(environment(), rig.main, american, "UTC");
  }
  void refresh() {
    app->helperManager()->refresh();
    settle();
  }
  void pass(std::chrono::nanoseconds duration) {
    rig.main.advance(duration);
    settle();
  }
  int statusCalls() const { return rig.daemon->count(HelperOperation::getStatus); }
  // The enables and disables asked of the service manager, in order.
  std::vector<std::string> unitChanges() const {
    std::vector<std::string> changes;
    for (const auto& call : rig.serviceManager->calls()) {
      if (call.starts_with("enableAndStart") || call.starts_with("stopAndDisable")) changes.push_back(call);
    }
    return changes;
  }
  const std::string unit{HearthwallConstants::helperUnitName};
};

TEST_F(SettingsScreenTest, EachDaemonStateHasItsTextDetailAndButtons) {
  struct Case {
    const char* name;
    std::function<void(testsupport::AppRig&)> arrange;
    const char* status;
    bool detail;
    const char* firstButton;  // empty: none
    bool running;
  };
  const std::string unitName{HearthwallConstants::helperUnitName};
  HelperStatus old = runningStatus();
  old.protocolVersion = 7;
  const Case cases[] = {
      {"unknown", nullptr, "Checking helper…", false, "", false},
      {"running", [](auto& rig) { rig.daemon->answerStatus(runningStatus()); }, "Helper running", false, "", true},
      {"installed, stopped", [](auto& rig) { rig.daemon->goAway(); }, "Helper not running", true, "Start Helper",
       false},
      {"unreachable",
       [](auto& rig) {
         rig.daemon->answer([](HelperOperation, const HelperBlob&) -> HelperBlob {
           throw HelperClientError(HelperClientErrorKind::timedOut, "The Hearthwall helper did not answer in time.");
         });
       },
       "Helper not responding", true, "Reinstall Helper", false},
      {"outdated", [old](auto& rig) { rig.daemon->answerStatus(old); }, "Helper out of date", true, "Reinstall Helper",
       false},
      {"error", [unitName](auto& rig) { rig.serviceManager->setFileState(unitName, "bad-setting"); }, "Helper error",
       true, "Install Helper", false},
      {"notInstalled", [unitName](auto& rig) { rig.serviceManager->setFileState(unitName, "disabled"); },
       "Helper not installed", true, "Install Helper", false},
      {"requiresApproval", [unitName](auto& rig) { rig.serviceManager->setFileState(unitName, "masked"); },
       "Helper needs approval", true, "Copy Unmask Command", false},
      // Neither install nor reinstall can mend these: no button offers them.
      {"accessDenied",
       [](auto& rig) {
         rig.daemon->answer([](HelperOperation, const HelperBlob&) -> HelperBlob {
           throw HelperClientError(HelperClientErrorKind::accessDenied, "Permission denied");
         });
       },
       "Your account isn't in the hearthwall group", true, "", false},
      {"noServiceManager",
       [](auto& rig) {
         rig.serviceManager->makeUnavailable("no bus");
         rig.daemon->goAway();
       },
       "Helper not running", true, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::AppRig localRig;
    auto localApp = localRig.make();
    if (c.arrange) {
      c.arrange(localRig);
      localApp->helperManager()->refresh();
      localRig.settle();
    }
    SettingsViewModel view({*localApp->services(), localApp->helperManager()}, localRig.main, american, "UTC");
    EXPECT_EQ(view.statusText(), QString::fromUtf8(c.status));
    EXPECT_EQ(view.detail().has_value(), c.detail);
    const auto button = view.firstButton();
    EXPECT_EQ(button ? button->title : QString(), QString::fromUtf8(c.firstButton));
    EXPECT_EQ(view.showsUninstall(), c.running);
    EXPECT_EQ(view.runningRows().has_value(), c.running) << "an outdated daemon's status shows no rows";
    EXPECT_TRUE(view.buttonsEnabled());
  }
}

TEST_F(SettingsScreenTest, TheVersionRowsOfARunningDaemon) {
  HelperStatus status = runningStatus();
  status.helperVersion = "1.0";
  status.protocolVersion = 8;
  status.processID = 4242;
  status.startedAt = Moment::fromUnix(1797129005);  // 2026-12-13 02:30:05 UTC
  rig.daemon->answerStatus(status);
  refresh();
  const auto rows = screen()->runningRows();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->version, "1.0 (protocol v8)");
  EXPECT_EQ(rows->processID, "4242");
  EXPECT_TRUE(rows->started.startsWith("Dec 13, 2026")) << rows->started.toStdString();
  EXPECT_TRUE(rows->started.contains("2:30:05")) << rows->started.toStdString();
}

TEST_F(SettingsScreenTest, WhileBusyEveryButtonWaitsAndNoSecondChangeStarts) {
  rig.serviceManager->setFileState(unit, "disabled");
  refresh();
  auto view = screen();
  int changes = 0;
  QObject::connect(view.get(), &SettingsViewModel::changed, [&] { ++changes; });

  view->perform(SettingsViewModel::Action::install);
  rig.main.runReady();  // the install is on the worker now, not finished
  ASSERT_TRUE(view->isBusy());
  EXPECT_FALSE(view->buttonsEnabled());
  EXPECT_GE(changes, 1);
  view->install();
  view->reinstall();
  view->uninstall();
  view->refresh();
  settle();
  EXPECT_EQ(unitChanges(), std::vector<std::string>{FakeServiceManager::installCall()})
      << "one install, nothing overlapping";
  EXPECT_FALSE(view->isBusy());
  EXPECT_TRUE(view->buttonsEnabled());
}

TEST_F(SettingsScreenTest, ReinstallRemovesThenInstallsAndUninstallAsksTheLock) {
  rig.daemon->answerStatus(runningStatus());
  refresh();
  auto view = screen();
  view->reinstall();
  settle();
  EXPECT_EQ(unitChanges(),
            (std::vector<std::string>{FakeServiceManager::uninstallCall(), FakeServiceManager::installCall()}));
  EXPECT_EQ(rig.authenticator->prompts(), 0u) << "reinstalling asks nobody";

  rig.authenticator->answerNext(AuthenticationResult::Kind::failed, "Authentication failed");
  view->uninstall();
  settle();
  EXPECT_EQ(rig.authenticator->reasons(), std::vector<std::string>{"uninstall Hearthwall's filter"});
  EXPECT_EQ(unitChanges().size(), 2u) << "declined: nothing happens";

  view->uninstall();
  settle();
  EXPECT_EQ(unitChanges().back(), FakeServiceManager::uninstallCall());
  EXPECT_EQ(view->statusText(), "Helper not installed");
}

TEST_F(SettingsScreenTest, ThePollWaitsFiveSecondsAfterEachAnswerAndEndsWithOneMore) {
  rig.daemon->answerStatus(runningStatus());
  auto view = screen();
  view->appear();
  pass(std::chrono::milliseconds(4999));
  EXPECT_EQ(statusCalls(), 0) << "the first refresh comes 5 s after the screen appears";

  // At 5 s the refresh starts; while its answer is out, no next one starts however long it takes.
  rig.main.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(rig.worker.queued(), 1u);
  rig.main.advance(std::chrono::seconds(30));
  EXPECT_EQ(rig.worker.queued(), 1u);
  settle();
  EXPECT_EQ(statusCalls(), 1);

  pass(std::chrono::milliseconds(4999));
  EXPECT_EQ(statusCalls(), 1);
  pass(std::chrono::milliseconds(1));
  EXPECT_EQ(statusCalls(), 2);

  // Going away ends the wait at once with one last refresh, and nothing follows.
  pass(std::chrono::seconds(2));
  view->disappear();
  settle();
  EXPECT_EQ(statusCalls(), 3);
  pass(std::chrono::minutes(1));
  EXPECT_EQ(statusCalls(), 3);

  // Going away while a refresh is out: that refresh is the last one.
  view->appear();
  pass(std::chrono::seconds(5));
  EXPECT_EQ(statusCalls(), 4);
  rig.main.advance(std::chrono::seconds(5));
  view->disappear();
  settle();
  EXPECT_EQ(statusCalls(), 5);
  pass(std::chrono::minutes(1));
  EXPECT_EQ(statusCalls(), 5);
  EXPECT_FALSE(view->isPolling());
}

}  // namespace
}  // namespace hearthwall
