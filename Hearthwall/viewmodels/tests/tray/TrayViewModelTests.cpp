// The tray window's content over the whole service set on fakes: the status line and dot per
// daemon state, the day's count (0 shown, a failure hidden), the people with Pause or Resume and
// the five pause choices, and the person actions through the lock.
#include <gtest/gtest.h>

#include "Hearthwall/testing/AppRig.h"
#include "Hearthwall/viewmodels/tray/TrayViewModel.h"
#include "HearthwallData/DeviceRepository.h"
#include "platform/HelperSocket.h"

namespace hearthwall {
namespace {

using testsupport::runningStatus;

// Each test runs on a new rig and app, since gtest builds a fixture per test. Tests script the
// daemon's answers, act on the view, then call settle so that queued replies have arrived before
// the results are checked.
class TrayTest : public testing::Test {
 protected:
  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }
  ModelContext& context() { return app->services()->container->mainContext(); }
  // A fixed offset of 0 puts midnight at whole multiples of 86,400 seconds, so the tests' day
  // doesn't depend on the machine's time zone.
  std::unique_ptr<TrayViewModel> make() {
    return std::make_unique<TrayViewModel>(environment(), [] { return std::make_shared<FixedOffsetCalendar>(0); });
  }
  // Status calls answer `status`; statistics calls `total`, or fail without one.
  void answer(const HelperStatus& status, std::optional<std::int64_t> total) {
    // Both values are captured by copy because the lambda runs later, when requests come in. A
    // second call to answer takes over from the first, which the tests use to change the daemon's
    // replies midway.
    rig.daemon->answer([status, total](HelperOperation operation, const HelperBlob&) {
      if (operation == HelperOperation::getStatus) return HelperCoding::encode(status);
      if (operation == HelperOperation::fetchQueryStats) {
        QueryStats stats;
        if (!total) stats.error = "The query log isn't open.";
        stats.total = total.value_or(0);
        return HelperCoding::encode(stats);
      }
      return HelperCoding::encode(HelperReply::success());
    });
  }
  std::shared_ptr<Device> device(const char* mac, Profile* profile) {
    // Seen in insertion order.
    static double seen = 0;
    // The counter runs on over the tests of one process, so only the order of the sightings may be
    // relied on, not their values. Distinct values keep the order of offDevices definite.
    seen += 1;
    auto record = std::make_shared<Device>(UUID::random(), std::vector<MACAddress>{*MACAddress::parse(mac)},
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, DeviceType::unknown,
                                           Moment{seen}, Moment{seen}, true, false, std::nullopt);
    context().insert(record);
    if (profile) DeviceRepository(context()).assign(*record, profile);
    return record;
  }

