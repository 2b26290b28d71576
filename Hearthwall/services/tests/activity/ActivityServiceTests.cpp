// The activity service on virtual time against a scripted daemon's query log: fresh loads with
// their statistics, paging that loses and repeats nothing when lookups share a time stamp, dropped
// overlapping loads, the failure texts, filter changes and the search debounce, and the export's
// requests.
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "testing/RecordingLogger.h"

#include "Hearthwall/services/ActivityService.h"
#include "Hearthwall/testing/QueryLogDaemon.h"
#include "Hearthwall/testing/ServiceRig.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using testsupport::entryAt;
using Range = ActivityService::Range;

// Tests drive the service through the rig's virtual time and judge it twice: by the values it
// shows and by the requests `log` recorded.
class ActivityTest : public testing::Test {
 protected:
  void SetUp() override {
    rig.daemon->answer(log.answer());
    activity = ActivityService::make(rig.main, {rig.client, &rig.clock, logger});
  }

  // Logs `count` lookups one second apart, the newest one second before now.
  void logSeconds(int count) {
    // Counts down so that the lookups are logged oldest first: site1 is the newest, and the
    // highest number is the oldest.
    for (int i = count; i >= 1; --i)
      log.log(entryAt(rig.clock.now().adding(-i), "site" + std::to_string(i) + ".example"));
  }
  // The daemon's whole log for the current filters, newest first.
  std::vector<QueryLogEntry> everything() const {
    // Built by the service itself, so it carries the same filters and time window as a real load.
    // Only the limit is lifted, which gives the answer that paging has to add up to. The log is
    // asked directly, so this doesn't count among its recorded requests.
    auto request = activity->makeRequest(std::nullopt, 1000);
    request.limit = std::numeric_limits<std::int64_t>::max();
    return log.matching(request);
  }
  void loadFresh() {
    // The load has only been started when this returns; its outcome can be read once the rig has
    // settled.
    activity->load(std::nullopt, true);
    rig.settle();
  }
  std::vector<QueryLogEntry> exported(std::int64_t limit) {
    std::optional<Outcome<std::vector<QueryLogEntry>>> result;
    activity->fetchAllForExport(limit,
                                [&](Outcome<std::vector<QueryLogEntry>> outcome) { result = std::move(outcome); });
    rig.settle();
    EXPECT_TRUE(result.has_value()) << "the export never completed";
    // An export that never completed has already failed the test above; the empty list lets the
    // test go on without reading a missing result.
    return result ? result->value() : std::vector<QueryLogEntry>{};
  }

  // Members are destroyed in reverse order, so the fixture lets go of the service before the log
  // that answers it and the rig whose loop, client and clock it was given.
  testsupport::ServiceRig rig;
  testsupport::QueryLogDaemon log;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<ActivityService> activity;
};

TEST_F(ActivityTest, AFreshLoadAsksForTheNewestPageOfTheDayAndItsStatistics) {
  QueryStats stats;
  stats.total = 3;
  stats.topDomains = {{"site1.example", 1}};
  log.setStats(stats);
  logSeconds(3);
  loadFresh();

  EXPECT_EQ(activity->entries().get(), everything());
  EXPECT_EQ(activity->entries().get().size(), 3u);
  EXPECT_FALSE(activity->hasMore().get());
  EXPECT_EQ(activity->stats().get(), stats);
  EXPECT_EQ(activity->error().get(), std::nullopt);
  EXPECT_FALSE(activity->isLoading().get());
  ASSERT_EQ(log.logRequests().size(), 1u);
  // A fresh load has no upper time bound, reaches back 86400 seconds for the default range and
  // asks for 200 entries. Three came back, short of a full page, which is why hasMore is false
  // above.
  EXPECT_EQ(log.logRequests()[0], QueryLogRequest(std::nullopt, rig.clock.now().adding(-86400), std::nullopt,
                                                  std::nullopt, std::nullopt, 200));
  ASSERT_EQ(log.statsRequests().size(), 1u);
  EXPECT_EQ(log.statsRequests()[0].limit, 10);
  EXPECT_EQ(log.statsRequests()[0].before, std::nullopt);
}

