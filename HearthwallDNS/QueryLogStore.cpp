#include "HearthwallDNS/QueryLogStore.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <variant>

#include <sqlite3.h>

namespace hearthwall {
namespace {

using StoreError = QueryLogStore::StoreError;

constexpr const char* schemaScript =
    "PRAGMA journal_mode = WAL;\n"
    // With the write-ahead log, NORMAL syncs at checkpoints rather than at every batch: a crash
    // can lose the last batches of log lines, never the file.
    "PRAGMA synchronous = NORMAL;\n"
    "CREATE TABLE IF NOT EXISTS query_log (\n"
    "    ts REAL NOT NULL, device_id TEXT, client_ip TEXT NOT NULL, domain TEXT NOT NULL,\n"
    "    result TEXT NOT NULL, rule_id TEXT);\n"
    "CREATE INDEX IF NOT EXISTS query_log_ts ON query_log (ts);\n"
    "CREATE INDEX IF NOT EXISTS query_log_device_ts ON query_log (device_id, ts);";

constexpr const char* insertStatement =
    "INSERT INTO query_log (ts, device_id, client_ip, domain, result, rule_id, category) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

constexpr const char* pageColumns =
    "SELECT ts, device_id, client_ip, domain, result, rule_id, category FROM query_log ";

// One statement parameter; a list is bound in order to parameters 1, 2, 3...
using Binding = std::variant<double, std::string, std::int64_t>;

struct Filter {
  std::string clause;
  std::vector<Binding> bindings;
};

std::string connectionMessage(sqlite3* db) {
  const char* message = db ? sqlite3_errmsg(db) : nullptr;
  return message ? message : "unknown error";
}

// Runs a script; every statement in it is fixed text.
void execute(sqlite3* db, const char* script) {
  char* message = nullptr;
  if (sqlite3_exec(db, script, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : "unknown";
    sqlite3_free(message);
    throw QueryLogStore::sqlError(text);
  }
}

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &statement_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement_);
      throw QueryLogStore::sqlError(connectionMessage(db));
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return statement_; }

  void bind(const std::vector<Binding>& bindings) {
    int index = 1;
    for (const auto& binding : bindings) {
      if (const auto* number = std::get_if<double>(&binding)) {
        sqlite3_bind_double(statement_, index, *number);
      } else if (const auto* text = std::get_if<std::string>(&binding)) {
        sqlite3_bind_text(statement_, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_int64(statement_, index, std::get<std::int64_t>(binding));
      }
      ++index;
    }
  }

  void bindOptionalText(int index, const std::optional<std::string>& text) {
    if (text) {
      sqlite3_bind_text(statement_, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(statement_, index);
    }
  }

  // True for a row, false at the end; a failing step is an error, not a short answer.
  bool step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw QueryLogStore::sqlError(connectionMessage(db_));
  }

  std::optional<std::string> text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    if (!bytes) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

bool hasColumn(sqlite3* db, std::string_view name) {
  Statement info(db, "PRAGMA table_info(query_log)");
  while (info.step()) {
    if (info.text(1) == name) return true;
  }
  return false;
}

std::optional<std::string> uuidText(const std::optional<UUID>& id) {
  if (!id) return std::nullopt;
  return id->description();
}

std::optional<UUID> uuidFrom(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return UUID::parse(*text);
}

// Every value of the request is a bound parameter; the clause itself is fixed text.
Filter whereClause(const QueryLogRequest& request) {
  Filter filter;
  std::vector<std::string> parts;
  parts.emplace_back("ts < ?");
  filter.bindings.emplace_back(request.before.value_or(Moment::distantFuture()).unixSeconds());
  if (request.since) {
    parts.emplace_back("ts >= ?");
    filter.bindings.emplace_back(request.since->unixSeconds());
  }
  if (request.deviceID) {
    parts.emplace_back("device_id = ?");
    filter.bindings.emplace_back(request.deviceID->description());
  }
  if (request.result) {
    parts.emplace_back("result = ?");
    filter.bindings.emplace_back(std::string(toStored(*request.result)));
  }
  if (request.domainContains) {
    parts.emplace_back("instr(domain, ?) > 0");
    filter.bindings.emplace_back(*request.domainContains);
  }
  filter.clause = "WHERE ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) filter.clause += " AND ";
    filter.clause += parts[i];
  }
  return filter;
}

// The store obeys the limits even when a caller skipped normalizing the request.
std::int64_t clampedLimit(const QueryLogRequest& request) {
  return std::clamp<std::int64_t>(request.limit, 1, QueryLogRequest::maxLimit);
}

std::vector<QueryStats::Count> topCounts(sqlite3* db, const Filter& filter, const char* expression,
                                         std::int64_t limit) {
  const std::string expr(expression);
  // Only the clamped integer limit is written into the text.
  Statement statement(db, "SELECT " + expr + ", COUNT(*) AS n FROM query_log " + filter.clause + " AND " + expr +
                              " IS NOT NULL GROUP BY " + expr + " ORDER BY n DESC LIMIT " + std::to_string(limit));
  statement.bind(filter.bindings);
  std::vector<QueryStats::Count> counts;
  while (statement.step()) {
    counts.push_back({statement.text(0).value_or(""), sqlite3_column_int64(statement.get(), 1)});
  }
  return counts;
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
  store->open(path);
  QueryLogStore* raw = store.get();
  store->queue_.async([raw] { raw->purgeExpired(); });
  return store;
}

QueryLogStore::QueryLogStore(Options options)
    : options_(std::move(options)),
      queue_("com.velm.Hearthwall.querylog",
             options_.background ? SerialQueue::Priority::background : SerialQueue::Priority::normal),
      intake_("querylog-intake") {
  if (!options_.clock) options_.clock = &systemClock();
  if (!options_.purgeAfterFlush) options_.purgeAfterFlush = oneInFiveHundred;
  if (!options_.pause) options_.pause = [] { std::this_thread::sleep_for(backgroundPause); };
  options_.maxPending = std::max<std::size_t>(options_.maxPending, 1);
  options_.backgroundChunk = std::max<std::size_t>(options_.backgroundChunk, 1);
}

QueryLogStore::~QueryLogStore() {
  if (db_) flushNow();
}

void QueryLogStore::open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int result =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (result != SQLITE_OK || !raw) {
    const std::string message = connectionMessage(raw);
    sqlite3_close_v2(raw);
    throw openError(message);
  }
  db_.reset(raw);
  execute(db_.get(), schemaScript);
  if (!hasColumn(db_.get(), "category")) execute(db_.get(), "ALTER TABLE query_log ADD COLUMN category TEXT");
}

