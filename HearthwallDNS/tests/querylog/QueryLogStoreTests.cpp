#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "HearthwallDNS/QueryLogNameBuckets.h"
#include "HearthwallDNS/QueryLogStore.h"
#include "querylog/QueryLogStoreFixture.h"
#include "testing/RecordingLogger.h"

namespace hearthwall {
namespace {

TEST_F(QueryLogStoreTest, NewFileHasTheSchemaWithCategoryAddedAndWAL) {
  auto store = open();
  RawDatabase raw(path);
  EXPECT_EQ(raw.column("PRAGMA table_info(query_log)", 1),
            (std::vector<std::string>{"ts", "device_id", "client_ip", "domain", "result", "rule_id", "category"}));
  EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            (std::vector<std::string>{"query_log_counts_repeated", "query_log_device_ts", "query_log_ts"}));
  EXPECT_EQ(raw.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // Opening again finds everything in place.
  store.reset();
  EXPECT_NO_THROW(open());
}

// A file from the version that indexed every kept count loses that index at its next open: the
// counts stay, and the statistics read them through the index of repeated keys.
TEST_F(QueryLogStoreTest, AFileWithTheIndexOfEveryCountKeepsItsCountsWithoutIt) {
  {
    auto store = open();
    for (const char* domain : {"a.example", "b.example", "b.example", "c.example"}) store->append(entry(-60, domain));
    store->flushNow();
  }
  {
    RawDatabase raw(path);
    raw.exec("DROP INDEX query_log_counts_repeated");
    raw.exec("CREATE INDEX query_log_counts_rank ON query_log_counts (kind, n DESC, key)");
  }
  auto store = open();
  RawDatabase raw(path);
  EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            (std::vector<std::string>{"query_log_counts_repeated", "query_log_device_ts", "query_log_ts"}));
  EXPECT_EQ(store->stats(request(2)).topDomains, (std::vector<QueryStats::Count>{{"b.example", 2}, {"a.example", 1}}));
}

TEST_F(QueryLogStoreTest, OlderFileWithoutCategoryIsMigratedAndKeepsItsRows) {
  {
    RawDatabase raw(path);
    raw.exec(
        "CREATE TABLE query_log (ts REAL NOT NULL, device_id TEXT, client_ip TEXT NOT NULL, "
        "domain TEXT NOT NULL, result TEXT NOT NULL, rule_id TEXT);");
    raw.exec("INSERT INTO query_log VALUES (" + std::to_string(now().adding(-60).unixSeconds()) + ", '" +
             phone.description() + "', '192.168.1.20', 'old.example', 'blocked', '" + rule.description() + "')");
  }
  auto store = open();
  RawDatabase raw(path);
  EXPECT_EQ(raw.column("PRAGMA table_info(query_log)", 1).back(), "category");
  const auto page = store->page(request());
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].domain, "old.example");
  EXPECT_EQ(page[0].deviceID, phone);
  EXPECT_EQ(page[0].ruleID, rule);
  EXPECT_EQ(page[0].category, std::nullopt);
}

TEST_F(QueryLogStoreTest, OpeningFailuresAreTypedWithTheirMessages) {
  try {
    QueryLogStore::openDatabase(directory + "/missing/querylog.sqlite", retention, 1);
    FAIL() << "opened a file in a missing directory";
  } catch (const QueryLogStore::StoreError& error) {
    EXPECT_EQ(error.kind(), StoreErrorKind::open);
    EXPECT_EQ(error.message(), "Couldn't open the query log: unable to open database file");
  }
  std::ofstream(path) << std::string(4096, 'x');
  try {
    QueryLogStore::openDatabase(path, retention, 1);
    FAIL() << "opened a file that is no database";
  } catch (const QueryLogStore::StoreError& error) {
    EXPECT_EQ(error.kind(), StoreErrorKind::sql);
    EXPECT_EQ(error.message(), "Query log error: file is not a database");
  }
}

TEST_F(QueryLogStoreTest, PageRightAfterAppendHoldsEveryFieldNewestFirst) {
  auto store = open();
  const QueryLogEntry full{now().adding(-0.25),    laptop, "192.168.1.30",         "ads.example",
                           QueryResult::rewritten, rule,   BlockCategory::vpnProxy};
  const QueryLogEntry bare{now().adding(-10.5),  std::nullopt, "192.168.1.99", "x.example",
                           QueryResult::allowed, std::nullopt, std::nullopt};
  store->append(bare);
  store->append(full);
  EXPECT_EQ(store->page(request()), (std::vector<QueryLogEntry>{full, bare}));

  // What sits in the file: Unix seconds, canonical texts, NULL for what is absent.
  RawDatabase raw(path);
  EXPECT_EQ(raw.column("SELECT device_id FROM query_log WHERE domain = 'x.example'"), std::vector<std::string>{"NULL"});
  EXPECT_EQ(raw.column("SELECT category FROM query_log WHERE domain = 'ads.example'"),
            std::vector<std::string>{"vpnProxy"});
  EXPECT_EQ(raw.count("WHERE ts = " + std::to_string(now().adding(-10.5).unixSeconds())), 1);
}

