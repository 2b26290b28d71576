// The query log at its size bound: the app's statistics (over everything, and the Activity view's
// last 30 days, 7 days and day), the tray's count of today's rows, and one page, on a log of
// QueryLogStore::defaultMaxRows rows spread over 30 days. Two mixes of names: a household's (a few
// thousand names, one chatty tracker among them), and the worst case, every row a name of its own.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "HearthwallDNS/QueryLogStore.h"

namespace hearthwall {
namespace {

namespace fs = std::filesystem;

constexpr double thirtyDays = 30 * 86400.0;

// "<prefix><number>.ads-network.example.com", built by appending: GCC 12 warns, wrongly, of
// overlapping copies in a chain of + that starts at a literal (-Wrestrict), and a build with
// warnings as errors stops there.
std::string adsName(std::string prefix, std::int64_t number) {
  prefix += std::to_string(number);
  prefix += ".ads-network.example.com";
  return prefix;
}

// Fills the file at `path` (already made by the store) with `rows` rows ending now.
void fill(const std::string& path, std::int64_t rows, bool everyNameDistinct) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO query_log VALUES (?, ?, ?, ?, ?, NULL, ?)", -1, &insert, nullptr);
  std::mt19937 random(7);
  // Popular names are asked far more often than the rest.
  std::geometric_distribution<int> nameRank(0.002);
  const double now = Moment::now().unixSeconds();
  const char* categories[] = {"ads", "tracking", "malware", "adult", nullptr};
  for (std::int64_t i = 0; i < rows; ++i) {
    const double ts = now - thirtyDays + thirtyDays * static_cast<double>(i) / static_cast<double>(rows);
    const int device = static_cast<int>(random() % 40);
    std::string domain;
    if (everyNameDistinct) {
      domain = "n";
      domain += std::to_string(i);
      domain += ".random-subdomain.example.net";
    } else if (i % 3 == 0) {
      domain = "telemetry.tv-maker.example.com";  // the chatty tracker
    } else {
      domain = "host" + std::to_string(nameRank(random) % 5000) + ".ads-network.example.com";
    }
    char deviceID[40];
    std::snprintf(deviceID, sizeof deviceID, "%08X-AAAA-4BBB-8CCC-%012d", device, device);
    sqlite3_reset(insert);
    sqlite3_bind_double(insert, 1, ts);
    if (device < 36) {
      sqlite3_bind_text(insert, 2, deviceID, -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(insert, 2);
    }
    const std::string client = "192.168.1." + std::to_string(20 + device);
    sqlite3_bind_text(insert, 3, client.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, domain.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, i % 10 == 0 ? "scheduled" : "blocked", -1, SQLITE_STATIC);
    if (const char* category = categories[i % 5]) {
      sqlite3_bind_text(insert, 6, category, -1, SQLITE_STATIC);
    } else {
      sqlite3_bind_null(insert, 6);
    }
    sqlite3_step(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

std::string pathAtTheBound(bool everyNameDistinct) {
  const auto folder = fs::temp_directory_path() / ("hearthwall-querylog-bench-" + std::to_string(::getpid()));
  return (folder / (everyNameDistinct ? "distinct.sqlite" : "household.sqlite")).string();
}

// One log at the bound per mix, made on first use and kept for the process.
std::shared_ptr<QueryLogStore> logAtTheBound(bool everyNameDistinct) {
  static std::shared_ptr<QueryLogStore> logs[2];
  auto& log = logs[everyNameDistinct ? 1 : 0];
  if (log) return log;
  const auto path = pathAtTheBound(everyNameDistinct);
  fs::create_directories(fs::path(path).parent_path());
  QueryLogStore::openDatabase(path, QueryLogStore::Options{}).reset();
  fill(path, QueryLogStore::defaultMaxRows, everyNameDistinct);
  log = QueryLogStore::openDatabase(path, QueryLogStore::Options{});
  // Reads the file once, as a log in use would be in the page cache.
  log->stats(QueryLogRequest{});
  return log;
}

// The process's processor time: what a call costs on a core of its own, whatever else the machine
// runs meanwhile (the store's queue does the work on a thread of its own).
double processorSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

template <class Call>
void measure(benchmark::State& state, QueryLogStore& log, Call call) {
  double processor = 0;
  for (auto _ : state) {
    const double before = processorSeconds();
    benchmark::DoNotOptimize(call());
    processor += processorSeconds() - before;
  }
  state.counters["cpu_ms"] = benchmark::Counter(processor * 1000, benchmark::Counter::kAvgIterations);
  state.counters["rows"] = static_cast<double>(log.rowCount());
}

void BM_StatisticsOfEverything(benchmark::State& state) {
  const auto log = logAtTheBound(state.range(0) != 0);
  measure(state, *log, [&] { return log->stats(QueryLogRequest{}); });
}
BENCHMARK(BM_StatisticsOfEverything)->Arg(0)->Arg(1)->ArgName("distinct")->Unit(benchmark::kMillisecond)->UseRealTime();

// The activity screen's ranges as it asks for them: since a moment, a page of 200.
void statisticsSince(benchmark::State& state, double seconds) {
  const auto log = logAtTheBound(state.range(0) != 0);
  QueryLogRequest request;
  request.since = Moment::now().adding(-seconds);
  request.limit = 200;
  measure(state, *log, [&] { return log->stats(request); });
}

void BM_StatisticsOfTheLast30Days(benchmark::State& state) { statisticsSince(state, thirtyDays); }
BENCHMARK(BM_StatisticsOfTheLast30Days)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("distinct")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StatisticsOfTheLast7Days(benchmark::State& state) { statisticsSince(state, 7 * 86400.0); }
BENCHMARK(BM_StatisticsOfTheLast7Days)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("distinct")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StatisticsOfTheLastDay(benchmark::State& state) { statisticsSince(state, 86400.0); }
BENCHMARK(BM_StatisticsOfTheLastDay)->Arg(0)->Arg(1)->ArgName("distinct")->Unit(benchmark::kMillisecond)->UseRealTime();

// The first "Last 30 days" after the daemon starts: the log opened anew (its start-up work done
// first, as the daemon's start does before the app can ask), then one request. What the operating
// system caches of the file stays, as it does across a restart of the daemon.
void BM_FirstStatisticsOfTheLast30DaysAfterOpening(benchmark::State& state) {
  const bool everyNameDistinct = state.range(0) != 0;
  logAtTheBound(everyNameDistinct);
  const auto path = pathAtTheBound(everyNameDistinct);
  double processor = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto log = QueryLogStore::openDatabase(path, QueryLogStore::Options{});
    rows = log->rowCount();
    QueryLogRequest request;
    request.since = Moment::now().adding(-thirtyDays);
    request.limit = 200;
    state.ResumeTiming();
    const double before = processorSeconds();
    benchmark::DoNotOptimize(log->stats(request));
    processor += processorSeconds() - before;
  }
  state.counters["cpu_ms"] = benchmark::Counter(processor * 1000, benchmark::Counter::kAvgIterations);
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FirstStatisticsOfTheLast30DaysAfterOpening)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("distinct")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// "Last 30 days" asked again while the household goes on, as the Activity screen does: a second of
// a family's lookups (20 rows, every name new) written and folded in before each request, on a log
// of its own at the bound with every name distinct. The request's time is its fold and its reads.
void BM_StatisticsOfTheLast30DaysBetweenBatches(benchmark::State& state) {
  const auto folder = fs::temp_directory_path() / ("hearthwall-querylog-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const auto path = (folder / "between.sqlite").string();
  QueryLogStore::Options options;
  options.flushDelay = 3600;
  options.purgeAfterFlush = [] { return false; };
  QueryLogStore::openDatabase(path, options).reset();
  // Below the bound by a batch per iteration, so no trim comes between.
  fill(path, QueryLogStore::defaultMaxRows - 20000, true);
  auto log = QueryLogStore::openDatabase(path, options);
  QueryLogRequest request;
  request.since = Moment::now().adding(-thirtyDays);
  request.limit = 200;
  log->stats(request);
  const UUID device = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  std::int64_t serial = 0;
  double processor = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 20; ++i, ++serial) {
      log->append(QueryLogEntry{Moment::now(), device, "192.168.1.20", adsName("between", serial), QueryResult::blocked,
                                std::nullopt, BlockCategory::adult});
    }
    log->flushNow();
    state.ResumeTiming();
    const double before = processorSeconds();
    benchmark::DoNotOptimize(log->stats(request));
    processor += processorSeconds() - before;
  }
  state.counters["cpu_ms"] = benchmark::Counter(processor * 1000, benchmark::Counter::kAvgIterations);
  state.counters["rows"] = static_cast<double>(log->rowCount());
}
BENCHMARK(BM_StatisticsOfTheLast30DaysBetweenBatches)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrayCountOfToday(benchmark::State& state) {
  const auto log = logAtTheBound(false);
  QueryLogRequest request;
  request.since = Moment::now().adding(-86400);
  request.limit = 1;
  request.totalOnly = true;
  measure(state, *log, [&] { return log->stats(request); });
}
BENCHMARK(BM_TrayCountOfToday)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NewestPage(benchmark::State& state) {
  const auto log = logAtTheBound(false);
  QueryLogRequest request;
  request.limit = 200;
  measure(state, *log, [&] { return log->page(request); });
}
BENCHMARK(BM_NewestPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The writer's cost per row: a second's batch of a blocked-name flood (20,000 entries from two
// answering threads), handed in and written in one transaction, on a log well below its bound.
void BM_WriteASecondOfAFlood(benchmark::State& state) {
  const auto folder = fs::temp_directory_path() / ("hearthwall-querylog-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const auto path = (folder / "writes.sqlite").string();
  fs::remove(path);
  QueryLogStore::Options options;
  options.flushDelay = 3600;
  options.purgeAfterFlush = [] { return false; };
  auto log = QueryLogStore::openDatabase(path, options);
  constexpr int batch = 20000;
  const UUID device = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  std::int64_t serial = 0;
  double processor = 0;
  for (auto _ : state) {
    const double before = processorSeconds();
    const auto handIn = [&](std::int64_t first) {
      for (int i = 0; i < batch / 2; ++i) {
        log->append(QueryLogEntry{Moment::now(), device, "192.168.1.20",
                                  "flood-" + std::to_string(first + i) + ".ads-network.example.com",
                                  QueryResult::blocked, std::nullopt, BlockCategory::adult});
      }
    };
    std::thread other(handIn, serial);
    handIn(serial + batch / 2);
    other.join();
    serial += batch;
    log->flushNow();
    processor += processorSeconds() - before;
    if (serial >= 200000) {
      state.PauseTiming();
      log.reset();
      fs::remove(path);
      log = QueryLogStore::openDatabase(path, options);
      serial = 0;
      state.ResumeTiming();
    }
  }
  state.counters["cpu_us_per_row"] = benchmark::Counter(processor * 1e6 / batch, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WriteASecondOfAFlood)->Unit(benchmark::kMillisecond)->UseRealTime();

// The writer's cost per row at a family's pace: a second's batch of 200 (or 2,000) blocked
// lookups, written in one transaction, every name new (arg 1) or drawn from a household's few
// hundred (arg 0), on a log of 100,000 rows; with "bound" 1 that log is at its row budget, so
// that every row written costs one trimmed as well (the budget's tenth at a time). What a batch
// costs whatever its size (the transaction, the counts' statements, the checkpoint, the looks at
// the bounds and the free room) weighs here as it does in the daemon: per row, and per batch
// whole; a batch of one row is little but that cost.
void BM_WriteASecondOfAFamily(benchmark::State& state) {
  const auto folder = fs::temp_directory_path() / ("hearthwall-querylog-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const auto path = (folder / "family.sqlite").string();
  fs::remove(path);
  QueryLogStore::Options options;
  options.flushDelay = 3600;
  options.purgeAfterFlush = [] { return false; };
  if (state.range(2) != 0) options.maxRows = 100000;
  auto log = QueryLogStore::openDatabase(path, options);
  const UUID device = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  const bool everyNameNew = state.range(0) != 0;
  const auto batch = static_cast<int>(state.range(1));
  std::int64_t serial = 0;
  const auto handIn = [&](int count) {
    for (int i = 0; i < count; ++i, ++serial) {
      const auto name = everyNameNew ? serial : serial * 7919 % 300;
      log->append(QueryLogEntry{Moment::now(), device, "192.168.1.20", adsName("n", name), QueryResult::blocked,
                                std::nullopt, BlockCategory::adult});
    }
    log->flushNow();
  };
  // Filled in batches of 2,000, whatever the size measured.
  while (serial < 100000) handIn(2000);
  double processor = 0;
  for (auto _ : state) {
    const double before = processorSeconds();
    handIn(batch);
    processor += processorSeconds() - before;
  }
  state.counters["cpu_us_per_row"] = benchmark::Counter(processor * 1e6 / batch, benchmark::Counter::kAvgIterations);
  state.counters["cpu_us_per_batch"] = benchmark::Counter(processor * 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WriteASecondOfAFamily)
    ->Args({0, 1, 0})
    ->Args({0, 200, 0})
    ->Args({1, 200, 0})
    ->Args({1, 2000, 0})
    ->Args({0, 2000, 1})
    ->Args({1, 2000, 1})
    ->ArgNames({"new", "rows", "bound"})
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A log made anew in the benchmark's folder as `file` and filled to its row budget with every
// name distinct (as a device asking for random names leaves it), then opened with its counts
// checked. Its batches are written when the benchmark flushes them, and nothing is purged for age.
std::shared_ptr<QueryLogStore> freshLogAfterAFlood(const char* file) {
  const auto folder = fs::temp_directory_path() / ("hearthwall-querylog-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const auto path = (folder / file).string();
  fs::remove(path);
  QueryLogStore::openDatabase(path, QueryLogStore::Options{}).reset();
  fill(path, QueryLogStore::defaultMaxRows, true);
  QueryLogStore::Options options;
  options.flushDelay = 3600;
  options.purgeAfterFlush = [] { return false; };
  auto log = QueryLogStore::openDatabase(path, options);
  log->stats(QueryLogRequest{});
  return log;
}

// A family's pace after a flood: the log at its row budget with every name distinct (as a device
// asking for random names leaves it), then a household's blocked names in a second's batches of
// 2,000 (arg 2000) or 200, enough of them that the oldest tenth is trimmed two or three times. Per
// row written, the trims included: at the bound each row written costs one trimmed as well, and
// those are rows of names of their own. The processor time of the batches that trimmed and of the
// others is shown apart.
void BM_AFamilyAfterAFlood(benchmark::State& state) {
  const UUID device = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  const auto batch = static_cast<int>(state.range(0));
  const int batches = static_cast<int>(2 * QueryLogStore::defaultMaxRows / 10 / batch + 10);
  double processor = 0;
  double trimming = 0;
  double others = 0;
  std::int64_t serial = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto log = freshLogAfterAFlood("after-flood.sqlite");
    state.ResumeTiming();
    const double before = processorSeconds();
    for (int b = 0; b < batches; ++b) {
      const auto rowsBefore = log->rowCount();
      for (int i = 0; i < batch; ++i, ++serial) {
        log->append(QueryLogEntry{Moment::now(), device, "192.168.1.20", adsName("n", serial * 7919 % 300),
                                  QueryResult::blocked, std::nullopt, BlockCategory::adult});
      }
      const double written = processorSeconds();
      log->flushNow();
      const double spent = processorSeconds() - written;
      (log->rowCount() < rowsBefore ? trimming : others) += spent;
    }
    processor += processorSeconds() - before;
  }
  state.counters["cpu_us_per_row"] = benchmark::Counter(processor * 1e6 / (static_cast<double>(batch) * batches),
                                                        benchmark::Counter::kAvgIterations);
  state.counters["trimming_batches_s"] = trimming;
  state.counters["other_batches_s"] = others;
}
BENCHMARK(BM_AFamilyAfterAFlood)->Arg(2000)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A flood of random names at the row budget, as the peer benchmark's paced runs meet the log
// after its floods: the log full of distinct names, then a second's batch of 10,000 new names at a
// time (a device paced at 10,000 blocked lookups a second), every name falling at a random place
// in the counts' key order (the other floods' names mostly follow the order they are written in),
// 400,000 rows in all: seven trims, each of the oldest tenth of the budget and the batch that went
// past it. Per row written, the trims and the folds of their names included. Each batch is handed in
// whole with nothing after it, so the writer takes each for a flood's last and folds after it: a
// fold of 10,000 names, which rewrites nearly every bucket of the names' counts. At a steady pace
// more lookups wait after each batch, and the daemon folds at its trims, some 60,000 names at a
// time, for about as much a fold.
void BM_RandomNamesAtTheBound(benchmark::State& state) {
  const UUID device = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  constexpr int batch = 10000;
  const auto batches = static_cast<int>(8 * QueryLogStore::defaultMaxRows / 10 / batch);
  std::mt19937_64 random(11);
  double processor = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto log = freshLogAfterAFlood("random.sqlite");
    state.ResumeTiming();
    const double before = processorSeconds();
    for (int b = 0; b < batches; ++b) {
      for (int i = 0; i < batch; ++i) {
        log->append(QueryLogEntry{Moment::now(), device, "192.168.1.20",
                                  adsName("r", static_cast<std::int64_t>(random() % 100000000000ULL)),
                                  QueryResult::blocked, std::nullopt, BlockCategory::adult});
      }
      log->flushNow();
    }
    processor += processorSeconds() - before;
  }
  state.counters["cpu_us_per_row"] = benchmark::Counter(processor * 1e6 / (static_cast<double>(batch) * batches),
                                                        benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RandomNamesAtTheBound)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A flood of blocked names as the daemon's log meets it: two answering threads hand in 20,000
// entries a second between them, paced by the millisecond, for 30 s, into a low-priority store
// with the daemon's limits; the log starts empty and passes its row budget at 25 s, so the writer
// trims as well. Counts the entries the store dropped.
void BM_PacedFloodOf20000PerSecond(benchmark::State& state) {
  const auto folder = fs::temp_directory_path() / ("hearthwall-querylog-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const auto path = (folder / "flood.sqlite").string();
  for (auto _ : state) {
    fs::remove(path);
    QueryLogStore::Options options;
    options.background = std::getenv("FOREGROUND") == nullptr;
    auto log = QueryLogStore::openDatabase(path, options);
    const UUID device = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    constexpr int seconds = 30;
    constexpr int perThreadPerMillisecond = 10;
    const auto start = std::chrono::steady_clock::now();
    const auto handIn = [&](int thread) {
      for (int ms = 0; ms < seconds * 1000; ++ms) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        for (int i = 0; i < perThreadPerMillisecond; ++i) {
          log->append(
              QueryLogEntry{Moment::now(), device, "192.168.1.20",
                            adsName(std::string(1, 't').append(std::to_string(thread)).append(1, '-'), ms * 100 + i),
                            QueryResult::blocked, std::nullopt, BlockCategory::adult});
        }
      }
    };
    std::thread other(handIn, 1);
    handIn(0);
    other.join();
    log->flushNow();
    state.counters["dropped"] = static_cast<double>(log->droppedEntries());
    state.counters["rows"] = static_cast<double>(log->rowCount());
  }
}
BENCHMARK(BM_PacedFloodOf20000PerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace hearthwall

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(
      std::filesystem::temp_directory_path() / ("hearthwall-querylog-bench-" + std::to_string(::getpid())), ignored);
  return 0;
}
