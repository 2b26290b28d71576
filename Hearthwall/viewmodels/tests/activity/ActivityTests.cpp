// The activity screen's model over the whole app on fakes and virtual time, against a scripted
// query log: the summary's columns and the badges, the panels, the device names (and their
// fallback to the client address), "Load Older Entries", the pickers that only write the
// service's filters, the 15 s reload, and the export: golden bytes at an injected path, the file
// name in the user's time zone across midnight, fetch and write failures, a screen that goes
// while its export runs.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Hearthwall/testing/AppRig.h"
#include "Hearthwall/testing/QueryLogDaemon.h"
#include "Hearthwall/viewmodels/activity/ActivityViewModel.h"
#include "platform/AtomicFile.h"
#include "platform/HelperSocket.h"
#include "Hearthwall/testing/StoredDevices.h"
#include "testing/Files.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

using testsupport::entryAt;
using testsupport::runningStatus;
using testsupport::storeDevice;

// Gives each test a whole app with a running helper and an empty query log. Tests log entries,
// create the model with make(), start or refresh it and then settle the rig before they look at
// the results.
class ActivityViewTest : public testing::Test {
 protected:
  void SetUp() override {
    // The daemon runs and answers status calls; its query log answers the rest.
    rig.daemon->answer([answer = log.answer()](HelperOperation operation, const HelperBlob& body) {
      if (operation == HelperOperation::getStatus) return HelperCoding::encode(runningStatus());
      return answer(operation, body);
    });
  }

  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }
  ActivityService& activity() { return *app->services()->activity; }
  ModelContext& context() { return app->services()->container->mainContext(); }

  // Calendar, locale and time zone are pinned so that the texts do not depend on the machine that
  // runs the tests. The model comes back unstarted: a test that wants the first load and the
  // periodic reload calls start() itself.
  std::unique_ptr<ActivityViewModel> make() {
    ActivityViewModel::Options options;
    options.calendar = std::make_shared<FixedOffsetCalendar>(2 * 3600);
    options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    options.timeZone = "UTC";
    return std::make_unique<ActivityViewModel>(environment(), options);
  }
  // Advancing the time alone can leave a load queued on the worker; settling lets it finish. The
  // reload test advances without settling to keep a load hanging.
  void pass(std::chrono::nanoseconds duration) {
    rig.main.advance(duration);
    rig.settle();
  }
  // Counts the log queries that reached the fake daemon, which is how the tests tell one reload
  // from two or none.
  std::size_t logRequests() const { return log.logRequests().size(); }
  // The age is taken from the rig's virtual clock, so a larger number means an older entry, and
  // half a second is a valid age.
  void logAt(double secondsAgo, std::string domain, std::string clientIP, QueryResult result,
             std::optional<BlockCategory> category = std::nullopt, std::optional<UUID> device = std::nullopt) {
    log.log(
        entryAt(rig.clock.now().adding(-secondsAgo), std::move(domain), std::move(clientIP), result, category, device));
  }

  // The order of these members matters: app is made from rig in its initializer, so rig has to
  // exist first, and the reverse order of destruction takes the app down before the rig and the
  // log it talks to.
  testsupport::AppRig rig;
  testsupport::QueryLogDaemon log;
  std::unique_ptr<HearthwallApp> app = rig.make();
};

