// The query log's opening and lifetime: the file's schema, the connection, the start-up work
// (counting the rows, the first purge and bound, the one-time move to incremental vacuum) and the
// store's errors. The writer, the bounds and the reads are in QueryLogWriter.cpp,
// QueryLogBounds.cpp and QueryLogReads.cpp.
#include "HearthwallDNS/QueryLogStore.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string_view>
#include <thread>

#include "HearthwallDNS/QueryLogCounts.h"
#include "HearthwallDNS/QueryLogTrimPolicy.h"
#include "platform/SQLite.h"

namespace hearthwall {
using namespace querylog;
using namespace sqlite;
namespace {

using StoreError = QueryLogStore::StoreError;

constexpr const char* schemaScript =
    // Before the table exists, so a new file starts out able to give freed pages back. (An older
    // file is converted once there is room for the copy a VACUUM makes.)
    "PRAGMA auto_vacuum = INCREMENTAL;\n"
    "PRAGMA journal_mode = WAL;\n"
    // The write-ahead file keeps at most this much once a checkpoint has emptied it. (The store
    // also checkpoints after every batch, so what waits there is one batch at most: frames that
    // could not be copied into a file on a full disk would hold the disk full.)
    "PRAGMA journal_size_limit = 1048576;\n"
    // With the write-ahead log, NORMAL syncs at checkpoints rather than at every batch: a crash
    // can lose the last batches of log lines, never the file.
    "PRAGMA synchronous = NORMAL;\n"
    "CREATE TABLE IF NOT EXISTS query_log (\n"
    "    ts REAL NOT NULL, device_id TEXT, client_ip TEXT NOT NULL, domain TEXT NOT NULL,\n"
    "    result TEXT NOT NULL, rule_id TEXT);\n"
    "CREATE INDEX IF NOT EXISTS query_log_ts ON query_log (ts);\n"
    "CREATE INDEX IF NOT EXISTS query_log_device_ts ON query_log (device_id, ts);";

bool hasColumn(sqlite3* db, std::string_view name) {
  Statement info(db, "PRAGMA table_info(query_log)");
  while (info.step()) {
    if (info.text(1) == name) return true;
  }
  return false;
}

bool oneInFiveHundred() {
  std::random_device source;
  return std::uniform_int_distribution<int>(0, 499)(source) == 0;
}

}  // namespace

StoreError QueryLogStore::openError(std::string_view message) {
  return StoreError(StoreErrorKind::open, "Couldn't open the query log: " + std::string(message));
}

StoreError QueryLogStore::sqlError(std::string_view message) {
  return StoreError(StoreErrorKind::sql, "Query log error: " + std::string(message));
}

void QueryLogStore::ConnectionCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::shared_ptr<QueryLogStore> QueryLogStore::openDatabase(const std::string& path, double retention,
                                                           double flushDelay) {
  Options options;
  options.retention = retention;
  options.flushDelay = flushDelay;
  return openDatabase(path, std::move(options));
}

std::shared_ptr<QueryLogStore> QueryLogStore::openDatabase(const std::string& path, Options options) {
  std::shared_ptr<QueryLogStore> store(new QueryLogStore(std::move(options)));
  store->path_ = path;
  try {
    store->open();
  } catch (const StoreError&) {
    // A full disk is a state that passes: the store starts paused and opens the file later.
    const auto room = store->space();
    if (!store->pausedForSpace() && !(room && QueryLogTrimPolicy::isShort(*room))) throw;
    store->close();
    store->pausedForSpace_ = true;
  }
  QueryLogStore* raw = store.get();
  store->queue_.async([raw] { raw->startUp(); });
  store->intake_.asyncAfter(store->options_.dropReportInterval, [raw] { raw->reportDrops(); });
  return store;
}

QueryLogStore::QueryLogStore(Options options)
    : options_(std::move(options)),
      queue_("com.velm.Hearthwall.querylog",
             options_.background ? SerialQueue::Priority::low : SerialQueue::Priority::normal),
      intake_("querylog-intake") {
  if (!options_.clock) options_.clock = &systemClock();
  if (!options_.purgeAfterFlush) options_.purgeAfterFlush = oneInFiveHundred;
  if (!options_.pause) options_.pause = [] { std::this_thread::sleep_for(backgroundPause); };
  options_.maxPending = std::max<std::size_t>(options_.maxPending, 1);
  options_.backgroundChunk = std::max<std::size_t>(options_.backgroundChunk, 1);
}

QueryLogStore::~QueryLogStore() {
  if (db_) flushNow();
  // What was lost since the last report (within its interval) is not left out of the log.
  logDrops();
}

void QueryLogStore::open() {
  sqlite3* raw = nullptr;
  // Without the connection's own mutex: only the store's queue uses it, one task at a time, and a
  // mutex taken at every bind and column read was a tenth of a statistics pass.
  const int result = sqlite3_open_v2(path_.c_str(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result != SQLITE_OK || !raw) {
    const std::string message = raw ? sqlite::message(raw) : "unknown error";
    if (failedForSpace(raw, result)) pausedForSpace_ = true;
    sqlite3_close_v2(raw);
    throw openError(message);
  }
  db_.reset(raw);
  try {
    execute(db_.get(), schemaScript);
    if (!hasColumn(db_.get(), "category")) execute(db_.get(), "ALTER TABLE query_log ADD COLUMN category TEXT");
    execute(db_.get(), countsSchema);
  } catch (const sqlite::Error& error) {
    if (failedForSpace(db_.get(), sqlite3_extended_errcode(db_.get()))) pausedForSpace_ = true;
    throw sqlError(error.message());
  }
}

void QueryLogStore::close() {
  countsValid_ = false;
  insert_.reset();
  db_.reset();
}

bool QueryLogStore::ensureOpen() {
  if (!db_) {
    const auto room = space();
    if (room && QueryLogTrimPolicy::isShort(*room)) return false;
    try {
      open();
    } catch (const StoreError&) {
      close();
      return false;
    }
    if (rowsCounted_) checkCounts();
  }
  if (!rowsCounted_) {
    try {
      Statement count(db_.get(), "SELECT COUNT(*) FROM query_log");
      rows_ = count.step() ? count.integer(0) : 0;
      rowsCounted_ = true;
    } catch (const sqlite::Error&) {
      return false;
    }
    checkCounts();
  }
  return true;
}

void QueryLogStore::startUp() {
  // Only a store that could not open for lack of space comes here without a connection.
  if (!ensureOpen()) {
    noteSpace();
    pauseForSpace();
    return;
  }
  purgeExpired();
  // A disk found full at start shows in the status before the first write; one that opened after
  // all is not paused.
  const bool room = enforceBounds(0);
  noteSpace();
  if (room) {
    pausedForSpace_ = false;
  } else {
    pauseForSpace();
  }
  // An older file keeps freed pages to itself until it is rebuilt once in incremental mode; the
  // rebuild copies the whole file, so it waits for room for that copy.
  try {
    if (pragmaInteger(db_.get(), "auto_vacuum") != 2) {
      const auto room = space();
      if (QueryLogTrimPolicy::roomToRebuild(usedBytes(), room)) {
        execute(db_.get(), "PRAGMA auto_vacuum = INCREMENTAL");
        execute(db_.get(), "VACUUM");
        execute(db_.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
      }
    }
  } catch (const sqlite::Error&) {
    // Tried again at the next start.
  }
}

std::int64_t QueryLogStore::rowCount() {
  return queue_.sync([this] {
    flush();
    return rows_;
  });
}

}  // namespace hearthwall