void QueryLogStore::append(QueryLogEntry entry) {
  bool schedule = false;
  {
    std::lock_guard lock(pendingMutex_);
    pendingBytes_ += entryBytes(entry);
    pending_.push_back(std::move(entry));
    // The newest entry always stays.
    while (pending_.size() > 1 && (pending_.size() > options_.maxPending || pendingBytes_ > options_.maxPendingBytes)) {
      pendingBytes_ -= entryBytes(pending_.front());
      pending_.pop_front();
      ++dropped_;
    }
    // The batch's first entry sets its time; later ones join it without pushing it back.
    schedule = !flushScheduled_;
    flushScheduled_ = true;
  }
  if (schedule) scheduleSeal();
}

void QueryLogStore::scheduleSeal() {
  const auto delay = std::chrono::duration_cast<SerialQueue::Duration>(
      std::chrono::duration<double>(std::max(options_.flushDelay, 0.0)));
  intake_.asyncAfter(delay, [this] { seal(); });
}

void QueryLogStore::seal() {
  bool waitAgain = false;
  {
    std::lock_guard lock(pendingMutex_);
    if (pending_.empty()) {
      flushScheduled_ = false;
      return;
    }
    // The worker has not written the previous batch yet: these entries wait in pending, under its
    // limits, rather than pile up in a second batch.
    waitAgain = sealed_.batch.load(std::memory_order_acquire) != nullptr;
    flushScheduled_ = waitAgain;
    if (!waitAgain) {
      auto* batch = new Batch(std::move(pending_));
      pending_.clear();
      pendingBytes_ = 0;
      sealed_.batch.store(batch, std::memory_order_release);
    }
  }
  if (waitAgain) {
    scheduleSeal();
    return;
  }
  // Outside the lock: this may wait for a worker that is descheduled, which only the intake minds.
  queue_.async([this] { writeSealed(); });
}

std::size_t QueryLogStore::entryBytes(const QueryLogEntry& entry) {
  return sizeof(QueryLogEntry) + entry.domain.size() + entry.clientIP.size();
}

void QueryLogStore::flushNow() {
  queue_.sync([this] { flush(); });
}

std::uint64_t QueryLogStore::droppedEntries() const {
  std::lock_guard lock(pendingMutex_);
  return dropped_;
}

std::size_t QueryLogStore::pendingEntries() const {
  std::lock_guard lock(pendingMutex_);
  return pending_.size();
}

void QueryLogStore::writeSealed() {
  std::unique_ptr<Batch> batch(sealed_.batch.exchange(nullptr, std::memory_order_acq_rel));
  if (batch) write(*batch);
}