// The category changes the badge of a blocked lookup only. Allowed and rewritten entries carry the
// adult category here and a scheduled one carries games, yet they keep the text of their result; a
// blocked one without a category falls back to "Blocked".
TEST(ActivityBadges, EachResultAndCategoryHasItsTextAndColour) {
  struct Case {
    QueryResult result;
    std::optional<BlockCategory> category;
    ResultBadge badge;
  };
  const Case cases[] = {
      {QueryResult::allowed, BlockCategory::adult, {"Allowed", ViewTint::green}},
      {QueryResult::blocked, std::nullopt, {"Blocked", ViewTint::red}},
      {QueryResult::blocked, BlockCategory::adult, {"Adult content", ViewTint::red}},
      {QueryResult::blocked, BlockCategory::privateRelay, {"iCloud Private Relay", ViewTint::purple}},
      {QueryResult::blocked, BlockCategory::doh, {"Encrypted DNS (DoH)", ViewTint::purple}},
      {QueryResult::blocked, BlockCategory::vpnProxy, {"VPNs and proxies", ViewTint::purple}},
      {QueryResult::rewritten, BlockCategory::adult, {"SafeSearch", ViewTint::blue}},
      {QueryResult::deviceBlocked, std::nullopt, {"Device blocked", ViewTint::red}},
      {QueryResult::scheduled, BlockCategory::games, {"Scheduled", ViewTint::indigo}},
  };
  // The expected text is printed on failure, which tells which row of the table broke.
  for (const Case& test : cases)
    EXPECT_EQ(resultBadge(test.result, test.category), test.badge) << test.badge.text.toStdString();
}

TEST(ActivitySummaryColumns, TopFiveLabelsAndTheDash) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  // Plays the part of the device lookup: one key resolves to a name and any other comes back
  // unchanged, as an address without a stored device would.
  const auto label = [](const std::string& key) {
    return key == "DEV-1" ? QStringLiteral("Anna's iPad") : QString::fromStdString(key);
  };
  // Empty statistics still give all three columns with their titles; only the items are missing.
  const ActivitySummary empty = makeActivitySummary(QueryStats{}, label, english);
  EXPECT_EQ(empty.total, "0");
  EXPECT_TRUE(empty.resultLines.isEmpty());
  ASSERT_EQ(empty.columns.size(), 3u);
  EXPECT_EQ(empty.columns[0].title, "Top websites");
  EXPECT_EQ(empty.columns[1].title, "Devices");
  EXPECT_EQ(empty.columns[2].title, "Categories");
  for (const auto& column : empty.columns) EXPECT_TRUE(column.items.empty()) << "shown as the dash";
  EXPECT_STREQ(ActivitySummary::emptyMark, "—");

  QueryStats stats;
  stats.total = 12345;
  // The counts fall from 7000 for site1 to 1000 for site7, so the first five end with site5 at
  // 3000, and site6 and site7 have to drop out.
  for (int i = 1; i <= 7; ++i) stats.topDomains.push_back({"site" + std::to_string(i) + ".example", 1000 * (8 - i)});
  stats.byDevice = {{"DEV-1", 9}, {"192.168.1.77", 3}};
  // Two known keys and one unknown: "deviceBlocked" gets its own wording, "Device off", while
  // "somethingNew" must pass through and not be lost.
  stats.byResult = {{"blocked", 1200}, {"deviceBlocked", 4}, {"somethingNew", 1}};
  stats.byCategory = {{"doh", 5}, {"tiktok", 2}};
  const ActivitySummary summary = makeActivitySummary(stats, label, english);
  EXPECT_EQ(summary.total, "12,345");
  EXPECT_EQ(summary.resultLines, (QStringList{"Blocked: 1200", "Device off: 4", "somethingNew: 1"}))
      << "plain digits, unknown keys as they stand";
  ASSERT_EQ(summary.columns[0].items.size(), 5u) << "the first five of seven";
  EXPECT_EQ(summary.columns[0].items[0].label, "site1.example");
  // Counts in the columns are grouped by the locale, as the total is, unlike the plain digits of
  // the result lines above.
  EXPECT_EQ(summary.columns[0].items[0].count, "7,000");
  EXPECT_EQ(summary.columns[0].items[4].label, "site5.example");
  ASSERT_EQ(summary.columns[1].items.size(), 2u);
  EXPECT_EQ(summary.columns[1].items[0].label, "Anna's iPad");
  EXPECT_EQ(summary.columns[1].items[1].label, "192.168.1.77");
  EXPECT_EQ(summary.columns[2].items[0].label, "Encrypted DNS (DoH)");
  // The same rule holds for categories: "doh" has a display text, and a key without one is shown
  // raw.
  EXPECT_EQ(summary.columns[2].items[1].label, "tiktok");
}