TEST_F(QueryLogStoreTest, FiltersAndTimeBoundaries) {
  auto store = open();
  store->append(entry(-30, "ads.example", phone, QueryResult::blocked));
  store->append(entry(-20, "tracker.example.com", laptop, QueryResult::blocked));
  store->append(entry(-10, "example.org", phone, QueryResult::scheduled));
  store->append(entry(-5, "notexample", std::nullopt, QueryResult::rewritten, "192.168.1.99"));

  struct Case {
    const char* name;
    QueryLogRequest request;
    std::vector<std::string> expected;
  };
  auto with = [](auto change) {
    QueryLogRequest r = request();
    change(r);
    return r;
  };
  const Moment at20 = now().adding(-20);
  const std::vector<Case> cases = {
      {"no filter", request(), {"notexample", "example.org", "tracker.example.com", "ads.example"}},
      {"limit", request(2), {"notexample", "example.org"}},
      {"before excludes its own moment", with([&](auto& r) { r.before = at20; }), {"ads.example"}},
      {"since includes its own moment",
       with([&](auto& r) { r.since = at20; }),
       {"notexample", "example.org", "tracker.example.com"}},
      {"device", with([](auto& r) { r.deviceID = phone; }), {"example.org", "ads.example"}},
      {"result", with([](auto& r) { r.result = QueryResult::blocked; }), {"tracker.example.com", "ads.example"}},
      {"contains at start, inside and end",
       with([](auto& r) { r.domainContains = "example"; }),
       {"notexample", "example.org", "tracker.example.com", "ads.example"}},
      {"contains inside", with([](auto& r) { r.domainContains = ".example."; }), {"tracker.example.com"}},
      {"contains is byte for byte", with([](auto& r) { r.domainContains = "EXAMPLE"; }), {}},
      {"contains is a literal, not a pattern", with([](auto& r) { r.domainContains = "%"; }), {}},
      {"a quote stays a value", with([](auto& r) { r.domainContains = "x') OR 1=1 --"; }), {}},
      {"all together",
       with([&](auto& r) {
         r.since = now().adding(-30);
         r.before = now().adding(-10);
         r.deviceID = phone;
         r.result = QueryResult::blocked;
         r.domainContains = "ads";
       }),
       {"ads.example"}},
  };
  for (const auto& c : cases) EXPECT_EQ(domains(store->page(c.request)), c.expected) << c.name;
  EXPECT_EQ(RawDatabase(path).count(), 4);
}

TEST_F(QueryLogStoreTest, RowsWithUnknownTextsAreSkippedOrReadAsNone) {
  auto store = open();
  store->append(entry(-1, "good.example"));
  store->flushNow();
  {
    RawDatabase raw(path);
    const std::string ts = std::to_string(now().adding(-2).unixSeconds());
    raw.exec("INSERT INTO query_log VALUES (" + ts +
             ", 'not-a-uuid', '10.0.0.1', 'odd.example', 'Blocked', 'x', 'adult')");
    raw.exec("INSERT INTO query_log VALUES (" + ts + ", NULL, '10.0.0.1', 'cat.example', 'blocked', 'x', 'porn')");
  }
  const auto page = store->page(request());
  EXPECT_EQ(domains(page), (std::vector<std::string>{"good.example", "cat.example"}));
  EXPECT_EQ(page[1].deviceID, std::nullopt);
  EXPECT_EQ(page[1].ruleID, std::nullopt);
  EXPECT_EQ(page[1].category, std::nullopt);
  // The skipped row still counts.
  EXPECT_EQ(store->stats(request()).total, 3);
}

TEST_F(QueryLogStoreTest, StatisticsCountWhatTheRequestSelectsWithinEachListsLimit) {
  auto store = open();
  // Domain i is looked up i+1 times, so the order is fixed: d11, d10, ...
  for (int i = 0; i < 12; ++i) {
    for (int n = 0; n <= i; ++n) store->append(entry(-1 - n, "d" + std::to_string(i) + ".example"));
  }
  // 60 unknown clients, one lookup each, and one lookup of the phone with a category.
  for (int i = 0; i < 60; ++i) {
    store->append(entry(-100, "client.example", std::nullopt, QueryResult::allowed, "10.0.0." + std::to_string(i)));
  }
  auto categorized = entry(-200, "adult.example");
  categorized.category = BlockCategory::adult;
  store->append(categorized);
  store->flushNow();
  {
    // More distinct results and categories than their lists hold.
    RawDatabase raw(path);
    for (int i = 0; i < 25; ++i) {
      raw.exec("INSERT INTO query_log VALUES (" + std::to_string(now().adding(-300).unixSeconds()) +
               ", NULL, '10.1.0.1', 'raw.example', 'r" + std::to_string(i) + "', NULL, 'c" + std::to_string(i) + "')");
    }
  }

  const auto stats = store->stats(request(5));
  EXPECT_EQ(stats.total, 78 + 60 + 1 + 25);
  ASSERT_EQ(stats.topDomains.size(), 5u);
  EXPECT_EQ(stats.topDomains[0], (QueryStats::Count{"client.example", 60}));
  EXPECT_EQ(stats.topDomains[1], (QueryStats::Count{"raw.example", 25}));
  EXPECT_EQ(stats.topDomains[2], (QueryStats::Count{"d11.example", 12}));
  EXPECT_EQ(stats.byDevice.size(), 50u);
  EXPECT_EQ(stats.byDevice[0], (QueryStats::Count{phone.description(), 79}));
  EXPECT_EQ(stats.byDevice[1], (QueryStats::Count{"10.1.0.1", 25}));
  EXPECT_EQ(stats.byResult.size(), 10u);
  EXPECT_EQ(stats.byResult[0], (QueryStats::Count{"blocked", 79}));
  EXPECT_EQ(stats.byCategory.size(), 20u);
  EXPECT_EQ(stats.byCategory[0].count, 1);  // NULL categories are never a row here
  EXPECT_EQ(stats.error, std::nullopt);

  // The filter applies to every list; the limit to none but the domains.
  QueryLogRequest onlyAllowed = request(1000);
  onlyAllowed.result = QueryResult::allowed;
  const auto allowed = store->stats(onlyAllowed);
  EXPECT_EQ(allowed.total, 60);
  EXPECT_EQ(allowed.topDomains, (std::vector<QueryStats::Count>{{"client.example", 60}}));
  EXPECT_EQ(allowed.byResult, (std::vector<QueryStats::Count>{{"allowed", 60}}));
  EXPECT_TRUE(allowed.byCategory.empty());
  EXPECT_EQ(allowed.byDevice.size(), 50u);
}

