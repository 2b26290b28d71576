// The query log's file: see QueryLogDatabase.h.
#include "HearthwallDNS/QueryLogDatabase.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <utility>

#include "HearthwallDNS/QueryLogCounts.h"
#include "HearthwallDNS/QueryLogError.h"
#include "HearthwallDNS/QueryLogTrimPolicy.h"
#include "platform/SQLite.h"

namespace hearthwall {
using namespace querylog;
using namespace sqlite;
namespace {

constexpr const char* schemaScript =
    // Before the table exists, so a new file starts out able to give freed pages back. (An older
    // file is converted once there is room for the copy a VACUUM makes.)
    "PRAGMA auto_vacuum = INCREMENTAL;\n"
    "PRAGMA journal_mode = WAL;\n"
    // The write-ahead file keeps at most this much once a checkpoint has emptied it. (The writer
    // checkpoints once it holds a little of the log's byte budget, and after every batch on a disk
    // near its margin: frames that could not be copied into a file on a full disk would hold the
    // disk full.)
    "PRAGMA journal_size_limit = 4194304;\n"
    // With the write-ahead log, NORMAL syncs at checkpoints rather than at every batch: a crash
    // can lose the last batches of log lines, never the file.
    "PRAGMA synchronous = NORMAL;\n"
    "CREATE TABLE IF NOT EXISTS query_log (\n"
    "    ts REAL NOT NULL, device_id TEXT, client_ip TEXT NOT NULL, domain TEXT NOT NULL,\n"
    "    result TEXT NOT NULL, rule_id TEXT);\n"
    "CREATE INDEX IF NOT EXISTS query_log_ts ON query_log (ts);\n"
    "CREATE INDEX IF NOT EXISTS query_log_device_ts ON query_log (device_id, ts);";

constexpr const char* insertStatement_ =
    "INSERT INTO query_log (ts, device_id, client_ip, domain, result, rule_id, category) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

bool hasColumn(sqlite3* db, std::string_view name) {
  Statement info(db, "PRAGMA table_info(query_log)");
  while (info.step()) {
    if (info.text(1) == name) return true;
  }
  return false;
}

}  // namespace

void QueryLogDatabase::ConnectionCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

QueryLogDatabase::QueryLogDatabase(std::string path, std::function<FileSystemSpace()> space,
                                   std::shared_ptr<Logger> logger)
    : path_(std::move(path)), space_(std::move(space)), logger_(std::move(logger)) {}

QueryLogDatabase::~QueryLogDatabase() { close(); }

void QueryLogDatabase::open() {
  openFailedForSpace_ = false;
  sqlite::configureLibrary();
  sqlite3* raw = nullptr;
  // Without the connection's own mutex: only the log's queue uses it, one task at a time, and a
  // mutex taken at every bind and column read was a tenth of a statistics pass.
  const int result = sqlite3_open_v2(path_.c_str(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result != SQLITE_OK || !raw) {
    const std::string message = raw ? sqlite::message(raw) : "unknown error";
    if (failedForSpace(raw, result)) openFailedForSpace_ = true;
    sqlite3_close_v2(raw);
    throw queryLogOpenError(message);
  }
  db_.reset(raw);
  // In place of SQLite's own checkpoint after a thousand pages: the writer checkpoints itself, at a
  // size that follows the byte budget and after every batch on a disk near its margin.
  walPages_ = 0;
  sqlite3_wal_hook(raw, &QueryLogDatabase::walCommitted, this);
  try {
    execute(db_.get(), schemaScript);
    if (!hasColumn(db_.get(), "category")) execute(db_.get(), "ALTER TABLE query_log ADD COLUMN category TEXT");
    execute(db_.get(), countsSchema);
    pageSize_ = pragmaInteger(db_.get(), "page_size");
  } catch (const sqlite::Error& error) {
    if (failedForSpace(db_.get(), sqlite3_extended_errcode(db_.get()))) openFailedForSpace_ = true;
    throw queryLogSQLError(error.message());
  }
}

void QueryLogDatabase::close() {
  // A file closed with changes still waiting has its counts counted again at its next open.
  if (db_) foldCounts();
  unfolded_.clear();
  largest_.forget();
  countsValid_ = false;
  insert_.reset();
  db_.reset();
}

bool QueryLogDatabase::ensureOpen() {
  if (!db_) {
    const auto room = space();
    if (room && QueryLogTrimPolicy::isShort(*room)) return false;
    try {
      open();
    } catch (const QueryLogError&) {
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

sqlite::Statement& QueryLogDatabase::insertStatement() {
  if (!insert_) insert_ = std::make_unique<sqlite::Statement>(db_.get(), insertStatement_, true);
  return *insert_;
}

void QueryLogDatabase::releaseInsert() {
  if (!insert_) return;
  insert_->reset();
  insert_->clearBindings();
}

std::optional<FileSystemSpace> QueryLogDatabase::space() const {
  try {
    if (space_) return space_();
    return fileSystemSpace(std::filesystem::path(path_).parent_path().empty()
                               ? std::filesystem::path(".")
                               : std::filesystem::path(path_).parent_path());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int QueryLogDatabase::walCommitted(void* self, sqlite3* /*db*/, const char* /*name*/, int pages) {
  static_cast<QueryLogDatabase*>(self)->walPages_ = pages;
  return SQLITE_OK;
}

QueryLogDatabase::FileUse QueryLogDatabase::fileUse() {
  sqlite3* db = db_.get();
  // The page size is the connection's own and read once; the counts change with every write.
  return FileUse{pragmaInteger(db, "page_count"), pragmaInteger(db, "freelist_count"), pageSize_};
}

std::uint64_t QueryLogDatabase::FileUse::usedBytes() const {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(pages - freePages, 0) * pageSize);
}

std::uint64_t QueryLogDatabase::FileUse::freeBytes() const {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(freePages, 0) * pageSize);
}

std::uint64_t QueryLogDatabase::walBytes() const {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(walPages_, 0) * pageSize_);
}

bool QueryLogDatabase::countsCurrent() {
  if (!countsValid_ || !db_) return false;
  // Another connection's commit changes the number; the log's own do not. Counts that cannot be
  // checked are not trusted (the writer then leaves them, and the next check counts again).
  try {
    if (pragmaInteger(db_.get(), "data_version") != dataVersion_) {
      loseCounts(LogLevel::notice, "another program changed the log");
    }
  } catch (const sqlite::Error& error) {
    loseCounts(LogLevel::error, queryLogSQLError(error.message()).what());
  }
  return countsValid_;
}

void QueryLogDatabase::distrustCounts() { loseCounts(LogLevel::error, "a bucket of its counts is broken"); }

void QueryLogDatabase::loseCounts(LogLevel level, std::string_view why) {
  // What waits is of counts the next check replaces.
  unfolded_.clear();
  largest_.forget();
  if (!countsValid_) return;
  countsValid_ = false;
  if (logger_) logger_->log(level, "Counting the query log's statistics again: " + std::string(why));
}

void QueryLogDatabase::markCountsBehind() {
  // Changes already waiting were marked by the transaction that made them.
  if (unfolded_.empty()) markLagging(db_.get());
}

void QueryLogDatabase::addUnfolded(CountChanges&& changes) { unfolded_.merge(std::move(changes)); }

bool QueryLogDatabase::foldCounts(const std::function<void()>& pause) {
  if (!countsCurrent()) return false;
  if (unfolded_.empty()) return true;
  sqlite3* db = db_.get();
  try {
    execute(db, "BEGIN");
    try {
      unfolded_.apply(db, &largest_, pause);
      execute(db, "COMMIT");
    } catch (const sqlite::Error&) {
      sqlite::executeBestEffort(db, "ROLLBACK");
      throw;
    }
  } catch (const sqlite::Error& error) {
    // Without the changes the file's counts are wrong: counted again before they are read.
    loseCounts(LogLevel::error, queryLogSQLError(error.message()).what());
    return false;
  }
  unfolded_.clear();
  releaseCache();
  return true;
}

void QueryLogDatabase::releaseCache() {
  if (db_) sqlite3_db_release_memory(db_.get());
}

void QueryLogDatabase::checkCounts(bool again) {
  sqlite3* db = db_.get();
  countsValid_ = false;
  if (!db) return;
  try {
    if (again) {
      // What another connection wrote is in the row count too.
      Statement count(db, "SELECT COUNT(*) FROM query_log");
      rows_ = count.step() ? count.integer(0) : 0;
    }
    if (again || !countsMatch(db, rows_)) {
      // A file from before the counts, one closed before its last changes were folded in, or one
      // another program wrote to: counted once, now.
      const auto started = std::chrono::steady_clock::now();
      unfolded_.clear();
      largest_.forget();
      execute(db, "BEGIN");
      try {
        recount(db);
        execute(db, "COMMIT");
      } catch (const sqlite::Error&) {
        sqlite::executeBestEffort(db, "ROLLBACK");
        throw;
      }
      if (logger_) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                started);
        logger_->info(formatLog("Counted the query log's statistics again: %lld rows in %lld ms",
                                static_cast<long long>(rows_), static_cast<long long>(took.count())));
      }
    }
    dataVersion_ = pragmaInteger(db, "data_version");
    countsValid_ = true;
    countFailure_.clear();
  } catch (const sqlite::Error& error) {
    // The statistics read the rows themselves until a later check succeeds (the next statistics
    // read queues one).
    const std::string failure = queryLogSQLError(error.message()).what();
    if (logger_ && failure != countFailure_) {
      logger_->error("Couldn't count the query log's statistics; they are read from its rows meanwhile: " + failure);
    }
    countFailure_ = failure;
  }
}

std::int64_t QueryLogDatabase::deleteRows(sqlite::Statement& select) {
  sqlite3* db = db_.get();
  const bool counting = countsCurrent();
  execute(db, "BEGIN");
  try {
    CountChanges changes;
    std::int64_t removed = 0;
    double lastTime = 0;
    std::int64_t lastRow = 0;
    while (select.step()) {
      ++removed;
      if (counting) changes.addRow(select.textView(0), select.textView(1), select.textView(2), select.textView(3), -1);
      lastTime = select.real(4);
      lastRow = select.integer(5);
    }
    select.reset();
    if (removed > 0) {
      // Every row up to the last one read, in the order they were read: the rows read, found again
      // by the time index alone. (A DELETE that returns its rows, or picks them by a subquery,
      // first gathers them in a table of its own: a tenth more of a trim's time, each.)
      Statement remove(db, "DELETE FROM query_log WHERE ts <= ?1 AND (ts < ?1 OR rowid <= ?2)");
      remove.bind(1, lastTime);
      remove.bind(2, lastRow);
      remove.run();
      if (sqlite3_changes64(db) != removed) {
        throw sqlite::Error(sqlite::ErrorKind::step, SQLITE_ERROR, "the rows removed were not the rows read");
      }
      if (counting) markCountsBehind();
    }
    execute(db, "COMMIT");
    if (counting && removed > 0) addUnfolded(std::move(changes));
    if (removed > 0) rows_ = std::max<std::int64_t>(rows_ - removed, 0);
    return removed;
  } catch (const sqlite::Error&) {
    select.reset();
    sqlite::executeBestEffort(db, "ROLLBACK");
    throw;
  }
}

}  // namespace hearthwall
