// The DNS filter settings over the whole service set on fakes: guarded toggles (a refusal leaves
// the stored value and sends nothing; an allowed change sends exactly once, at once), the status
// group and the rules row per state (and per what the daemon holds), the resolver presets and custom pair, the failure
// mode's texts, the address read and the connectivity button.
#include <cstdlib>
#include <functional>
#include <ctime>

#include <gtest/gtest.h>

#include "Hearthwall/testing/AppRig.h"
#include "Hearthwall/viewmodels/filtering/CategoriesViewModel.h"
#include "Hearthwall/viewmodels/filtering/DNSFilterSettingsViewModel.h"
#include "core/Constants.h"
#include "platform/HelperSocket.h"

namespace hearthwall {
namespace {

using testsupport::runningStatus;
using Kind = AuthenticationResult::Kind;
using Group = DNSFilterSettingsViewModel::StatusGroup::Kind;

// Runs the DNS filter settings over a whole app on fakes, starting with a running daemon. Most
// checks compare the number of configurations sent before and after an action, since that count
// only grows.
class DNSFilterSettingsTest : public testing::Test {
 protected:
  DNSFilterSettingsTest() {
    rig.daemon->answerStatus(runningStatus());
    refresh();
  }
  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }
  // Builds the view on demand, not in the constructor, because some tests set the clock or the
  // settings first. The defaults stand for a machine with an address and no earlier app installed.
  std::unique_ptr<DNSFilterSettingsViewModel> make(std::optional<std::string> address = "192.168.1.10",
                                                   bool legacyInstalled = false) {
    return std::make_unique<DNSFilterSettingsViewModel>(environment(), access(address, legacyInstalled));
  }
  // No real address, desktop entry or network probe: the probe answers as an unreachable server.
  static DNSFilterSettingsViewModel::SystemAccess access(std::optional<std::string> address, bool legacyInstalled) {
    // The three functions stand in for the address lookup, the search for an earlier app's desktop
    // entry and the DNS probe. They capture by value, since the view calls them after this
    // function has returned.
    return {[address] { return address; },
            [legacyInstalled](const LegacyHelper&) -> std::optional<QString> {
              if (legacyInstalled) return QStringLiteral("/usr/share/applications/brightmoor.desktop");
              return std::nullopt;
            },
            [](std::string_view, std::int64_t, std::string_view, std::uint16_t, std::chrono::milliseconds) -> DNSBytes {
              // Every probe fails by throwing, so a connectivity run has to turn exceptions into
              // results.
              throw std::runtime_error("The DNS server didn't answer.");
            }};
  }
  FilterSettings& settings() { return app->services()->filterSync->settings(); }
  void refresh() {
    app->helperManager()->refresh();
    rig.settle();
  }
  // Changes what the daemon reports and has the manager read it at once. Calling answerStatus()
  // alone would leave the view on the earlier status.
  void answer(const HelperStatus& status) {
    rig.daemon->answerStatus(status);
    refresh();
  }
  // Counts the configurations that reached the daemon. It is a running total, so tests take a
  // value first and check the difference.
  int applies() const { return rig.daemon->count(HelperOperation::applyConfiguration); }