TEST(ActivityTexts, TheTimeCellAndTheExportNameAcrossMidnight) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  // 2026-12-11 21:30:05 UTC.
  const Moment evening = Moment::fromUnix(1797024605);
  // The character before PM is a narrow no-break space, as the locale data has it; an ordinary
  // space in the expected text would not match.
  EXPECT_EQ(activityTimeText(evening, english, "UTC"), QStringLiteral("Dec 11, 9:30:05\u202fPM"));
  // Berlin is one hour ahead of UTC in December, so 21:30:05 becomes 22:30:05, in the German order
  // and on a 24-hour clock.
  EXPECT_EQ(activityTimeText(evening, QLocale(QLocale::German, QLocale::Germany), "Europe/Berlin"),
            QStringLiteral("11. Dez., 22:30:05"));

  // The name carries the UTC date, as the rows' times in the file do: two hours ahead of UTC,
  // 23:30 local on the 11th and 01:30 local on the 12th are both still the 11th in UTC.
  EXPECT_EQ(activityExportFileName(evening), "Hearthwall activity 2026-12-11.csv");
  // Two hours on it is 23:30:05 UTC, still the same date.
  EXPECT_EQ(activityExportFileName(evening.adding(2 * 3600)), "Hearthwall activity 2026-12-11.csv");
  // This is 8994 s after the evening moment, 2 h 29 min 54 s, which gives the last second of the
  // day; the next check is one second later and must carry the new date.
  EXPECT_EQ(activityExportFileName(Moment::fromUnix(1797033599)), "Hearthwall activity 2026-12-11.csv")
      << "23:59:59 UTC";
  EXPECT_EQ(activityExportFileName(Moment::fromUnix(1797033600)), "Hearthwall activity 2026-12-12.csv")
      << "midnight UTC";
}

TEST_F(ActivityViewTest, TheTableNamesDevicesFromTheStoreAndShowsDomainsAsTheyAre) {
  const auto tablet = storeDevice(context(), "Anna's iPad", {"aa:bb:cc:00:00:01"}, Moment{100});
  // No device is stored under this id, which is what an entry looks like once its device has been
  // deleted.
  const UUID deleted = UUID::random();
  // The entries are logged oldest first, at 30, 20 and 10 s ago, while the table puts the newest
  // first: this one is expected as the last row, rows[2].
  logAt(30, "<b>x</b>", "192.168.1.20", QueryResult::blocked, BlockCategory::adult, tablet->id());
  logAt(20, "ads.example", "192.168.1.21", QueryResult::blocked, std::nullopt, deleted);
  logAt(10, "search.example", "192.168.1.22", QueryResult::rewritten);
  auto model = make();
  model->start();
  rig.settle();
  const auto rows = model->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].device, "192.168.1.22") << "no device id: the client address";
  EXPECT_EQ(rows[1].device, "192.168.1.21") << "a deleted device: the client address";
  EXPECT_EQ(rows[2].device, "Anna's iPad");
  EXPECT_EQ(rows[2].domain, "<b>x</b>") << "the domain as logged, never markup";
  EXPECT_EQ(rows[2].badge, (ResultBadge{"Adult content", ViewTint::red}));
  // The label function accepts an id in text form as well as an address: a stored id gives the
  // name, anything it cannot resolve is returned as it came.
  EXPECT_EQ(model->deviceLabel(tablet->id().description()), "Anna's iPad");
  EXPECT_EQ(model->deviceLabel("192.168.1.21"), "192.168.1.21");

  const auto options = model->deviceOptions();
  // Only stored devices are offered beside the entry for all of them; the addresses and the
  // deleted id seen in the log add no option.
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].title, "All devices");
  EXPECT_FALSE(options[0].id);
  EXPECT_EQ(options[1].id, tablet->id());
}