TEST_F(ActivityTest, PagingBringsEveryEntryOnceWhenLookupsShareATimeStamp) {
  // 450 lookups: a run of equal times straddles the end of the first page and another that of the
  // second, and some lookups in a run are identical in every field.
  const Moment base = rig.clock.now().adding(-1000);
  auto add = [&](double offset, const std::string& domain) { log.log(entryAt(base.adding(offset), domain)); };
  // Counted from the newest, i = 449, the first 200 entries end at i = 250, inside the run 235 to
  // 260. The next page starts again at that run and ends at i = 61, inside the run 55 to 70. The
  // third is short and ends the paging.
  for (int i = 0; i < 450; ++i) {
    double offset = i;
    if (i >= 55 && i <= 70) offset = 55;     // the second page's end
    if (i >= 235 && i <= 260) offset = 235;  // the first page's end (pages count from the newest)
    // In the run at 235 the values 238, 245, 252 and 259 give entries equal in every field, so
    // dropping entries that look alike would lose real lookups.
    add(offset, i % 7 == 0 ? "same.example" : "site" + std::to_string(i) + ".example");
  }
  const auto expected = everything();
  ASSERT_EQ(expected.size(), 450u);

  loadFresh();
  EXPECT_TRUE(activity->hasMore().get());
  EXPECT_LT(activity->entries().get().size(), 200u) << "the page's last time stamp waits for the next page";
  int pages = 1;
  // The bound on pages makes a hasMore that never turns false fail the test instead of hanging it.
  while (activity->hasMore().get() && pages < 10) {
    activity->loadMore();
    rig.settle();
    ++pages;
  }
  EXPECT_EQ(activity->entries().get(), expected) << "nothing lost, nothing repeated, order kept";
  EXPECT_FALSE(activity->hasMore().get());
  EXPECT_EQ(log.statsRequests().size(), 1u) << "paging asks for no statistics";
  // Starts at 1 because the fresh load's request has no upper time bound; each request for a later
  // page must have one.
  for (std::size_t i = 1; i < log.logRequests().size(); ++i) {
    EXPECT_EQ(log.logRequests()[i].limit, 200);
    EXPECT_TRUE(log.logRequests()[i].before.has_value());
  }
}

TEST_F(ActivityTest, AFullPageAndAnEmptyNextPageEndThePaging) {
  logSeconds(200);
  loadFresh();
  EXPECT_TRUE(activity->hasMore().get());
  // A page of exactly 200 can't tell whether more follow, so the oldest entry, alone at its time
  // stamp, is held back. The next page brings it, falls short of 200 and ends the paging.
  ASSERT_EQ(activity->entries().get().size(), 199u);
  activity->loadMore();
  rig.settle();
  EXPECT_EQ(activity->entries().get().size(), 200u);
  EXPECT_FALSE(activity->hasMore().get());
  const auto requests = log.logRequests().size();

  activity->loadMore();
  rig.settle();
  EXPECT_EQ(log.logRequests().size(), requests) << "nothing more to load";

  // Nothing shown: nothing to page from.
  auto empty = ActivityService::make(rig.main, {rig.client, &rig.clock, nullptr});
  // This service uses the same client, so a request it sent would raise the count in the same log.
  empty->loadMore();
  rig.settle();
  EXPECT_EQ(log.logRequests().size(), requests);
}

TEST_F(ActivityTest, ALoadWhileOneIsUnderWayIsDropped) {
  logSeconds(5);
  activity->load(std::nullopt, true);
  // The flag is up as soon as load returns, before the rig has run anything. That lets the second
  // load see the first and be dropped.
  EXPECT_TRUE(activity->isLoading().get());
  bool secondDone = false;
  activity->load(std::nullopt, true, [&] { secondDone = true; });
  // The dropped load's callback is called within load itself and doesn't wait for the load under
  // way, so it says nothing about the entries being there.
  EXPECT_TRUE(secondDone) << "returns at once";
  rig.settle();
  EXPECT_EQ(log.logRequests().size(), 1u);
  EXPECT_EQ(activity->entries().get().size(), 5u);
}