  // Must stay above the app, whose initializer uses it, and so it also outlives the app.
  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app = rig.make();
};

TEST_F(DNSFilterSettingsTest, GuardedTogglesStoreAndSendOnlyWhenTheLockAllows) {
  auto view = make();
  // Pairs each toggle's setter with a reader of the stored setting, so one loop can check that a
  // refusal leaves the store alone and that the lock is asked with the right reason.
  struct Case {
    const char* name;
    std::function<void(DNSFilterSettingsViewModel&, bool)> set;
    std::function<bool()> stored;
    bool initial;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"dns", [](auto& v, bool on) { v.setDnsEnabled(on); }, [&] { return settings().dnsEnabled().get(); }, true,
       "turn the DNS filter on or off"},
      {"safe search", [](auto& v, bool on) { v.setSafeSearchForUnassigned(on); },
       [&] { return settings().safeSearchForUnassigned().get(); }, false, "change Hearthwall settings"},
      {"awake", [](auto& v, bool on) { v.setPreventSleep(on); }, [&] { return settings().preventSleep().get(); }, true,
       "change Hearthwall settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round locks again, because the allowed change at the end of the previous round has
    // already passed the lock.
    app->services()->lock->lock();
    ASSERT_EQ(c.stored(), c.initial);
    const int before = applies();
    const auto prompts = rig.authenticator->prompts();
    rig.authenticator->answerNext(Kind::cancelled);
    c.set(*view, !c.initial);
    rig.settle();
    // A second of fake time gives a delayed sync the chance to show up before the count is
    // compared.
    rig.main.advance(std::chrono::seconds(1));
    rig.settle();
    EXPECT_EQ(c.stored(), c.initial);
    EXPECT_EQ(applies(), before) << "refused: no sync";
    EXPECT_EQ(rig.authenticator->reasons().back(), c.reason);

    c.set(*view, !c.initial);
    rig.settle();
    EXPECT_EQ(c.stored(), !c.initial);
    // At this point the send may still be pending or already be done, and either is accepted. The
    // exact count is checked after the next settling.
    EXPECT_TRUE(app->services()->filterSync->isSyncPending() || applies() == before + 1);
    rig.settle();
    EXPECT_EQ(applies(), before + 1) << "one sync with no delay";
    // Five more seconds would bring out a second, delayed send for the same change; the count must
    // stay at one.
    rig.main.advance(std::chrono::seconds(5));
    rig.settle();
    EXPECT_EQ(applies(), before + 1);
    // One prompt for the refused attempt and one for the allowed attempt.
    EXPECT_EQ(rig.authenticator->prompts(), prompts + 2);
  }
}

TEST_F(DNSFilterSettingsTest, AChangeMadeElsewhereIsSentToo) {
  auto view = make();
  const int before = applies();
  // Written straight to the settings, past both the view and the lock. The send hangs on the
  // setting itself, so a change from another screen reaches the daemon as well.
  settings().setPreventSleep(false);
  rig.settle();
  EXPECT_EQ(applies(), before + 1);
  settings().setPreventSleep(false);  // unchanged: nothing
  rig.settle();
  EXPECT_EQ(applies(), before + 1);
}

TEST_F(DNSFilterSettingsTest, TheStatusGroupFollowsTheDaemon) {
  auto view = make();
  auto status = runningStatus();
  // With no port in the report, the text still names port 53.
  status.dnsPort.reset();
  answer(status);
  auto group = view->statusGroup();
  EXPECT_EQ(group.kind, Group::listening);
  EXPECT_EQ(group.text.toStdString(), "Listening on port 53");
  // While the server listens, the counters are shown even at zero. When it isn't running or the
  // helper is unavailable, they are absent.
  EXPECT_EQ(group.answered->toStdString(), "0");
  EXPECT_EQ(group.filtered->toStdString(), "0");
  status.queriesAnswered = 1234567;
  status.queriesFiltered = 4321;
  answer(status);
  EXPECT_EQ(view->statusGroup().answered->toStdString(), "1,234,567");
  EXPECT_EQ(view->statusGroup().filtered->toStdString(), "4,321");

  // The server is down and filtering is disabled, so this is a choice and reads "Off", with no
  // hint of a failure.
  status.dnsServerRunning = false;
  status.dnsEnabled = false;
  answer(status);
  EXPECT_EQ(view->statusGroup().kind, Group::off);
  EXPECT_EQ(view->statusGroup().text.toStdString(), "Off");

  // The server is still down, but nothing now says that filtering was disabled. That makes it a
  // failure: "Not running", with the daemon's own error as the note.
  status.dnsEnabled.reset();
  status.dnsServerError = "Couldn't bind port 53: Address already in use";
  answer(status);
  group = view->statusGroup();
  EXPECT_EQ(group.kind, Group::notRunning);
  EXPECT_EQ(group.text.toStdString(), "Not running");
  EXPECT_EQ(group.note->toStdString(), "Couldn't bind port 53: Address already in use");
  EXPECT_FALSE(group.answered);
  EXPECT_FALSE(group.legacyButton);

  // Starts from a fresh status, so the error set above is gone and the version alone makes the
  // helper count as unavailable.
  status = runningStatus();
  status.protocolVersion = 7;
  answer(status);
  group = view->statusGroup();
  EXPECT_EQ(group.kind, Group::helperUnavailable);
  EXPECT_EQ(group.text.toStdString(), "Helper not available");
  EXPECT_FALSE(group.answered);
}

// "Install or approve it" is the fix only where Settings can install or approve: an account kept
// out of the control socket must join its group, and without systemd the daemon is started by
// hand. The filter's status note and the categories' note say that step instead.
TEST_F(DNSFilterSettingsTest, WhereTheFixIsntInSettingsTheNotesSayWhatItIs) {
  const std::string unit(HearthwallConstants::helperUnitName);
  const std::string noSystemd =
      "This system has no systemd, so Hearthwall can't install or start its helper here. Start HearthwallHelper as "
      "root, and Hearthwall finds it on its socket.";
  struct Case {
    const char* name;
    std::function<void(testsupport::AppRig&)> arrange;
    std::string statusNote;  // a prefix
    std::string categoriesNote;
  };
  // Only prefixes are compared, because this command ends with the account's name, which depends
  // on who runs the tests.
  const std::string joinGroup = "Your account isn't in the hearthwall group. Run: sudo usermod -aG hearthwall ";
  // The first case has a wording for each screen, because "the section above" makes sense only
  // inside Settings. The other two expect the same step on both screens.
  const std::vector<Case> cases{
      {"not installed", [unit](auto& rig) { rig.serviceManager->setFileState(unit, "disabled"); },
       "The DNS filter runs inside the helper. Install or approve it in the section above.",
       "The helper isn't running, so lists can't be downloaded. Install or approve it in Settings."},
      {"kept out of the socket",
       [](auto& rig) {
         // The call throws on every operation, as it does for a daemon that is there but doesn't
         // admit this account.
         rig.daemon->answer([](HelperOperation, const HelperBlob&) -> HelperBlob {
           throw HelperClientError(HelperClientErrorKind::accessDenied, "Permission denied");
         });
       },
       joinGroup, joinGroup},
      {"no systemd",
       [](auto& rig) {
         // The service manager is made unavailable and the daemon is taken away as well, since the
         // note is for a helper that isn't running yet.
         rig.serviceManager->makeUnavailable("no bus");
         rig.daemon->goAway();
       },
       noSystemd, noSystemd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own rig and app, so one arrangement, such as the missing service manager,
    // can't carry over into the next.
    testsupport::AppRig localRig;
    auto localApp = localRig.make();
    c.arrange(localRig);
    // The arrangement was made after the app was built, so the manager has to look again before
    // the views read its state.
    localApp->helperManager()->refresh();
    localRig.settle();
    const ViewEnvironment local{*localApp->services(), localApp->helperManager()};
    DNSFilterSettingsViewModel view(local, access("192.168.1.10", false));
    const auto group = view.statusGroup();
    EXPECT_EQ(group.kind, Group::helperUnavailable);
    ASSERT_TRUE(group.note);
    EXPECT_TRUE(group.note->startsWith(QString::fromStdString(c.statusNote))) << group.note->toStdString();
    // Built from the same environment as the settings view, so both notes describe one and the
    // same helper state.
    CategoriesViewModel categories(local);
    EXPECT_FALSE(categories.helperRunning());
    EXPECT_TRUE(categories.notRunningNote().startsWith(QString::fromStdString(c.categoriesNote)))
        << categories.notRunningNote().toStdString();
  }
}

TEST_F(DNSFilterSettingsTest, AnEarlierAppsDaemonGetsTheOpenButtonOnlyWhenThatAppIsInstalled) {
  // The earlier daemon is found when the DNS server is down while DNS is on.
  auto status = runningStatus();
  status.dnsServerRunning = false;
  rig.daemon->answerStatus(status);
  HelperManager::Dependencies dependencies;
  // The rig's manager asks systemctl; a manager of our own finds Brightmoor running.
  dependencies.serviceManager = rig.serviceManager;
  // The manager shares the rig's client and so sees the same daemon with its server down. Only the
  // check for an earlier helper is replaced.
  dependencies.client = rig.client;
  dependencies.isLegacyRunning = [](const LegacyHelper& helper) { return helper.appName == "Brightmoor"; };
  const auto manager = HelperManager::make(rig.work, dependencies);
  // The view below uses this manager, not the app's own, so this is the one that has to be
  // refreshed.
  manager->refresh();
  rig.settle();
  // The note names the earlier app in both rounds. Only the button depends on the desktop entry,
  // since without the app there is nothing to open.
  for (const bool installed : {false, true}) {
    DNSFilterSettingsViewModel view(ViewEnvironment{*app->services(), manager}, access(std::nullopt, installed));
    const auto group = view.statusGroup();
    EXPECT_EQ(group.kind, Group::notRunning);
    EXPECT_TRUE(group.note->contains(QStringLiteral("Brightmoor")));
    EXPECT_EQ(group.legacyButton.has_value(), installed);
    if (installed) {
      EXPECT_EQ(group.legacyButton->toStdString(), "Open Brightmoor to Uninstall Its Helper");
    }
  }
}

TEST_F(DNSFilterSettingsTest, TheRulesRowPerSyncState) {
  // The row's times are formatted in local time, so the zone is fixed for the whole process, and
  // tzset() makes the C library take it up.
  setenv("TZ", "UTC", 1);
  tzset();
  auto view = make();
  EXPECT_FALSE(view->rulesRow()) << "idle: no row";
  rig.clock.setNow(Moment::fromUnix(1'700'000'000));  // 22:13 UTC
  app->services()->filterSync->scheduleSync(std::chrono::nanoseconds::zero());
  // Runs only what is ready on the main queue, which stops the sync halfway. Settling here instead
  // would skip past the syncing row.
  rig.main.runReady();
  EXPECT_EQ(view->rulesRow()->kind, DNSFilterSettingsViewModel::RulesRow::Kind::syncing);
  rig.settle();
  auto row = view->rulesRow();
  EXPECT_EQ(row->kind, DNSFilterSettingsViewModel::RulesRow::Kind::applied);
  EXPECT_EQ(row->text.toStdString(), "Applied 10:13 PM");

  // Status calls still succeed, so the daemon counts as running and its refusal is shown as a
  // failure in its own words, not as a change waiting for the helper.
  rig.daemon->answer([](HelperOperation operation, const HelperBlob&) {
    if (operation == HelperOperation::getStatus) return HelperCoding::encode(runningStatus());
    return HelperCoding::encode(HelperReply::failure("Too many domain rules (5001)."));
  });
  settings().setSafeSearchForUnassigned(true);
  rig.settle();
  EXPECT_EQ(view->rulesRow()->kind, DNSFilterSettingsViewModel::RulesRow::Kind::failed);
  EXPECT_EQ(view->rulesRow()->text.toStdString(), "Too many domain rules (5001).");

  // An unreachable daemon isn't shown as a failed sync: the setting is stored, and the row says
  // that it will be applied later.
  rig.daemon->goAway();
  settings().setPreventSleep(false);
  rig.settle();
  EXPECT_EQ(view->rulesRow()->text.toStdString(), "Saved; applied when the helper runs");

  // Applied, and a day has passed: the day comes with the time.
  rig.daemon->answerStatus(runningStatus());
  settings().setPreventSleep(true);
  rig.settle();
  ASSERT_EQ(view->rulesRow()->text.toStdString(), "Applied 10:13 PM");
  // Exactly 86,400 seconds later the time of day is again 10:13 PM, so the date is what tells the
  // two apart. The text is worked out on reading, with no new sync or status in between.
  rig.clock.setNow(Moment::fromUnix(1'700'000'000 + 86'400));
  EXPECT_EQ(view->rulesRow()->text.toStdString(), "Applied 11/14/23 10:13 PM");

  // An accepted send vouches only for a daemon that still answers.
  rig.daemon->goAway();
  refresh();
  EXPECT_EQ(view->rulesRow()->text.toStdString(), "Saved; applied when the helper runs");
  // One that answers, but not this account, is running: it's the account that can't reach it.
  rig.daemon->answer([](HelperOperation, const HelperBlob&) -> HelperBlob {
    throw HelperClientError(HelperClientErrorKind::accessDenied, "Permission denied");
  });
  refresh();
  EXPECT_EQ(view->rulesRow()->text.toStdString(),
            "Saved here, not applied: the helper is running, but this account can't reach it until it joins the "
            "hearthwall group (see Privileged helper above).");
}

// The Rules line says whose household is in force, and the Status line of an account kept out of
// the control socket says what the Rules line says.
TEST_F(DNSFilterSettingsTest, TheRulesAndStatusLinesSayWhoseHouseholdIsInForce) {
  setenv("TZ", "UTC", 1);
  tzset();
  rig.clock.setNow(Moment::fromUnix(1'700'000'000));  // 22:13 UTC
  auto view = make();
  auto& sync = *app->services()->filterSync;
  sync.start();
  // The first send after start() waits for this delay, so fake time has to pass before there is an
  // applied configuration to compare with.
  rig.main.advance(FilterSyncService::saveDelay);
  rig.settle();
  ASSERT_EQ(view->rulesRow()->kind, DNSFilterSettingsViewModel::RulesRow::Kind::applied);

  // Another account's app sent its own household a minute later.
  auto other = runningStatus();
  // One minute newer than our own document, which gives the 10:14 PM in the text. A newer time in
  // the daemon's report counts as another household and is left in force; an older one would be
  // replaced by ours.
  other.configurationGeneratedAt = sync.lastApplied().get()->generatedAt.adding(60);
  answer(other);
  EXPECT_EQ(view->rulesRow()->kind, DNSFilterSettingsViewModel::RulesRow::Kind::otherHousehold);
  EXPECT_EQ(view->rulesRow()->text.toStdString(),
            "Another account's household is in force since 10:14 PM; yours is sent again at your next change");
  EXPECT_EQ(applies(), 1) << "not sent over it";

  // Our next change is sent, and ours is in force again.
  settings().setSafeSearchForUnassigned(true);
  rig.settle();
  // The count goes from one to two only here: seeing the other household sent nothing, and the
  // change to a setting did.
  EXPECT_EQ(applies(), 2);
  EXPECT_EQ(view->rulesRow()->kind, DNSFilterSettingsViewModel::RulesRow::Kind::applied);

  // From here the daemon refuses this account on every call. Both lines must then say that the
  // helper runs but can't be reached, so they don't contradict each other.
  rig.daemon->answer([](HelperOperation, const HelperBlob&) -> HelperBlob {
    throw HelperClientError(HelperClientErrorKind::accessDenied, "Permission denied");
  });
  refresh();
  EXPECT_EQ(view->statusGroup().text.toStdString(), "Helper running; this account can't reach it");
  EXPECT_TRUE(
      view->rulesRow()->text.contains(QStringLiteral("the helper is running, but this account can't reach it")));
}

// "Applied 11:59 PM" is redrawn with its date once the day it names is over, with nothing else
// changing.
TEST_F(DNSFilterSettingsTest, AppliedGainsItsDateWhenTheDayItNamesIsOver) {
  setenv("TZ", "UTC", 1);
  tzset();
  // This is 6,340 seconds after the 22:13:20 used in the other tests, which gives 23:59:00, one
  // minute before midnight.
  rig.clock.setNow(Moment::fromUnix(1'700'006'340));  // 2023-11-14 23:59 UTC
  auto view = make();
  int redraws = 0;
  QObject::connect(view.get(), &DNSFilterSettingsViewModel::changed, [&] { ++redraws; });
  app->services()->filterSync->scheduleSync(std::chrono::nanoseconds::zero());
  rig.settle();
  ASSERT_EQ(view->rulesRow()->text.toStdString(), "Applied 11:59 PM");
  // Taken after the sync has finished, so its own signals don't count towards the redraw expected
  // at midnight.
  const int before = redraws;
  // Two minutes from 23:59 end at 00:01. There is no refresh and no change in between, so the
  // signal has to come from the view watching for the end of the day.
  rig.main.advance(std::chrono::minutes(2));
  rig.settle();
  EXPECT_GT(redraws, before) << "redrawn after midnight";
  EXPECT_EQ(view->rulesRow()->text.toStdString(), "Applied 11/14/23 11:59 PM");
}

// A daemon whose identity, answer and holding the test sets, as the daemon reports them.
struct TestDaemon {
  std::int32_t processID = 4242;
  Moment startedAt;
  // When set, each configuration is refused with this text and the daemon keeps whatever it held
  // before.
  std::optional<std::string> refusal;
  // The generation time of the configuration the daemon has, or empty when it has none. It is
  // reported in each status and is what the app compares with its own document.
  std::optional<Moment> holds;
};

TEST_F(DNSFilterSettingsTest, ADaemonWithoutTheRulesGetsThemWithinOnePollAndIsShownAppliedOnlyThen) {
  auto view = make();
  // Shared between the test, which changes it from case to case, and the fake's answer function,
  // which reads and updates it on each call.
  auto daemon = std::make_shared<TestDaemon>();
  // What the rules row says at the moment each document reaches the daemon.
  std::vector<std::optional<DNSFilterSettingsViewModel::RulesRow::Kind>> shownWhenSent;
  rig.daemon->answer([&, daemon](HelperOperation operation, const HelperBlob& body) {
    if (operation == HelperOperation::getStatus) {
      auto status = runningStatus();
      status.processID = daemon->processID;
      status.startedAt = daemon->startedAt;
      status.configurationGeneratedAt = daemon->holds;
      return HelperCoding::encode(status);
    }
    if (operation == HelperOperation::applyConfiguration) {
      // Read before the answer is returned, so it is what the screen says while the daemon still
      // lacks the document. An empty entry means that no row was shown.
      const auto row = view->rulesRow();
      shownWhenSent.push_back(row ? std::optional(row->kind) : std::nullopt);
      if (daemon->refusal) return HelperCoding::encode(HelperReply::failure(*daemon->refusal));
      // Accepting a document means reporting its generation time from now on, which lets the app
      // recognize its own configuration in the next status.
      daemon->holds = HelperCoding::decode<FilterConfiguration>(body).generatedAt;
    }
    return HelperCoding::encode(HelperReply::success());
  });
  auto& sync = *app->services()->filterSync;
  sync.start();
  rig.main.advance(FilterSyncService::saveDelay);
  rig.settle();
  // The daemon's answer arrived after the last status was read, so one more poll is needed for the
  // manager to learn what it holds.
  refresh();
  ASSERT_EQ(applies(), 1);
  ASSERT_EQ(view->rulesRow()->kind, DNSFilterSettingsViewModel::RulesRow::Kind::applied);

  using Row = DNSFilterSettingsViewModel::RulesRow::Kind;
  struct Case {
    const char* name;
    std::function<void(TestDaemon&)> change;
    Row shownAfter;
    bool sends = true;
  };
  // The cases run in order on one daemon and build on each other, each starting from what the
  // previous one left. The refusing daemon comes last because its refusal is never lifted.
  const Case cases[] = {
      {"replaced between two polls, reading ours from its saved file again",
       [](TestDaemon& d) {
         // A new process with a new start time, but still holding our configuration: the change of
         // identity alone must not trigger a send.
         ++d.processID;
         d.startedAt = d.startedAt.adding(30);
       },
       Row::applied, false},
      {"restarted on a fresh state folder, or with its saved file unreadable",
       [](TestDaemon& d) {
         ++d.processID;
         d.startedAt = d.startedAt.adding(30);
         d.holds.reset();
       },
       Row::applied},
      {"holding an older configuration", [](TestDaemon& d) { d.holds = d.holds->adding(-3600); }, Row::applied},
      {"replaced by one that refuses the document",
       [](TestDaemon& d) {
         ++d.processID;
         d.startedAt = d.startedAt.adding(30);
         d.holds.reset();
         d.refusal = "The configuration couldn't be saved: the disk is full.";
       },
       Row::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = applies();
    c.change(*daemon);
    refresh();  // one poll
    EXPECT_EQ(applies(), before + (c.sends ? 1 : 0)) << "sent within the poll when it lost ours";
    // The last entry belongs to this case when it sends. In the case that sends nothing it is
    // still that of the very first send, so the check holds there too.
    ASSERT_FALSE(shownWhenSent.empty());
    EXPECT_NE(shownWhenSent.back(), Row::applied) << "not said applied before the daemon took it";
    EXPECT_EQ(view->rulesRow()->kind, c.shownAfter);
  }
  EXPECT_EQ(view->rulesRow()->text.toStdString(), "The configuration couldn't be saved: the disk is full.");
  // The settings screen's poll goes on: the refusing daemon is not asked again within a minute.
  for (int poll = 0; poll < 11; ++poll) {
    rig.main.advance(std::chrono::seconds(5));
    refresh();
  }
  // One send at the start and one for each of the three cases that send; the eleven polls add
  // none.
  EXPECT_EQ(applies(), 4);
  EXPECT_EQ(view->rulesRow()->kind, Row::failed);
}

TEST_F(DNSFilterSettingsTest, PresetsAndTheCustomPair) {
  // The pair is stored before the view exists, and the send it causes is settled before the
  // baseline is taken below.
  settings().setResolvers("1.1.1.3", "1.0.0.3");
  auto view = make();
  view->appear();
  rig.settle();
  EXPECT_EQ(view->preset(), UpstreamPreset::cloudflareFamily);
  EXPECT_EQ(view->addressesText().toStdString(), "1.1.1.3, 1.0.0.3");

  // Quad9 refused: nothing changes, nothing is sent.
  app->services()->lock->lock();
  const int before = applies();
  rig.authenticator->answerNext(Kind::cancelled);
  view->choosePreset(UpstreamPreset::quad9);
  rig.settle();
  EXPECT_EQ(view->preset(), UpstreamPreset::cloudflareFamily);
  EXPECT_EQ(settings().upstreamResolver().get(), "1.1.1.3");
  EXPECT_EQ(applies(), before);
  EXPECT_EQ(rig.authenticator->reasons().back(), "change Hearthwall's upstream resolver");

  // The same choice again, now allowed. It replaces both addresses, yet only one configuration
  // goes out.
  view->choosePreset(UpstreamPreset::quad9);
  rig.settle();
  EXPECT_EQ(view->preset(), UpstreamPreset::quad9);
  EXPECT_EQ(view->addressesText().toStdString(), "9.9.9.9, 149.112.112.112");
  EXPECT_EQ(applies(), before + 1);

  // Custom is the view's alone until saved; leaving and coming back shows the stored pair.
  view->choosePreset(UpstreamPreset::custom);
  EXPECT_EQ(view->preset(), UpstreamPreset::custom);
  view->appear();
  EXPECT_EQ(view->preset(), UpstreamPreset::quad9);

  view->choosePreset(UpstreamPreset::custom);
  // 300 is above the 255 that an IPv4 part can hold. The message quotes the address without the
  // blanks, so it is trimmed before it is checked.
  view->setCustomPrimary(QStringLiteral(" 10.0.0.300 "));
  view->setCustomFallback(QString());
  view->saveResolvers();
  rig.settle();
  EXPECT_EQ(view->resolverError()->toStdString(), "\u201C10.0.0.300\u201D isn't an IPv4 address like 1.1.1.1.");
  EXPECT_EQ(settings().upstreamResolver().get(), "9.9.9.9");
  EXPECT_EQ(applies(), before + 1);

  // The backup field is still empty from the failed attempt, so this save stores one address and
  // removes the old backup.
  view->setCustomPrimary(QStringLiteral("1.1.1.1"));
  view->saveResolvers();
  rig.settle();
  EXPECT_FALSE(view->resolverError());
  EXPECT_EQ(settings().upstreamResolver().get(), "1.1.1.1");
  EXPECT_FALSE(settings().fallbackResolver().get()) << "an empty backup removes it";
  // The two sends are the Quad9 preset and this pair. Choosing Custom and the rejected address
  // sent nothing.
  EXPECT_EQ(applies(), before + 2);
  view->appear();
  EXPECT_EQ(view->preset(), UpstreamPreset::custom) << "a missing backup matches no preset";
  EXPECT_EQ(view->customPrimary().toStdString(), "1.1.1.1");
  EXPECT_TRUE(view->customFallback().isEmpty());
}

TEST_F(DNSFilterSettingsTest, TheFailureModeExplainsItselfAndSendsOnceWhenChanged) {
  // Fixed before the view is built, so that choosing closed below is a real change whatever the
  // default is.
  settings().setFailMode(FailMode::open);
  auto view = make();
  EXPECT_TRUE(view->failModeText().startsWith(QStringLiteral("Keeps the internet working")));
  const int before = applies();
  view->setFailMode(FailMode::closed);
  rig.settle();
  EXPECT_EQ(settings().failMode().get(), FailMode::closed);
  // The explanation follows the mode, so the same view now gives the other text without being
  // rebuilt.
  EXPECT_TRUE(view->failModeText().startsWith(QStringLiteral("Safer for children")));
  EXPECT_EQ(applies(), before + 1);
}

TEST_F(DNSFilterSettingsTest, TheAddressAndTheConnectivityButton) {
  // A machine without an address: the lookup runs on appear() and finds none, and the view leaves
  // the address empty.
  auto offline = make(std::nullopt);
  offline->appear();
  rig.settle();
  EXPECT_FALSE(offline->address());

  auto view = make("192.168.1.10");
  EXPECT_FALSE(view->address()) << "read when the sections appear";
  view->appear();
  rig.settle();
  EXPECT_EQ(view->address()->toStdString(), "192.168.1.10");
  EXPECT_EQ(view->testButtonTitle().toStdString(), "Test Connectivity");
  EXPECT_TRUE(view->testEnabled());
  view->runConnectivityTest();
  // Checked before settling: the button is disabled as soon as the run starts and comes back when
  // the run has finished.
  EXPECT_FALSE(view->testEnabled());
  rig.settle();
  EXPECT_TRUE(view->testEnabled());
  // All five checks are listed although the probe throws each time, so a failing probe doesn't cut
  // the run short.
  EXPECT_EQ(view->checks().size(), 5u);
  EXPECT_EQ(view->testButtonTitle().toStdString(), "Test Again");
}

}  // namespace
}  // namespace hearthwall