TEST_F(ActivityViewTest, ThePanelsAndTheSummaryFollowTheLoad) {
  auto model = make();
  EXPECT_EQ(model->panel().kind, ActivityViewModel::Panel::Kind::empty) << "nothing loaded, nothing loading";
  model->start();
  // Checked before the rig settles: start() marks the load as running at once, so the empty panel
  // does not flash up before the first answer.
  EXPECT_TRUE(model->isLoading());
  EXPECT_EQ(model->panel().kind, ActivityViewModel::Panel::Kind::none) << "no panel while the load runs";
  rig.settle();
  const auto empty = model->panel();
  EXPECT_EQ(empty.kind, ActivityViewModel::Panel::Kind::empty);
  EXPECT_EQ(empty.title, "Nothing here");
  EXPECT_EQ(empty.description, "No blocked, redirected or scheduled lookups match these filters.");
  EXPECT_TRUE(model->summary()) << "statistics came with the load";

  // A failed load while the daemon runs: its message; the summary goes.
  app->helperManager()->refresh();
  rig.settle();
  log.failNextLog("database is locked");
  model->refresh();
  rig.settle();
  auto panel = model->panel();
  EXPECT_EQ(panel.kind, ActivityViewModel::Panel::Kind::unavailable);
  // The service's message is checked by its beginning only, as the cause follows after the colon.
  EXPECT_EQ(panel.title, "Activity unavailable");
  EXPECT_TRUE(panel.description.startsWith("Couldn't load activity from the helper: "))
      << panel.description.toStdString();
  EXPECT_FALSE(model->summary()) << "hidden while the error stands, older statistics or not";

  // The daemon stops between two statuses: the failed load has the status read at once, and the
  // panel says what holds in words, with the step that helps; the socket's words are not shown.
  rig.daemon->goAway();
  // The test refreshes only the model here, not the manager, so the stopped state expected below
  // can come only from the status read that the failed load sets off.
  model->refresh();
  rig.settle();
  EXPECT_EQ(app->helperManager()->state().get().kind(), HelperState::Kind::stopped);
  EXPECT_EQ(model->panel().description,
            "The helper is installed but not running. Start it with Start Helper in Settings, or as root: systemctl "
            "start hearthwall-helper.service");
  // The service keeps its own wording of the error; the panel's text above comes from the helper's
  // state instead, so the two differ on purpose.
  EXPECT_EQ(*activity().error().get(), "Couldn't load activity from the helper: the helper isn't running.");

  // Kept out of the control socket: installing won't help; the panel names the step that does.
  rig.daemon->answer([](HelperOperation, const HelperBlob&) -> HelperBlob {
    throw HelperClientError(HelperClientErrorKind::accessDenied, "Permission denied");
  });
  app->helperManager()->refresh();
  rig.settle();
  // Only the beginning is compared, which leaves the end of the command open.
  EXPECT_TRUE(model->panel().description.startsWith(
      "Your account isn't in the hearthwall group. Run: sudo usermod -aG hearthwall "))
      << model->panel().description.toStdString();
}