  // Must stay declared before app, which is made from it: members are destroyed in reverse order,
  // so the app goes while its fakes still exist.
  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app = rig.make();
};

TEST_F(TrayTest, TheStatusLineAndDotPerDaemonState) {
  auto view = make();
  // Making the view asks the daemon nothing, so the manager still has its starting state, which
  // isn't running and so gives its title and orange.
  EXPECT_EQ(view->statusLine().toStdString(), "Checking helper\u2026");
  EXPECT_EQ(view->dot(), StatusTint::orange);
  struct Case {
    std::function<void(HelperStatus&)> change;
    const char* line;
    StatusTint dot;
  };
  // The cases walk down the order of statusLine: a running server first, then the filter switched
  // off, then the server's own error, then the general words. An emptied dnsEnabled is not the
  // same as false, so it reaches the last of these. The other protocol version takes the manager
  // out of the running state, which is what turns the dot orange.
  const std::vector<Case> cases{
      {[](HelperStatus& s) { s.queriesAnswered = 1'234'567; }, "Filtering \u00B7 1,234,567 lookups since start",
       StatusTint::green},
      {[](HelperStatus&) {}, "Filtering \u00B7 0 lookups since start", StatusTint::green},
      {[](HelperStatus& s) { s.dnsServerRunning = false, s.dnsEnabled = false; }, "DNS filter is off",
       StatusTint::green},
      {[](HelperStatus& s) { s.dnsServerRunning = false, s.dnsServerError = "Port 53 is in use."; },
       "Port 53 is in use.", StatusTint::green},
      {[](HelperStatus& s) { s.dnsServerRunning = false, s.dnsEnabled.reset(); }, "DNS filter isn't running",
       StatusTint::green},
      {[](HelperStatus& s) { s.protocolVersion = 7; }, "Helper out of date", StatusTint::orange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto status = runningStatus();
    c.change(status);
    answer(status, 0);
    // The view keeps no copy of the state, so one view serves all cases. Refreshing the manager
    // directly, not through appear, leaves the view's statistics query out of this test.
    app->helperManager()->refresh();
    rig.settle();
    EXPECT_EQ(view->statusLine().toStdString(), c.line);
    EXPECT_EQ(view->dot(), c.dot);
  }
}

TEST_F(TrayTest, TodaysCountIsAskedOnceSinceMidnightAndHiddenWhenItFails) {
  // Day 10 at 15:00 is 918,000 seconds; its midnight is 864,000, the value expected of since
  // below.
  rig.clock.setNow(Moment{86400.0 * 10 + 3600 * 15});
  answer(runningStatus(), 0);
  auto view = make();
  EXPECT_FALSE(view->stoppedTodayText()) << "absent until the reply";
  view->appear();
  rig.settle();
  EXPECT_EQ(view->stoppedTodayText()->toStdString(), "0 lookups stopped today");
  EXPECT_TRUE(app->services()->notifications->isMonitoring()) << "the showing starts the notifications";
  const auto requests = rig.daemon->requests();
  const auto stats = std::find_if(requests.begin(), requests.end(),
                                  [](const auto& r) { return r.first == HelperOperation::fetchQueryStats; });
  ASSERT_NE(stats, requests.end());
  const auto request = HelperCoding::decode<QueryLogRequest>(stats->second);
  EXPECT_EQ(request.since, Moment{86400.0 * 10});
  EXPECT_EQ(request.limit, 1);
  EXPECT_TRUE(request.totalOnly) << "one count, not the lists of the Activity view";

  answer(runningStatus(), 2'500'000);
  view->appear();
  rig.settle();
  EXPECT_EQ(view->stoppedTodayText()->toStdString(), "2,500,000 lookups stopped today");
  // With the daemon gone the query fails, and the count of 2,500,000 must go too instead of
  // staying as an old figure.
  rig.daemon->goAway();
  view->appear();
  rig.settle();
  EXPECT_FALSE(view->stoppedTodayText());
  EXPECT_EQ(view->statusLine().toStdString(), "Helper not running");
}

TEST_F(TrayTest, PeopleRowsPauseAndResumeThroughTheLock) {
  DeviceRepository repository(context());
  // Zoe is created before Ann, so the order of the rows shows a sort by name, not by creation.
  auto zoe = repository.createProfile("Zoe", "figure.child");
  auto ann = repository.createProfile("Ann", "person.fill");
  auto first = device("aa:bb:cc:00:00:01", zoe.get());
  auto second = device("aa:bb:cc:00:00:02", zoe.get());
  context().save();
  auto view = make();
  auto rows = view->people();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name.toStdString(), "Ann");
  EXPECT_FALSE(rows[0].pauseEnabled) << "no devices: the menu is off";
  EXPECT_EQ(rows[1].name.toStdString(), "Zoe");
  EXPECT_TRUE(rows[1].pauseEnabled);
  EXPECT_FALSE(rows[1].paused);

  const auto items = TrayViewModel::pauseItems();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items.front().title.toStdString(), "15 Minutes");
  EXPECT_EQ(items[2].title.toStdString(), "1 Hour");
  EXPECT_EQ(items.back().title.toStdString(), "Until Tomorrow Morning");

  // Answers just the next prompt; the second pausePerson goes through with nothing more set.
  rig.authenticator->answerNext(AuthenticationResult::Kind::cancelled);
  view->pausePerson(zoe->id(), PausePreset::minutes30);
  rig.settle();
  EXPECT_FALSE(view->people()[1].paused) << "refused: nothing changes";
  view->pausePerson(zoe->id(), PausePreset::minutes30);
  rig.settle();
  // 30 minutes are 1,800 seconds. The exact comparison holds because the rig's clock reads the
  // same here as at the pause.
  EXPECT_EQ(first->pausedUntil, rig.clock.now().adding(1800));
  EXPECT_TRUE(view->people()[1].paused);