void QueryLogStore::flush() {
  std::unique_ptr<Batch> sealed;
  Batch batch;
  {
    // Both under the lock, so a seal cannot slip in between: the sealed batch is the older one.
    std::lock_guard lock(pendingMutex_);
    sealed.reset(sealed_.batch.exchange(nullptr, std::memory_order_acq_rel));
    batch.swap(pending_);
    pendingBytes_ = 0;
  }
  if (sealed) write(*sealed);
  write(batch);
}

void QueryLogStore::pauseBetweenChunks(std::size_t done, bool more) {
  if (options_.background && more && done % options_.backgroundChunk == 0) options_.pause();
}

void QueryLogStore::release(Batch& batch) {
  // A busy second's batch holds tens of thousands of entries, each with text of its own to free.
  std::size_t freed = 0;
  while (!batch.empty()) {
    batch.pop_front();
    pauseBetweenChunks(++freed, !batch.empty());
  }
}

void QueryLogStore::write(Batch& batch) {
  if (batch.empty()) return;
  sqlite3* db = db_.get();
  try {
    execute(db, "BEGIN");
    Statement insert(db, insertStatement);
    std::size_t written = 0;
    for (const auto& entry : batch) {
      sqlite3_reset(insert.get());
      sqlite3_clear_bindings(insert.get());
      sqlite3_bind_double(insert.get(), 1, entry.timestamp.unixSeconds());
      insert.bindOptionalText(2, uuidText(entry.deviceID));
      insert.bindOptionalText(3, entry.clientIP);
      insert.bindOptionalText(4, entry.domain);
      insert.bindOptionalText(5, std::string(toStored(entry.result)));
      insert.bindOptionalText(6, uuidText(entry.ruleID));
      insert.bindOptionalText(7, entry.category ? std::optional(std::string(toStored(*entry.category))) : std::nullopt);
      // A row that fails to insert is left out; the rest of the batch goes on.
      sqlite3_step(insert.get());
      pauseBetweenChunks(++written, written < batch.size());
    }
    execute(db, "COMMIT");
  } catch (const StoreError&) {
    // A failed transaction loses its batch; nothing retries it.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  if (options_.purgeAfterFlush()) purgeExpired();
  release(batch);
}

void QueryLogStore::purgeExpired() {
  try {
    Statement purge(db_.get(), "DELETE FROM query_log WHERE ts < ?");
    purge.bind({options_.clock->now().adding(-options_.retention).unixSeconds()});
    sqlite3_step(purge.get());
  } catch (const StoreError&) {
    // Purging again later is all that can be done.
  }
}


std::vector<QueryLogEntry> QueryLogStore::page(const QueryLogRequest& request) {
  return queue_.sync([&] {
    flush();
    const Filter filter = whereClause(request);
    Statement statement(db_.get(), pageColumns + filter.clause + " ORDER BY ts DESC LIMIT ?");
    auto bindings = filter.bindings;
    bindings.emplace_back(clampedLimit(request));
    statement.bind(bindings);
    std::vector<QueryLogEntry> entries;
    while (statement.step()) {
      const auto resultText = statement.text(4);
      const auto result = resultText ? fromStored<QueryResult>(*resultText) : std::nullopt;
      if (!result) continue;
      const auto categoryText = statement.text(6);
      entries.push_back(QueryLogEntry{
          Moment::fromUnix(sqlite3_column_double(statement.get(), 0)),
          uuidFrom(statement.text(1)),
          statement.text(2).value_or(""),
          statement.text(3).value_or(""),
          *result,
          uuidFrom(statement.text(5)),
          categoryText ? fromStored<BlockCategory>(*categoryText) : std::nullopt,
      });
    }
    return entries;
  });
}

QueryStats QueryLogStore::stats(const QueryLogRequest& request) {
  return queue_.sync([&] {
    flush();
    sqlite3* db = db_.get();
    const Filter filter = whereClause(request);
    QueryStats stats;
    Statement count(db, "SELECT COUNT(*) FROM query_log " + filter.clause);
    count.bind(filter.bindings);
    stats.total = count.step() ? sqlite3_column_int64(count.get(), 0) : 0;
    stats.topDomains = topCounts(db, filter, "domain", std::min<std::int64_t>(clampedLimit(request), 50));
    stats.byDevice = topCounts(db, filter, "COALESCE(device_id, client_ip)", 50);
    stats.byResult = topCounts(db, filter, "result", 10);
    stats.byCategory = topCounts(db, filter, "category", 20);
    return stats;
  });
}

}  // namespace hearthwall