// An empty list is an all-clear only when the log holds every lookup the filter stopped: with the
// filter down or off, or the log paused or dropping, the screen says so instead of "Nothing here"
// and its check-shield, and the summary's counts carry their caveat.
TEST_F(ActivityViewTest, AnEmptyLogIsAnAllClearOnlyWhileTheLogIsWhole) {
  // One row sets what the daemon reports, serving, dnsEnabled and error, and lists where that must
  // surface: in the notice above the table, in the panel, or as the summary's caveat. An empty
  // optional means that place stays silent.
  struct Case {
    const char* name;
    bool serving;
    std::optional<bool> dnsEnabled;
    std::optional<std::string> error;
    // Above the table: the daemon's words while the filter runs.
    std::optional<QString> notice;
    ActivityViewModel::Panel::Kind panel;
    QString panelTitle;
    QString panelDescription;
    std::optional<QString> caveat;
    ActivityViewModel::Problem problem;
  };
  using Kind = ActivityViewModel::Panel::Kind;
  using Problem = ActivityViewModel::Problem;
  // The rows with a serving filter differ in their error text alone, so these texts decide between
  // a gap in the log and a trouble with the configuration. Changing their wording can move a row
  // to another outcome.
  const std::string full = "The disk holding /var/lib/hearthwall is full; the activity log is paused.";
  const std::string dropped = "The activity log dropped 12 entries in the last minute.";
  const QString missed = QStringLiteral("Lookups the filter stopped while the log wasn't writing aren't listed here.");
  const QString notCounted = QStringLiteral("May be incomplete: lookups the log missed aren't counted.");
  const std::string damaged =
      "The saved configuration /var/lib/hearthwall/filter-configuration.json is damaged; it was set aside as "
      "/var/lib/hearthwall/filter-configuration.json.damaged. Every lookup is blocked until you send the "
      "configuration again from the app.";
  const std::string unsaved = "The disk holding /var/lib/hearthwall is full; the app's configuration can't be saved.";
  const std::string noLog = "Query log unavailable: unable to open database file";
  const QString nothingHere = QStringLiteral("No blocked, redirected or scheduled lookups match these filters.");
  // While the filter serves, the daemon's error belongs above the table; once it is down, the same
  // field becomes the panel's description and the notice is empty. An unset dnsEnabled with a
  // filter that does not serve counts as down; only an explicit false counts as switched off.
  const std::vector<Case> cases{
      {"a whole log", true, true, std::nullopt, std::nullopt, Kind::empty, "Nothing here", nothingHere, std::nullopt,
       Problem::none},
      {"a paused log", true, true, full, QString::fromStdString(full), Kind::notRecording, "Activity may be incomplete",
       missed, notCounted, Problem::logGap},
      {"dropped entries", true, true, dropped, QString::fromStdString(dropped), Kind::notRecording,
       "Activity may be incomplete", missed, notCounted, Problem::logGap},
      {"no log at all", true, true, noLog, QString::fromStdString(noLog), Kind::notRecording,
       "Activity may be incomplete", missed, notCounted, Problem::logGap},
      // The log records all the while: the daemon's words above the table, and no caveat on the list.
      {"a damaged saved configuration", true, true, damaged, QString::fromStdString(damaged), Kind::empty,
       "Nothing here", nothingHere, std::nullopt, Problem::configuration},
      {"a configuration the full disk can't save", true, true, unsaved, QString::fromStdString(unsaved), Kind::empty,
       "Nothing here", nothingHere, std::nullopt, Problem::configuration},
      {"the filter down: its reason in the panel, not above", false, true, "Port 53 is in use.", std::nullopt,
       Kind::notRecording, "DNS filter not running", "Port 53 is in use.",
       QStringLiteral("Nothing is filtered or counted while the DNS filter is down."), Problem::filterDown},
      {"the filter down without a reason", false, std::nullopt, std::nullopt, std::nullopt, Kind::notRecording,
       "DNS filter not running", "The DNS filter isn't running.",
       QStringLiteral("Nothing is filtered or counted while the DNS filter is down."), Problem::filterDown},
      {"the filter switched off", false, false, std::nullopt, std::nullopt, Kind::notRecording, "DNS filter off",
       "Lookups aren't filtered or logged while the DNS filter is switched off in Settings.",
       QStringLiteral("Nothing is filtered or counted while the DNS filter is off."), Problem::filterOff},
  };
  // One model goes through all the rows, so each must also clear what the row before it left
  // behind. It is not started, so the loads are those the loop asks for.
  auto model = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = runningStatus();
    status.dnsServerRunning = c.serving;
    status.dnsEnabled = c.dnsEnabled;
    status.dnsServerError = c.error;
    // The status is captured by value because the daemon keeps this answer after the loop's local
    // variable is gone.
    rig.daemon->answer([status, answer = log.answer()](HelperOperation operation, const HelperBlob& body) {
      if (operation == HelperOperation::getStatus) return HelperCoding::encode(status);
      return answer(operation, body);
    });
    // Two refreshes are needed: the manager's brings in the new status, the model's loads the log
    // and the statistics.
    app->helperManager()->refresh();
    model->refresh();
    rig.settle();
    EXPECT_EQ(model->problem(), c.problem);
    EXPECT_EQ(model->logNotice(), c.notice);
    const auto panel = model->panel();
    EXPECT_EQ(panel.kind, c.panel);
    EXPECT_EQ(panel.title, c.panelTitle);
    EXPECT_EQ(panel.description, c.panelDescription);
    EXPECT_EQ(panel.symbol, c.panel == Kind::empty ? "checkmark.shield" : "exclamationmark.triangle");
    // The log still answers in every row, so a summary is always expected and only its caveat
    // varies; the assertion guards the dereference after it.
    const auto summary = model->summary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->caveat, c.caveat);
  }

  // Entries loaded before the daemon went stay listed, under no all-clear.
  logAt(10, "ads.example", "192.168.1.21", QueryResult::blocked);
  model->refresh();
  rig.settle();
  EXPECT_EQ(model->panel().kind, Kind::none) << "a list with entries needs no panel";
  rig.daemon->answer([](HelperOperation, const HelperBlob&) -> HelperBlob {
    throw HelperClientError(HelperClientErrorKind::connectFailed, "Connection refused");
  });
  // Only the manager is refreshed, not the model, so the entries and statistics loaded before stay
  // in place and the summary merely changes its caveat.
  app->helperManager()->refresh();
  rig.settle();
  EXPECT_EQ(model->problem(), Problem::helperNotRunning);
  EXPECT_EQ(model->logNotice(), std::nullopt) << "no daemon, no status to go by";
  EXPECT_EQ(model->summary()->caveat, QStringLiteral("Nothing is filtered or counted while the helper isn't running."));
}