  // One paused device is enough for Resume, which ends every pause of the person.
  repository.pause(*first, std::nullopt);
  context().save();
  ASSERT_TRUE(view->people()[1].paused);
  view->resumePerson(zoe->id());
  rig.settle();
  EXPECT_FALSE(second->pausedUntil);
  EXPECT_FALSE(view->people()[1].paused);
}

}  // namespace
}  // namespace hearthwall

namespace hearthwall {
namespace {

TEST_F(TrayTest, DevicesThatAreOffWithTheirStateAndButton) {
  // Noon UTC on a Monday (day 2): the schedule below holds the whole day.
  rig.clock.setNow(Moment::fromUnix(1'700'481'600));
  DeviceRepository repository(context());
  auto online = device("aa:bb:cc:00:00:01", nullptr);
  auto both = device("aa:bb:cc:00:00:02", nullptr);
  repository.setBlocked(*both, true);
  // The store's edits never leave both (a block ends a pause); an older store may hold it.
  both->pausedUntil = rig.clock.now().adding(600);
  auto paused = device("aa:bb:cc:00:00:03", nullptr);
  repository.pause(*paused, rig.clock.now().adding(600));
  auto bedtime = device("aa:bb:cc:00:00:04", nullptr);
  repository.addSchedule("Homework", {1, 2, 3, 4, 5, 6, 7}, TimeOfDay{0}, TimeOfDay{0}, ScheduleAction::block, nullptr,
                         bedtime.get());
  context().save();
  auto view = make();
  const auto rows = view->offDevices();
  ASSERT_EQ(rows.size(), 3u) << "the allowed device is not listed";
  using Action = TrayViewModel::DeviceRow::Action;
  EXPECT_EQ(rows[0].id, both->id());
  EXPECT_EQ(rows[0].symbol.toStdString(), "nosign");
  EXPECT_EQ(rows[0].tint, AccessTint::red);
  EXPECT_EQ(rows[0].label.toStdString(), "Blocked");
  EXPECT_EQ(rows[0].action, Action::unblock) << "blocked wins over paused";
  EXPECT_EQ(rows[1].id, paused->id());
  EXPECT_EQ(rows[1].tint, AccessTint::orange);
  EXPECT_EQ(rows[1].action, Action::resume);
  EXPECT_EQ(rows[2].id, bedtime->id());
  EXPECT_EQ(rows[2].symbol.toStdString(), "moon.fill");
  EXPECT_EQ(rows[2].tint, AccessTint::indigo);
  // Only the start is compared, as the label may go on after the schedule's name.
  EXPECT_TRUE(rows[2].label.startsWith(QStringLiteral("Homework")));
  EXPECT_EQ(rows[2].action, Action::none);

  // Both actions are started before the one settle. The paused device becomes allowed and leaves
  // the list, taking it from three rows to two.
  view->unblockDevice(both->id());
  view->resumeDevice(paused->id());
  rig.settle();
  const auto after = view->offDevices();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].id, both->id());
  EXPECT_EQ(after[0].action, Action::resume) << "unblocked, its old pause still runs";
  EXPECT_EQ(after[1].id, bedtime->id());
}

}  // namespace
}  // namespace hearthwall

namespace hearthwall {
namespace {

TEST_F(TrayTest, APersonDeletedWhileTheLockAsksIsLeftAlone) {
  DeviceRepository repository(context());
  auto zoe = repository.createProfile("Zoe", "figure.child");
  device("aa:bb:cc:00:00:01", zoe.get());
  context().save();
  auto view = make();
  // With the app locked, the pause has to wait for a prompt, which leaves a gap in which the
  // person can be deleted.
  app->services()->lock->lock();
  view->pausePerson(zoe->id(), PausePreset::hour1);
  // The prompt waits on the worker; meanwhile the person goes.
  rig.main.runReady();
  repository.deleteProfile(*zoe);
  // Lets the prompt be answered. The pause was asked for by id, so it now finds no such person and
  // must end without an edit or an error.
  rig.settle();
  EXPECT_TRUE(view->people().empty());
  EXPECT_FALSE(app->services()->devices->lastError().get()) << "nothing was edited, nothing failed";
}

}  // namespace
}  // namespace hearthwall