TEST_F(QueryLogStoreTest, PurgeRunsAfterOpeningAndAfterFlushesThatWrote) {
  auto seedOldAndRecent = [&] {
    RawDatabase raw(path);
    raw.exec("INSERT INTO query_log VALUES (" + std::to_string(now().adding(-retention - 1).unixSeconds()) +
             ", NULL, '10.0.0.1', 'old.example', 'blocked', NULL, NULL)");
    raw.exec("INSERT INTO query_log VALUES (" + std::to_string(now().adding(-retention + 60).unixSeconds()) +
             ", NULL, '10.0.0.1', 'recent.example', 'blocked', NULL, NULL)");
  };
  open().reset();  // creates the file
  seedOldAndRecent();
  {
    auto store = open();
    EXPECT_EQ(domains(store->page(request())), std::vector<std::string>{"recent.example"});
  }

  auto store = open(/*purgeAfterFlush=*/true);
  store->flushNow();       // the opening purge has run
  clock.advance(2 * day);  // the recent row is now expired too
  seedOldAndRecent();
  store->flushNow();  // nothing to write: no purge
  EXPECT_EQ(RawDatabase(path).count(), 3);
  store->append(entry(0, "new.example"));
  store->flushNow();
  EXPECT_EQ(RawDatabase(path).column("SELECT domain FROM query_log ORDER BY ts DESC"),
            (std::vector<std::string>{"new.example", "recent.example"}));
}