TEST_F(ActivityViewTest, LoadOlderShowsAfterAFullPageOnly) {
  auto model = make();
  // 199 entries do not fill a page, so there is nothing older to offer. Their ages run from 1000
  // down to 802 s, which leaves the two entries added later as the newest.
  for (int i = 0; i < 199; ++i)
    logAt(1000 - i, "a" + std::to_string(i) + ".example", "192.168.1.20", QueryResult::blocked);
  model->start();
  rig.settle();
  EXPECT_FALSE(model->showsLoadOlder());
  logAt(1, "last.example", "192.168.1.20", QueryResult::blocked);
  logAt(0.5, "newest.example", "192.168.1.20", QueryResult::blocked);
  model->refresh();
  rig.settle();
  EXPECT_TRUE(model->showsLoadOlder());
  // Kept from the first page as loaded, so the last check compares with the real page and not with
  // a number repeated here.
  const std::size_t firstPage = model->rows().size();
  model->loadOlder();
  rig.settle();
  EXPECT_EQ(model->rows().size(), 201u) << "the whole log, none lost or repeated";
  EXPECT_FALSE(model->showsLoadOlder());
  // The next 15 s reload brings back the newest page alone.
  pass(ActivityViewModel::reloadPeriod);
  EXPECT_EQ(model->rows().size(), firstPage);
}