TEST_F(ActivityTest, FailuresKeepWhatIsShownAndSayWhy) {
  QueryStats before;
  before.total = 1;
  log.setStats(before);
  logSeconds(2);
  loadFresh();
  const auto shown = activity->entries().get();

  log.failNextLog("Malformed query log request.");
  // The query log request fails here, so both the entries and the statistics stay as they were;
  // the last part of a load to succeed decides what changes.
  loadFresh();
  EXPECT_EQ(activity->error().get(), "Couldn't load activity from the helper: Malformed query log request.");
  EXPECT_EQ(activity->entries().get(), shown);
  EXPECT_EQ(activity->stats().get(), before);
  EXPECT_FALSE(activity->isLoading().get());

  // A new page arrives, its statistics fail: the new entries with the old statistics.
  log.log(entryAt(rig.clock.now(), "new.example"));
  rig.clock.advance(1);
  log.failNextStats("Malformed stats request.");
  loadFresh();
  EXPECT_EQ(activity->entries().get().size(), 3u);
  EXPECT_EQ(activity->entries().get().front().domain, "new.example");
  EXPECT_EQ(activity->stats().get(), before);
  EXPECT_EQ(activity->error().get(), "Couldn't load activity from the helper: Malformed stats request.");

  // No daemon at all: said in words; the socket's own go to the log.
  rig.daemon->goAway();
  loadFresh();
  EXPECT_EQ(activity->error().get(), "Couldn't load activity from the helper: the helper isn't running.");
  // The whole list is compared: the two refusals by the daemon left no message in the log, only
  // the lost connection did.
  EXPECT_EQ(logger->messages(), std::vector<std::string>{"Activity request failed: Could not connect to the "
                                                         "Hearthwall helper: Connection refused"});
}

TEST_F(ActivityTest, FilterChangesReloadAtOnceAndTheSearchTextAfterThePause) {
  activity->setRange(Range::day);
  rig.main.advance(1s);
  rig.settle();
  EXPECT_TRUE(log.logRequests().empty()) << "the range it already has";

  // The rig has two times: `clock` dates the requests, while `main` runs the timers. Moving one
  // leaves the other where it was.
  rig.clock.advance(5);
  activity->setRange(Range::week);
  const Moment changedAt = rig.clock.now();
  // A filter change reloads with no delay, but through the main loop and not within the setter.
  // Two setters called before the loop runs therefore share one reload, as the device and result
  // filters do below.
  rig.main.advance(0s);
  rig.settle();
  ASSERT_EQ(log.logRequests().size(), 1u);
  EXPECT_EQ(log.logRequests()[0].since, changedAt.adding(-604800));

  const UUID device = UUID::random();
  activity->setDeviceFilter(device);
  activity->setResultFilter(QueryResult::blocked);
  rig.main.advance(0s);
  rig.settle();
  ASSERT_EQ(log.logRequests().size(), 2u) << "two changes in a row: one reload";
  EXPECT_EQ(log.logRequests()[1].deviceID, device);
  EXPECT_EQ(log.logRequests()[1].result, QueryResult::blocked);

  // Five keystrokes, 0.2 s apart: one request, 0.3 s after the last.
  for (const char* text : {" ", " \tY", " \tYou", " \tYouT", " \tYouTube\xE2\x80\x83" /* an em space */}) {
    activity->setSearch(text);
    rig.main.advance(200ms);
    rig.settle();
  }
  // Each keystroke restarts the pause. The last came at 800 ms and the loop ended at 1000 ms, so
  // 200 ms of its 300 have passed; the 99 ms and 1 ms below find the exact end.
  EXPECT_EQ(log.logRequests().size(), 2u);
  rig.main.advance(99ms);
  rig.settle();
  EXPECT_EQ(log.logRequests().size(), 2u);
  rig.main.advance(1ms);
  rig.settle();
  ASSERT_EQ(log.logRequests().size(), 3u);
  EXPECT_EQ(log.logRequests()[2].domainContains, "youtube") << "trimmed and lowercased";

  activity->setSearch(" \t ");
  rig.main.advance(300ms);
  rig.settle();
  ASSERT_EQ(log.logRequests().size(), 4u);
  EXPECT_EQ(log.logRequests()[3].domainContains, std::nullopt) << "only blanks: no domain text";
}

TEST_F(ActivityTest, APendingReloadDiesWithTheService) {
  activity->setSearch("x");
  EXPECT_TRUE(activity->isReloadPending());
  // The waiting reload must not keep the service alive. The second that follows is well past the
  // search pause, so a reload that survived would show up as a request.
  activity.reset();
  rig.main.advance(1s);
  rig.settle();
  EXPECT_TRUE(log.logRequests().empty());
}