TEST_F(QueryLogStoreTest, TimedFlushWritesABatchWithoutAnyRead) {
  QueryLogStore::Options options;
  options.flushDelay = 0.01;
  // The entries' clock: on the system clock they would be years old, and the purge that follows
  // one flush in 500 would delete them.
  options.clock = &clock;
  auto store = QueryLogStore::openDatabase(path, options);
  store->append(entry(0, "a.example"));
  store->append(entry(0, "b.example"));
  RawDatabase raw(path);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (raw.count() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(raw.count(), 2);
}

TEST_F(QueryLogStoreTest, ReleasingTheStoreWritesWhatIsPending) {
  open()->append(entry(0, "last.example"));
  EXPECT_EQ(RawDatabase(path).column("SELECT domain FROM query_log"), std::vector<std::string>{"last.example"});
}

// The daemon's writer hands its core back between chunks of a batch, writing and freeing alike,
// and loses nothing for it; a store in the foreground never pauses.
TEST_F(QueryLogStoreTest, ABackgroundWriterPausesBetweenChunksOfABatch) {
  for (const bool background : {true, false}) {
    SCOPED_TRACE(background ? "background" : "foreground");
    path = folder.file(background ? "background.sqlite" : "foreground.sqlite");
    std::atomic<int> pauses{0};
    QueryLogStore::Options options;
    options.flushDelay = 3600;
    options.clock = &clock;
    options.purgeAfterFlush = [] { return false; };
    options.background = background;
    options.backgroundChunk = 256;
    options.pause = [&pauses] { ++pauses; };
    auto store = QueryLogStore::openDatabase(path, options);
    for (int i = 0; i < 1000; ++i) store->append(entry(0, "n" + std::to_string(i) + ".example"));
    store->flushNow();
    // 1,000 entries are four chunks: three pauses while writing, three while freeing.
    EXPECT_EQ(pauses.load(), background ? 6 : 0);
    EXPECT_EQ(RawDatabase(path).count(), 1000);
  }
}

// A writer that is behind (a batch came due while it was still writing the one before) stops
// pausing between chunks, and loses nothing.
TEST_F(QueryLogStoreTest, ABackgroundWriterThatFellBehindCatchesUpWithoutPausing) {
  std::atomic<int> pauses{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  QueryLogStore::Options options;
  options.flushDelay = 1;
  options.clock = &clock;
  options.purgeAfterFlush = [] { return false; };
  options.background = true;
  options.backgroundChunk = 1;
  // The first pause holds the writer in the middle of its first batch.
  options.pause = [&pauses, released] {
    if (pauses++ == 0) released.wait();
  };
  auto store = QueryLogStore::openDatabase(path, options);
  for (int i = 0; i < 3; ++i) store->append(entry(0, "first" + std::to_string(i) + ".example"));
  while (pauses.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The next batch comes due (after 1 s) while the writer is held.
  for (int i = 0; i < 3; ++i) store->append(entry(0, "second" + std::to_string(i) + ".example"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  release.set_value();
  // Both batches written soon after the writer's release, with no pause after the first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (RawDatabase(path).count() < 6 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(RawDatabase(path).count(), 6);
  EXPECT_EQ(pauses.load(), 1);
  EXPECT_EQ(store->droppedEntries(), 0u);
}

TEST_F(QueryLogStoreTest, ConcurrentAppendsAreAllWritten) {
  auto store = open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) store->append(entry(-i, "t" + std::to_string(t) + ".example"));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store->stats(request()).total, 1000);
}

TEST_F(QueryLogStoreTest, AnUnnormalizedLimitIsStillClamped) {
  auto store = open();
  for (int i = 0; i < 3; ++i) store->append(entry(-i, "e" + std::to_string(i)));
  EXPECT_EQ(store->page(request(0)).size(), 1u);
  EXPECT_EQ(store->page(request(-5)).size(), 1u);
  EXPECT_EQ(store->stats(request(-5)).topDomains.size(), 1u);
}

TEST_F(QueryLogStoreTest, TotalOnlyStatisticsCountWithoutTheLists) {
  auto store = open();
  for (int i = 0; i < 5; ++i) store->append(entry(-i * 3600.0, "d" + std::to_string(i % 2) + ".example"));
  QueryLogRequest today = request(1);
  today.since = now().adding(-2.5 * 3600);
  today.totalOnly = true;
  EXPECT_EQ(store->stats(today), (QueryStats{3, {}, {}, {}, {}, std::nullopt}));
  // The full request over the same rows.
  today.totalOnly = false;
  const auto full = store->stats(today);
  EXPECT_EQ(full.total, 3);
  EXPECT_EQ(full.topDomains, (std::vector<QueryStats::Count>{{"d0.example", 2}}));
}

// The statistics read a long stretch straight through and a short one through the time index; the
// counts are the same either way.
TEST_F(QueryLogStoreTest, StatisticsOfLongAndShortStretchesAgree) {
  auto store = open();
  for (int i = 0; i < 400; ++i) {
    store->append(entry(-i * 60.0, "d" + std::to_string(i % 7) + ".example",
                        i % 3 ? std::optional(phone) : std::nullopt,
                        i % 5 ? QueryResult::blocked : QueryResult::scheduled, "10.0.0." + std::to_string(i % 4)));
  }
  for (const double minutes : {10.0, 99.0, 300.0, 1000.0}) {
    SCOPED_TRACE(minutes);
    QueryLogRequest stretch = request(1000);
    stretch.since = now().adding(-minutes * 60 - 1);
    const auto stats = store->stats(stretch);
    const int rows = std::min(400, static_cast<int>(minutes) + 1);
    EXPECT_EQ(stats.total, rows);
    std::int64_t byDomain = 0, byDevice = 0, byResult = 0;
    for (const auto& count : stats.topDomains) byDomain += count.count;
    for (const auto& count : stats.byDevice) byDevice += count.count;
    for (const auto& count : stats.byResult) byResult += count.count;
    EXPECT_EQ(byDomain, rows);
    EXPECT_EQ(byDevice, rows);
    EXPECT_EQ(byResult, rows);
    std::int64_t phoneRows = 0;
    for (int i = 0; i < rows; ++i) phoneRows += i % 3 ? 1 : 0;
    EXPECT_EQ(stats.byDevice.front(), (QueryStats::Count{phone.description(), phoneRows}));
  }
}

// The statistics of a fixture log, against counts made here row by row: every list largest
// first, equal counts in key order, cut to its limit. The fixture has ties across every list's
// cut, rows without a device or category, a result text the log does not know, rows on both sides
// of each time bound and names that share their text. The second log has far more names than
// rows per name: most are seen once, and the few seen again are seen far apart.
class QueryLogStatisticsTest : public QueryLogStoreTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(QueryLogStatisticsTest, StatisticsOfAFixtureLogMatchCountsMadeRowByRow) {
  const auto [rowCount, tailNames] = GetParam();
  auto store = open();
  store->flushNow();
  struct Row {
    double ts;
    std::optional<std::string> device;
    std::string client;
    std::string domain;
    std::string result;
    std::optional<std::string> category;
  };
  std::vector<Row> rows;
  const char* results[] = {"blocked", "scheduled", "deviceBlocked", "rewritten", "Blocked"};
  const char* categories[] = {"adult", "ads", "tracking", "malware"};
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t below) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % below;
  };
  for (int i = 0; i < rowCount; ++i) {
    Row row;
    row.ts = now().adding(-static_cast<double>(next(40 * 86400))).unixSeconds();
    const auto device = next(70);
    if (device < 60)
      row.device = (device % 2 ? phone : laptop).description().substr(0, 30) + std::to_string(100000 + device);
    row.client = "192.168.1." + std::to_string(device);
    // Ranks from a few heavy names down to a long tail of names seen once or twice.
    const auto pick = next(10);
    row.domain = pick < 3   ? "heavy" + std::to_string(next(4)) + ".example"
                 : pick < 6 ? "mid" + std::to_string(next(80)) + ".example.com"
                            : "tail" + std::to_string(next(static_cast<std::uint32_t>(tailNames))) + ".example.net";
    row.result = results[next(5)];
    if (const auto category = next(5); category < 4) row.category = categories[category];
    rows.push_back(row);
  }
  {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO query_log VALUES (?, ?, ?, ?, ?, NULL, ?)", -1, &insert, nullptr);
    const auto bindText = [insert](int index, const std::optional<std::string>& text) {
      if (text) {
        sqlite3_bind_text(insert, index, text->c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(insert, index);
      }
    };
    for (const auto& row : rows) {
      sqlite3_reset(insert);
      sqlite3_bind_double(insert, 1, row.ts);
      bindText(2, row.device);
      bindText(3, row.client);
      bindText(4, row.domain);
      bindText(5, row.result);
      bindText(6, row.category);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  const auto expected = [&](const QueryLogRequest& request) {
    const auto top = [](const std::map<std::string, std::int64_t>& counts, std::size_t limit) {
      std::vector<QueryStats::Count> sorted;
      for (const auto& [key, count] : counts) sorted.push_back({key, count});
      std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
      if (sorted.size() > limit) sorted.resize(limit);
      return sorted;
    };
    std::map<std::string, std::int64_t> domainCounts, deviceCounts, resultCounts, categoryCounts;
    QueryStats stats;
    for (const auto& row : rows) {
      if (row.ts >= request.before.value_or(Moment::distantFuture()).unixSeconds()) continue;
      if (request.since && row.ts < request.since->unixSeconds()) continue;
      if (request.deviceID && row.device != request.deviceID->description()) continue;
      if (request.result && row.result != toStored(*request.result)) continue;
      if (request.domainContains && row.domain.find(*request.domainContains) == std::string::npos) continue;
      ++stats.total;
      ++domainCounts[row.domain];
      ++deviceCounts[row.device.value_or(row.client)];
      ++resultCounts[row.result];
      if (row.category) ++categoryCounts[*row.category];
    }
    if (request.totalOnly) return stats;
    stats.topDomains = top(domainCounts, static_cast<std::size_t>(std::min<std::int64_t>(request.limit, 50)));
    stats.byDevice = top(deviceCounts, 50);
    stats.byResult = top(resultCounts, 10);
    stats.byCategory = top(categoryCounts, 20);
    return stats;
  };

  const auto since = [&](double days) {
    QueryLogRequest r = request(200);
    r.since = now().adding(-days * 86400);
    return r;
  };
  const auto with = [](QueryLogRequest r, auto change) {
    change(r);
    return r;
  };
  const std::vector<std::pair<std::string, QueryLogRequest>> cases = {
      {"everything", request(1000)},
      {"last 30 days", since(30)},
      {"last 7 days", since(7)},
      {"last 24 hours", since(1)},
      {"last hour", since(1.0 / 24)},
      {"limit 5", with(since(30), [](auto& r) { r.limit = 5; })},
      {"a page back", with(since(30), [&](auto& r) { r.before = now().adding(-10 * 86400); })},
      {"one result", with(since(30), [](auto& r) { r.result = QueryResult::scheduled; })},
      {"one device",
       with(since(30), [](auto& r) { r.deviceID = UUID::parse(phone.description().substr(0, 30) + "100001"); })},
      {"names containing", with(since(30), [](auto& r) { r.domainContains = "mid1"; })},
      {"nothing matches", with(since(30), [](auto& r) { r.domainContains = "absent"; })},
      {"total only", with(since(7), [](auto& r) { r.totalOnly = true; })},
  };
  for (const auto& [name, r] : cases) {
    SCOPED_TRACE(name);
    const auto got = store->stats(r);
    const auto want = expected(r);
    EXPECT_GT(want.total + (name == "nothing matches"), 0);
    EXPECT_EQ(got.total, want.total);
    EXPECT_EQ(got.topDomains, want.topDomains);
    EXPECT_EQ(got.byDevice, want.byDevice);
    EXPECT_EQ(got.byResult, want.byResult);
    EXPECT_EQ(got.byCategory, want.byCategory);
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, QueryLogStatisticsTest,
                         ::testing::Values(std::pair{3000, 2000}, std::pair{40000, 60000}),
                         [](const auto& info) { return info.param.first == 3000 ? "household" : "mostlyDistinct"; });

// The counts kept beside the rows are what counting the rows gives, after writes, the row
// budget's trims, the age purge and another program's writes, whether the store was open or not;
// and statistics answered from them agree with the rows, the time bounds' leftovers taken away.
// (Statistics fold the changes that wait in memory into the file first.)
TEST_F(QueryLogStoreTest, KeptCountsFollowEveryChangeOfTheRows) {
  std::shared_ptr<QueryLogStore> store;
  const auto countsMatchTheRows = [&] {
    if (store) store->stats(request(1000));
    RawDatabase raw(path);
    std::vector<std::string> kept;
    for (const auto& [name, n] : raw.keptNames()) kept.push_back("0 " + name + " " + std::to_string(n));
    for (auto& row : raw.column("SELECT kind || ' ' || key || ' ' || n FROM query_log_counts ORDER BY kind, key")) {
      kept.push_back(std::move(row));
    }
    const auto counted = raw.column(
        "SELECT kind || ' ' || key || ' ' || n FROM ("
        "SELECT 0 AS kind, domain AS key, COUNT(*) AS n FROM query_log GROUP BY domain UNION ALL "
        "SELECT 1, COALESCE(device_id, client_ip), COUNT(*) FROM query_log GROUP BY 2 UNION ALL "
        "SELECT 2, result, COUNT(*) FROM query_log GROUP BY result UNION ALL "
        "SELECT 3, category, COUNT(*) FROM query_log WHERE category IS NOT NULL GROUP BY category) "
        "ORDER BY kind, key");
    EXPECT_FALSE(counted.empty());
    EXPECT_EQ(kept, counted);
  };
  const auto sqlTop = [&](const std::string& expression, const std::string& where, int limit) {
    std::vector<QueryStats::Count> top;
    RawDatabase raw(path);
    const std::string select = "SELECT " + expression + " AS k, COUNT(*) AS n FROM query_log WHERE " + where +
                               " AND k IS NOT NULL GROUP BY k ORDER BY n DESC, k LIMIT " + std::to_string(limit);
    const auto keys = raw.column(select, 0);
    const auto counts = raw.column(select, 1);
    for (std::size_t i = 0; i < keys.size(); ++i) top.push_back({keys[i], std::stol(counts[i])});
    return top;
  };
  const auto mixed = [&](int i) {
    auto e = entry(-(i % 45) * day - i, "n" + std::to_string(i % 37) + ".example",
                   i % 4 ? std::optional(i % 3 ? phone : laptop) : std::nullopt,
                   i % 5 ? QueryResult::blocked : QueryResult::scheduled, "10.0.0." + std::to_string(i % 6));
    if (i % 3) e.category = i % 2 ? BlockCategory::gambling : BlockCategory::adult;
    return e;
  };

  auto bounded = options();
  bounded.maxRows = 500;
  const auto logger = std::make_shared<RecordingLogger>();
  bounded.logger = logger;
  store = QueryLogStore::openDatabase(path, bounded);
  for (int i = 0; i < 450; ++i) store->append(mixed(i));
  store->flushNow();
  countsMatchTheRows();
  // Past the budget: the oldest rows go, and their counts with them.
  for (int i = 450; i < 700; ++i) store->append(mixed(i));
  store->flushNow();
  EXPECT_LT(store->rowCount(), 500);
  countsMatchTheRows();

  // Another program's rows while the store is closed, and the age purge at opening.
  store.reset();
  RawDatabase(path).exec("INSERT INTO query_log VALUES (" + std::to_string(now().adding(-60).unixSeconds()) +
                         ", NULL, '10.0.0.9', 'other.example', 'deviceBlocked', NULL, 'malware')");
  store = QueryLogStore::openDatabase(path, bounded);
  store->flushNow();
  EXPECT_EQ(RawDatabase(path).count("WHERE ts < " + std::to_string(now().adding(-retention).unixSeconds())), 0);
  countsMatchTheRows();

  // The statistics of everything, of a month and of a month up to a moment, against SQL over the
  // rows; two days on, the log holds rows outside each bound (fewer than a quarter of them).
  clock.advance(2 * day);
  const double monthAgo = now().adding(-30 * day).unixSeconds();
  const double threeDaysAgo = now().adding(-3 * day).unixSeconds();
  QueryLogRequest month = request(200);
  month.since = Moment::fromUnix(monthAgo);
  QueryLogRequest upTo = month;
  upTo.before = Moment::fromUnix(threeDaysAgo);
  for (const auto& [r, where] :
       {std::pair{request(5), std::string("1")}, std::pair{month, "ts >= " + std::to_string(monthAgo)},
        std::pair{upTo, "ts >= " + std::to_string(monthAgo) + " AND ts < " + std::to_string(threeDaysAgo)}}) {
    SCOPED_TRACE(where);
    const auto stats = store->stats(r);
    EXPECT_EQ(stats.total, RawDatabase(path).count("WHERE " + where));
    EXPECT_EQ(stats.topDomains, sqlTop("domain", where, static_cast<int>(std::min<std::int64_t>(r.limit, 50))));
    EXPECT_EQ(stats.byDevice, sqlTop("COALESCE(device_id, client_ip)", where, 50));
    EXPECT_EQ(stats.byResult, sqlTop("result", where, 10));
    EXPECT_EQ(stats.byCategory, sqlTop("category", where, 20));
  }

  // Another program's rows while the store is open are counted again before they are trusted, and
  // the log says so.
  EXPECT_FALSE(logger->contains("Counting the query log's statistics again: another program changed the log"));
  RawDatabase(path).exec("DELETE FROM query_log WHERE domain = 'n3.example'");
  const auto afterDelete = store->stats(request(50));
  EXPECT_EQ(afterDelete.total, RawDatabase(path).count());
  store->flushNow();
  countsMatchTheRows();
  EXPECT_EQ(store->stats(request(50)).topDomains, sqlTop("domain", "1", 50));
  EXPECT_TRUE(logger->contains("Counting the query log's statistics again: another program changed the log"));
}

// The largest names of the log's rows, by SQL over the rows.
std::vector<QueryStats::Count> topNamesOfRows(const std::string& file) {
  std::vector<QueryStats::Count> top;
  RawDatabase raw(file);
  const std::string select =
      "SELECT domain, COUNT(*) AS n FROM query_log GROUP BY domain ORDER BY n DESC, domain LIMIT 50";
  const auto names = raw.column(select, 0);
  const auto counts = raw.column(select, 1);
  for (std::size_t i = 0; i < names.size(); ++i) top.push_back({names[i], std::stol(counts[i])});
  return top;
}

// A daemon that kept the names' counts one row each may have counted a file: one from before the
// buckets is counted again into them at its open, and is left with that daemon's stamp at -1, so
// such a daemon counts it again too; once it has, and changed the rows, the next open counts
// again. A daemon that kept them so counts them with:
constexpr const char* countedANameARow =
    "DELETE FROM query_log_counts;"
    "INSERT INTO query_log_counts SELECT 0, domain, COUNT(*) FROM query_log GROUP BY domain;"
    "INSERT INTO query_log_counts SELECT 1, COALESCE(device_id, client_ip) AS d, COUNT(*) FROM query_log GROUP BY d;"
    "INSERT INTO query_log_counts SELECT 2, result, COUNT(*) FROM query_log GROUP BY result;"
    "INSERT INTO query_log_counts SELECT 3, category, COUNT(*) FROM query_log WHERE category IS NOT NULL "
    "GROUP BY category;"
    "INSERT OR REPLACE INTO query_log_counted VALUES (1, (SELECT MAX(rowid) FROM query_log));";

TEST_F(QueryLogStoreTest, CountsOfADaemonThatKeptANameARowAreCountedAgain) {
  // What such a daemon leaves: `change` made, then the file counted its way.
  const auto leftByAnOlderDaemon = [&](const std::string& change) {
    RawDatabase raw(path);
    raw.exec(change);
    raw.exec(countedANameARow);
  };
  {
    auto store = open();
    for (int i = 0; i < 40; ++i) store->append(entry(-600 + i, "n" + std::to_string(i % 7 + i / 20) + ".example"));
    store->flushNow();
  }
  // The file as the older layout left it: no buckets, and no stamp of theirs.
  leftByAnOlderDaemon("DROP TABLE query_log_name_counts; DROP TABLE query_log_counts_stamp;");
  {
    auto store = open();
    const auto stats = store->stats(request(50));
    EXPECT_EQ(stats.topDomains, topNamesOfRows(path));
    EXPECT_EQ(stats.total, 40);
    RawDatabase raw(path);
    EXPECT_EQ(raw.keptNames().size(), 8u);
    EXPECT_EQ(raw.column("SELECT COUNT(*) FROM query_log_counts WHERE kind = 0"), std::vector<std::string>{"0"});
    EXPECT_EQ(raw.column("SELECT last_rowid FROM query_log_counted"), std::vector<std::string>{"-1"});
  }
  // Such a daemon counts the file, trims its oldest rows and folds the trim. The highest row number
  // stays, and with it the buckets' own stamp.
  leftByAnOlderDaemon(std::string(countedANameARow) + "DELETE FROM query_log WHERE rowid <= 15;");
  auto store = open();
  const auto stats = store->stats(request(50));
  EXPECT_EQ(stats.topDomains, topNamesOfRows(path));
  EXPECT_EQ(stats.total, 25);
  EXPECT_EQ(RawDatabase(path).keptNames().size(), 7u);
}

// A bucket another program broke is never read past its end nor trusted, whether a statistics
// read or a fold finds it: the statistics read the rows, and the counts are counted again.
TEST_F(QueryLogStoreTest, ABrokenBucketOfNamesIsCountedAgain) {
  for (const bool folding : {false, true}) {
    SCOPED_TRACE(folding ? "found by a fold" : "found by a read");
    const std::string file = folder.file(folding ? "fold.sqlite" : "read.sqlite");
    {
      auto store = QueryLogStore::openDatabase(file, options());
      for (int i = 0; i < 300; ++i) store->append(entry(-600 + i, "n" + std::to_string(i % 90) + ".example"));
      store->stats(request(1));
    }
    // Every record cut short by a byte, the stamps left as they were.
    RawDatabase(file).exec("UPDATE query_log_name_counts SET names = substr(names, 1, length(names) - 1)");
    auto logged = options();
    const auto logger = std::make_shared<RecordingLogger>();
    logged.logger = logger;
    auto store = QueryLogStore::openDatabase(file, logged);
    if (folding) {
      for (int i = 0; i < 90; i += 2) store->append(entry(i, "n" + std::to_string(i) + ".example"));
      store->flushNow();
    }
    const auto want = topNamesOfRows(file);
    EXPECT_EQ(store->stats(request(50)).topDomains, want);
    // Counted again once the first read was answered, and read from the counts.
    EXPECT_EQ(store->stats(request(50)).topDomains, want);
    EXPECT_EQ(RawDatabase(file).keptNames().size(), 90u);
    // Said once, with why, and the count that followed.
    const auto lines = logger->lines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(logger->messages());
    EXPECT_EQ(lines[0].level, LogLevel::error);
    EXPECT_EQ(lines[0].message, folding
                                    ? "Counting the query log's statistics again: Query log error: a bucket of the "
                                      "names' counts is broken"
                                    : "Counting the query log's statistics again: a bucket of its counts is broken");
    EXPECT_EQ(lines[1].level, LogLevel::info);
    EXPECT_EQ(
        lines[1].message.rfind(
            "Counted the query log's statistics again: " + std::to_string(RawDatabase(file).count()) + " rows in ", 0),
        0u)
        << lines[1].message;
  }
}

// Between folds the file's counts lag its rows and say so: a daemon that stopped without its last
// fold (a power cut) leaves a file whose counts are counted again at the next open, never trusted
// as they stand; a store closed in order folds them in.
TEST_F(QueryLogStoreTest, CountsThatLagTheRowsAreCountedAgainAtTheNextOpen) {
  const auto stamp = [&](const std::string& file) { return RawDatabase(file).stamp(); };
  auto store = QueryLogStore::openDatabase(path, options());
  for (int i = 0; i < 30; ++i) store->append(entry(i, "early" + std::to_string(i % 4) + ".example"));
  store->stats(request(1000));
  for (int i = 30; i < 50; ++i) store->append(entry(i, "late" + std::to_string(i % 3) + ".example"));
  store->flushNow();
  EXPECT_EQ(stamp(path), std::vector<std::string>{"-1"});
  // What a stop without a fold leaves: the file and its write-ahead file as they are now.
  const std::string copy = path + "-stopped";
  fs::copy_file(path, copy);
  fs::copy_file(path + "-wal", copy + "-wal");
  {
    auto reopened = QueryLogStore::openDatabase(copy, options());
    const auto stats = reopened->stats(request(1000));
    EXPECT_EQ(stats.total, 50);
    EXPECT_EQ(stats.topDomains.front(), (QueryStats::Count{"early0.example", 8}));
    EXPECT_EQ(RawDatabase(copy).count("WHERE domain LIKE 'late%'"), 20);
    EXPECT_EQ(RawDatabase(copy).keptNames()["late0.example"], 7);
  }
  store.reset();
  EXPECT_NE(stamp(path), std::vector<std::string>{"-1"});
  EXPECT_EQ(RawDatabase(path).keptNames()["late1.example"], 7);
}

// A flood's counts wait to be folded in with many more, and are folded in once it ends (here at
// once: the flood's batch left nothing pending), so they do not hold their memory while the
// household goes on. A household's own batches wait.
TEST_F(QueryLogStoreTest, AFloodsCountsAreFoldedInOnceItEnds) {
  const auto stamp = [&] { return RawDatabase(path).stamp(); };
  auto watched = options();
  watched.floodFoldDelay = std::chrono::milliseconds(200);
  auto store = QueryLogStore::openDatabase(path, watched);
  store->append(entry(-1, "start.example"));
  store->stats(request(1000));
  for (int i = 0; i < 2000; ++i) store->append(entry(i * 0.0001, "many" + std::to_string(i) + ".example"));
  store->flushNow();
  EXPECT_EQ(stamp(), std::vector<std::string>{"-1"}) << "not a flood's batch";
  for (int i = 0; i < 5000; ++i) store->append(entry(1 + i * 0.0001, "flood" + std::to_string(i) + ".example"));
  store->flushNow();
  EXPECT_EQ(stamp(), std::vector<std::string>{"7001"});
  const auto names = RawDatabase(path).keptNames();
  EXPECT_EQ(names.size(), 7001u);
  EXPECT_TRUE(std::all_of(names.begin(), names.end(), [](const auto& name) { return name.second == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 10; ++i) store->append(entry(3 + i, "home" + std::to_string(i % 3) + ".example"));
  store->flushNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(stamp(), std::vector<std::string>{"-1"});
}

// A background writer's fold hands the core back between its parts, as its batches do between
// their chunks: a fold of a flood's names rewrites thousands of buckets in one go.
TEST_F(QueryLogStoreTest, ABackgroundWritersFoldPausesBetweenPartsOfItsBuckets) {
  std::vector<std::string> names;
  std::set<std::uint32_t> buckets;
  for (int i = 0; i < 5000; ++i) {
    names.push_back("flood" + std::to_string(i) + ".example");
    buckets.insert(querylog::bucketOf(names.back()));
  }
  for (const bool background : {true, false}) {
    SCOPED_TRACE(background ? "background" : "foreground");
    path = folder.file(background ? "background.sqlite" : "foreground.sqlite");
    std::atomic<int> pauses{0};
    auto watched = options();
    watched.background = background;
    watched.backgroundChunk = 1000000;  // a batch of the test's size is written without a pause
    watched.pause = [&pauses] { ++pauses; };
    auto store = QueryLogStore::openDatabase(path, watched);
    store->append(entry(-1, "start.example"));
    store->stats(request(1000));
    for (const auto& name : names) store->append(entry(0, name));
    store->flushNow();
    ASSERT_EQ(RawDatabase(path).stamp(), std::vector<std::string>{"5001"}) << "the flood's fold";
    const auto between = static_cast<int>((buckets.size() - 1) / querylog::CountChanges::bucketsBetweenPauses);
    EXPECT_EQ(pauses.load(), background ? between : 0);
  }
}

// A household's changes to the counts wait while its lookups go on, and are folded in once it
// has been quiet for a while, so a lull does not hold their memory.
TEST_F(QueryLogStoreTest, AHouseholdsCountsAreFoldedInOnceItGoesQuiet) {
  const auto stamp = [&] { return RawDatabase(path).stamp(); };
  auto watched = options();
  watched.quietFoldDelay = std::chrono::seconds(1);
  auto store = QueryLogStore::openDatabase(path, watched);
  store->append(entry(-1, "start.example"));
  store->stats(request(1000));
  // A batch every 100 ms: never quiet for long enough.
  for (int batch = 0; batch < 8; ++batch) {
    for (int i = 0; i < 3; ++i) store->append(entry(batch + i * 0.1, "home" + std::to_string(i) + ".example"));
    store->flushNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(stamp(), std::vector<std::string>{"-1"}) << "folded while lookups went on";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stamp() != std::vector<std::string>{"25"} && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(stamp(), std::vector<std::string>{"25"});
  EXPECT_EQ(RawDatabase(path).keptNames(),
            (std::map<std::string, long>{
                {"home0.example", 8}, {"home1.example", 8}, {"home2.example", 8}, {"start.example", 1}}));
}

// The intake reports its drops once a minute (QueryLogIntakeTests.cpp); those not yet reported
// when the store is released are reported then, not lost.
TEST_F(QueryLogStoreTest, DropsNotYetReportedAreReportedWhenTheStoreIsReleased) {
  auto logger = std::make_shared<RecordingLogger>();
  auto reporting = options();
  reporting.maxPending = 3;
  reporting.logger = logger;
  reporting.dropReportInterval = std::chrono::hours(1);
  auto store = QueryLogStore::openDatabase(path, reporting);
  for (int i = 0; i < 5; ++i) store->append(entry(i, "e" + std::to_string(i)));
  EXPECT_EQ(store->droppedEntries(), 2u);
  store.reset();
  EXPECT_EQ(logger->messages(), std::vector<std::string>{"Query log dropped 2 entries in the last minute"});
  EXPECT_EQ(RawDatabase(path).column("SELECT domain FROM query_log ORDER BY ts"),
            (std::vector<std::string>{"e2", "e3", "e4"}));
}

}  // namespace
}  // namespace hearthwall