TEST_F(ActivityViewTest, ThePickersWriteOnlyTheServicesFilters) {
  const auto tablet = storeDevice(context(), "Anna's iPad", {"aa:bb:cc:00:00:01"}, Moment{100});
  // The model is deliberately not started: it has no load of its own, so a request counted below
  // can only come from the service reacting to its filters.
  auto model = make();
  model->setRange(ActivityService::Range::week);
  model->setDeviceFilter(tablet->id());
  model->setResultFilter(QueryResult::scheduled);
  // Spaces and capitals go in to show who tidies them: the filter and the model keep "  Tube " as
  // typed, and only the request sent to the daemon carries "tube".
  model->setSearch(QStringLiteral("  Tube "));
  EXPECT_EQ(activity().range().get(), ActivityService::Range::week);
  EXPECT_EQ(activity().deviceFilter().get(), tablet->id());
  EXPECT_EQ(activity().resultFilter().get(), QueryResult::scheduled);
  EXPECT_EQ(activity().search().get(), "  Tube ");
  EXPECT_EQ(model->range(), ActivityService::Range::week);
  EXPECT_EQ(model->search(), "  Tube ");
  EXPECT_EQ(logRequests(), 0u) << "the screen loads nothing itself on a filter change";
  // One second is long enough for the service's delay to run out after the four changes, and
  // shorter than the 15 s reload.
  pass(std::chrono::seconds(1));
  // A fatal check, because the next line takes the last request and must not do so on an empty
  // list.
  ASSERT_EQ(logRequests(), 1u) << "the service's one reload for the burst";
  const auto request = log.logRequests().back();
  EXPECT_EQ(request.deviceID, tablet->id());
  EXPECT_EQ(request.result, QueryResult::scheduled);
  EXPECT_EQ(request.domainContains, "tube");

  QStringList ranges;
  for (const auto& option : ActivityViewModel::rangeOptions()) ranges << option.title;
  EXPECT_EQ(ranges, (QStringList{"Last hour", "Last 24 hours", "Last 7 days", "Last 30 days"}));
  QStringList results;
  for (const auto& option : ActivityViewModel::resultOptions()) results << option.title;
  // Allowed is not among the choices.
  EXPECT_EQ(results, (QStringList{"All results", "Blocked", "SafeSearch", "Device blocked/paused", "Scheduled"}));
}

TEST_F(ActivityViewTest, TheReloadRunsEvery15SecondsAfterTheLastLoadUntilTheScreenGoes) {
  auto model = make();
  model->start();
  // Runs what is ready on the main side only; the worker is left alone, so the load stays queued
  // and its count can be checked.
  rig.main.runReady();
  EXPECT_EQ(rig.worker.queued(), 1u) << "the first load at once";
  // The load hangs for 14 s; the next one comes 15 s after it ended, not 15 s after it began.
  rig.main.advance(std::chrono::seconds(14));
  rig.main.runReady();
  // Still one: the unfinished load has not been joined by another.
  EXPECT_EQ(rig.worker.queued(), 1u);
  // The load ends here, at 14 s. Another 14 s bring the time to 28 s with no new request, and the
  // reload comes at 29 s; counted from the start of the load it would have come at 15 s.
  rig.settle();
  EXPECT_EQ(logRequests(), 1u);
  pass(std::chrono::seconds(14));
  EXPECT_EQ(logRequests(), 1u);
  pass(std::chrono::seconds(1));
  EXPECT_EQ(logRequests(), 2u);
  model.reset();
  // Two minutes would hold eight periods, so a reload that outlived its model would show up in the
  // count.
  pass(std::chrono::minutes(2));
  EXPECT_EQ(logRequests(), 2u) << "stopped with the screen";
}

// Adds a temporary directory, so that exports go to a path chosen by the test and not to a folder
// of the user.
class ActivityExportTest : public ActivityViewTest {
 protected:
  std::string path(const std::string& name) const { return (directory.path() / name).string(); }
  TemporaryDirectory directory;
};