TEST_F(ActivityTest, TheExportAsksInThousandsAndStopsAtTheLimit) {
  struct Case {
    int logged;
    std::size_t entries;
    std::size_t requests;
  };
  // 3000 ends with an empty fourth request; each later page starts at its predecessor's last
  // time stamp again, so 25,000 takes 21 requests to reach 20,000.
  for (const Case c : {Case{999, 999, 1}, Case{3000, 3000, 4}, Case{25000, 20000, 21}}) {
    testsupport::QueryLogDaemon daemon;
    // The client now reaches this round's daemon, so the request counts start from zero for each
    // case.
    rig.daemon->answer(daemon.answer());
    // Even 25,000 lookups a second apart span about seven hours, well inside the default range of
    // a day, so the window cuts none of them off.
    for (int i = c.logged; i >= 1; --i) daemon.log(entryAt(rig.clock.now().adding(-i), "site.example"));
    const auto result = exported(ActivityService::exportLimit);
    EXPECT_EQ(result.size(), c.entries) << c.logged;
    EXPECT_EQ(daemon.logRequests().size(), c.requests) << c.logged;
    for (const auto& request : daemon.logRequests()) EXPECT_EQ(request.limit, 1000);
    // Each lookup has a second of its own here, so as many distinct times as entries means that
    // none was repeated.
    std::set<double> times;
    for (const auto& entry : result) times.insert(entry.timestamp.sinceReference);
    EXPECT_EQ(times.size(), result.size()) << c.logged << ": an entry came twice";
    EXPECT_TRUE(daemon.statsRequests().empty());
  }
  EXPECT_TRUE(activity->entries().get().empty()) << "the export touches nothing shown";
}

TEST_F(ActivityTest, TheExportKeepsLookupsThatShareATimeStampAcrossItsPages) {
  // A run of 30 equal times across the first page's end.
  for (int i = 0; i < 1500; ++i) {
    // The first 1000 from the newest, i = 1499, end at i = 500, in the middle of the run 480 to
    // 509. An export that went on strictly before that time stamp would lose the rest of the run.
    const double offset = (i >= 480 && i < 510) ? 480 : i;
    log.log(entryAt(rig.clock.now().adding(-2000 + offset), "site" + std::to_string(i) + ".example"));
  }
  EXPECT_EQ(exported(20000), everything());
  EXPECT_TRUE(exported(0).empty());
  EXPECT_EQ(log.logRequests().size(), 2u) << "limit 0 asks for nothing";
}

TEST_F(ActivityTest, AFailedExportPageFailsTheWholeExport) {
  logSeconds(2500);
  std::optional<Outcome<std::vector<QueryLogEntry>>> result;
  activity->fetchAllForExport(20000, [&](Outcome<std::vector<QueryLogEntry>> outcome) { result = std::move(outcome); });
  // Takes the export just past its first page: the main loop hands out the request, the worker
  // runs it, and the main loop takes the answer. A failure set any earlier would hit the first
  // page instead of the second.
  rig.main.runReady();
  rig.worker.runNext();
  rig.main.runReady();
  log.failNextLog("Malformed query log request.");
  rig.settle();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->ok());
  // The export passes the daemon's own words on, without the "Couldn't load activity" opening that
  // the shown error has. The thousand entries already fetched are not handed over, and the third
  // page that 2500 lookups need is never asked for.
  EXPECT_EQ(result->errorDescription(), "Malformed query log request.");
  EXPECT_EQ(log.logRequests().size(), 2u);
}

TEST(ActivityRanges, StoredStringsWindowsAndOrder) {
  EXPECT_EQ(allCases<ActivityService::Range>().size(), 4u);
  const std::vector<std::pair<std::string, double>> expected{
      {"hour", 3600}, {"day", 86400}, {"week", 604800}, {"month", 2592000}};
  // Compared by index, so the order of the cases is checked along with their stored strings and
  // lengths.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto range = allCases<ActivityService::Range>()[i];
    EXPECT_EQ(toStored(range), expected[i].first);
    EXPECT_EQ(fromStored<ActivityService::Range>(expected[i].first), range);
    EXPECT_EQ(ActivityRanges::seconds(range), expected[i].second);
    // A month is a fixed 30 days, whatever the calendar says. From 1e6 it starts at -1592000,
    // before the reference date, so negative moments must work as well.
    EXPECT_EQ(ActivityRanges::startDate(range, Moment{1e6}), Moment{1e6 - expected[i].second});
  }
  // Text that is unknown or differs only in case gives no range at all, so a caller has to choose
  // its own default.
  EXPECT_EQ(fromStored<ActivityService::Range>("year"), std::nullopt);
  EXPECT_EQ(fromStored<ActivityService::Range>("Day"), std::nullopt);
}

}  // namespace
}  // namespace hearthwall