TEST_F(ActivityExportTest, TheFileIsTheGoldenCSV) {
  // The comma in this name and the equals sign at the start of the first domain are the awkward
  // cases for a CSV file; the golden bytes settle how each is written.
  const auto tablet = storeDevice(context(), "Anna's iPad, kitchen", {"aa:bb:cc:00:00:01"}, Moment{100});
  const auto older = storeDevice(context(), "Older", {"aa:bb:cc:00:00:02"}, Moment{50});
  // Entry times are absolute, not relative to the clock, because they end up in the file and have
  // to be the same bytes on every run.
  log.log(entryAt(Moment{787181400}, "=cmd.example", "192.168.1.20", QueryResult::blocked, BlockCategory::adult,
                  tablet->id()));
  // A random id has no stored device, so this row covers the fallback and does not put a changing
  // value into the expected file.
  log.log(entryAt(Moment{787181401}, "video.example", "192.168.1.21", QueryResult::scheduled, std::nullopt,
                  UUID::random()));
  log.log(entryAt(Moment{787181402}, "search.example", "192.168.1.22", QueryResult::rewritten,
                  BlockCategory::unsafeSearch, older->id()));
  // Puts the present 98 s after the last entry, so all three count as recent for the export.
  rig.clock.setNow(Moment{787181500});
  auto model = make();
  int exported = 0;
  QObject::connect(model.get(), &ActivityViewModel::exported, [&] { ++exported; });
  model->exportTo(path("activity.csv"));
  rig.settle();
  EXPECT_EQ(exported, 1);
  EXPECT_FALSE(model->exportError());
  const std::string golden = std::string(HEARTHWALL_TEST_DATA) + "/export.golden.csv";
  // With this variable set, the run's own output replaces the golden file first, and the
  // comparison below then holds by construction; the changed file is what needs reading
  // afterwards. The stream is a temporary, closed at the end of its statement, so the bytes are on
  // disk before they are read back.
  if (std::getenv("HEARTHWALL_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << readFile(path("activity.csv")).value_or("");
  }
  EXPECT_EQ(readFile(path("activity.csv")), readFile(golden));
}

TEST_F(ActivityExportTest, FailuresShowTheAlertAndWriteNothing) {
  log.log(entryAt(rig.clock.now().adding(-5), "a.example", "192.168.1.20", QueryResult::blocked));
  auto model = make();
  int alerts = 0;
  QObject::connect(model.get(), &ActivityViewModel::exportErrorChanged, [&] { ++alerts; });

  // Only the next query fails. The later exports in this test fetch their entries normally, so
  // their failures come from writing.
  log.failNextLog("the log is gone");
  model->exportTo(path("failed.csv"));
  rig.settle();
  ASSERT_TRUE(model->exportError());
  EXPECT_TRUE(model->exportError()->contains("the log is gone")) << model->exportError()->toStdString();
  EXPECT_FALSE(readFile(path("failed.csv"))) << "no file when the fetch fails";
  model->dismissExportError();
  EXPECT_FALSE(model->exportError());

  // The folders on this path do not exist, and the export is expected to report that and not to
  // create them.
  model->exportTo(path("missing/folder/activity.csv"));
  rig.settle();
  ASSERT_TRUE(model->exportError()) << "a second failure shows the alert again";
  // The signal fires when the error appears and also when it goes: the first failure, its
  // dismissal and the second failure make three.
  EXPECT_EQ(alerts, 3);

  // A target the write cannot replace (a folder) fails the same way and is left as it was.
  ASSERT_TRUE(std::filesystem::create_directory(path("taken.csv")));
  // Clears the error of the attempt before, so the check that follows can only be met by a new
  // one.
  model->dismissExportError();
  model->exportTo(path("taken.csv"));
  rig.settle();
  EXPECT_TRUE(model->exportError());
  // The folder must still be a folder: a failed replacement may not remove what stood at the
  // target.
  EXPECT_TRUE(std::filesystem::is_directory(path("taken.csv")));
}

TEST_F(ActivityExportTest, AScreenThatGoesWhileItsExportRunsStillGetsItsFile) {
  log.log(entryAt(rig.clock.now().adding(-5), "a.example", "192.168.1.20", QueryResult::blocked));
  auto model = make();
  model->exportTo(path("late.csv"));
  // The model goes before the rig has settled, so the export has to finish without it, from what
  // exportTo() handed over.
  model.reset();
  rig.settle();
  // The header line is 38 characters and its line break, hence 39. A missing file reads as an
  // empty text here and fails the comparison.
  EXPECT_EQ(readFile(path("late.csv")).value_or("").substr(0, 39), "time,device,ip,website,result,category\n");
}

}  // namespace
}  // namespace hearthwall
