#include "HearthwallDNS/QueryLogStore.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <variant>

#include <sqlite3.h>

namespace hearthwall {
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

constexpr const char* insertStatement_ =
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

// Counts of one column's values, largest first, at most `limit` (equal counts by key). Keys are
// counted in a small table of fixed size; a key that finds its slot taken by another pushes that
// one's count out into a list, which is sorted at the end so that the counts of one key lie side by
// side. So a row costs about the same whether its key is new or not, and a log of half a million
// distinct names (one device asking for random names) costs about what a household's log of a few
// thousand names costs: what is kept grows with the rows the request selects (which the log's
// budget bounds), never with a table's nodes per key.
class Tally {
 public:
  Tally() = default;
  // Room for the keys of about `rows` rows, so that a log of distinct names is not copied again
  // and again as it grows. Memory only taken as the keys arrive.
  explicit Tally(std::int64_t rows) {
    const auto expected = static_cast<std::size_t>(std::max<std::int64_t>(rows, 0));
    counts_.reserve(expected);
    text_.reserve(expected * 32);
  }

  void add(const unsigned char* text, int bytes) {
    if (!text) return;
    const std::string_view key(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
    // The last key again (a result, a category, a device asking in a burst) costs a comparison.
    if (last_ && keyOf(*last_) == key) {
      ++last_->count;
      return;
    }
    const std::uint64_t hash = std::hash<std::string_view>{}(key);
    Count& slot = slots_[hash & (slotCount - 1)];
    last_ = &slot;
    if (slot.count > 0 && slot.hash == hash && keyOf(slot) == key) {
      ++slot.count;
      return;
    }
    if (slot.count > 0) counts_.push_back(slot);
    slot = Count{hash, static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(key.size()), 1};
    text_.append(key);
  }

  std::vector<QueryStats::Count> top(std::int64_t limit) {
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    if (wanted == 0) return {};
    for (auto& slot : slots_) {
      if (slot.count > 0) counts_.push_back(slot);
      slot.count = 0;
    }
    last_ = nullptr;
    // Counts of one key lie side by side once sorted by hash (and by text where two keys share one).
    std::sort(counts_.begin(), counts_.end(), [this](const Count& a, const Count& b) {
      if (a.hash != b.hash) return a.hash < b.hash;
      return a.offset != b.offset && keyOf(a) < keyOf(b);
    });
    // The best `wanted` so far, the worst of them at the heap's top.
    std::vector<Count> best;
    best.reserve(wanted + 1);
    const auto better = [this](const Count& a, const Count& b) {
      return a.count != b.count ? a.count > b.count : keyOf(a) < keyOf(b);
    };
    for (std::size_t i = 0; i < counts_.size();) {
      Count group = counts_[i];
      std::size_t j = i + 1;
      for (; j < counts_.size() && counts_[j].hash == group.hash &&
             (counts_[j].offset == group.offset || keyOf(counts_[j]) == keyOf(group));
           ++j) {
        group.count += counts_[j].count;
      }
      i = j;
      if (best.size() == wanted && !better(group, best.front())) continue;
      best.push_back(group);
      std::push_heap(best.begin(), best.end(), better);
      if (best.size() > wanted) {
        std::pop_heap(best.begin(), best.end(), better);
        best.pop_back();
      }
    }
    std::sort_heap(best.begin(), best.end(), better);
    std::vector<QueryStats::Count> top;
    top.reserve(best.size());
    for (const auto& count : best) top.push_back({std::string(keyOf(count)), count.count});
    return top;
  }

 private:
  // One key's count so far; its text is `bytes` bytes at `offset` in `text_`.
  struct Count {
    std::uint64_t hash = 0;
    std::uint32_t offset = 0;
    std::uint32_t bytes = 0;
    std::int64_t count = 0;
  };
  // A household's names fit with room to spare; 384 KiB, which stays in a core's cache.
  static constexpr std::size_t slotCount = 16384;

  std::string_view keyOf(const Count& count) const { return std::string_view(text_).substr(count.offset, count.bytes); }

  std::string text_;
  std::vector<Count> slots_ = std::vector<Count>(slotCount);
  std::vector<Count> counts_;
  Count* last_ = nullptr;
};

// Rows deleted per transaction when trimming, and pages handed back per incremental vacuum step:
// each step's write-ahead frames stay small enough to fit on a nearly full file system, and a
// checkpoint between steps lets the next one reuse them.
constexpr std::int64_t trimChunk = 5000;
constexpr int reclaimChunkPages = 256;

std::int64_t pragmaInteger(sqlite3* db, const char* pragma) {
  Statement statement(db, std::string("PRAGMA ") + pragma);
  return statement.step() ? sqlite3_column_int64(statement.get(), 0) : 0;
}

// Whether the connection's last failure was the file system (or a quota) running out of room.
bool failedForSpace(sqlite3* db, int result) {
  if ((result & 0xff) == SQLITE_FULL) return true;
  return db && isDiskFullErrno(sqlite3_system_errno(db));
}

// The failure a write step or statement met, kept for the transaction's end.
struct WriteFailed {
  bool forSpace;
};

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

void QueryLogStore::StatementFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

std::shared_ptr<QueryLogStore> QueryLogStore::openDatabase(const std::string& path, double retention,
                                                           double flushDelay) {
  Options options;
  options.retention = retention;
  options.flushDelay = flushDelay;
  return openDatabase(path, std::move(options));
}

std::uint64_t QueryLogStore::freeSpaceMargin(std::uint64_t fileSystemBytes) {
  return std::min<std::uint64_t>(fileSystemBytes / 20, 200ull * 1024 * 1024);
}

std::shared_ptr<QueryLogStore> QueryLogStore::openDatabase(const std::string& path, Options options) {
  std::shared_ptr<QueryLogStore> store(new QueryLogStore(std::move(options)));
  store->path_ = path;
  try {
    store->open();
  } catch (const StoreError&) {
    // A full disk is a state that passes: the store starts paused and opens the file later.
    const auto room = store->space();
    if (!store->pausedForSpace() && !(room && short_(*room))) throw;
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
  // What was lost since the last report (within its interval) is not left out of the log.
  logDrops();
}

void QueryLogStore::open() {
  sqlite3* raw = nullptr;
  // Without the connection's own mutex: only the store's queue uses it, one task at a time, and a
  // mutex taken at every bind and column read was a tenth of a statistics pass.
  const int result =
      sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result != SQLITE_OK || !raw) {
    const std::string message = connectionMessage(raw);
    if (failedForSpace(raw, result)) pausedForSpace_ = true;
    sqlite3_close_v2(raw);
    throw openError(message);
  }
  db_.reset(raw);
  try {
    execute(db_.get(), schemaScript);
    if (!hasColumn(db_.get(), "category")) execute(db_.get(), "ALTER TABLE query_log ADD COLUMN category TEXT");
  } catch (const StoreError&) {
    if (failedForSpace(db_.get(), sqlite3_extended_errcode(db_.get()))) pausedForSpace_ = true;
    throw;
  }
}

void QueryLogStore::close() {
  insert_.reset();
  db_.reset();
}

sqlite3_stmt* QueryLogStore::insertStatement() {
  if (!insert_) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_.get(), insertStatement_, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      throw sqlError(connectionMessage(db_.get()));
    }
    insert_.reset(statement);
  }
  return insert_.get();
}

bool QueryLogStore::ensureOpen() {
  if (!db_) {
    const auto room = space();
    if (room && short_(*room)) return false;
    try {
      open();
    } catch (const StoreError&) {
      close();
      return false;
    }
  }
  if (!rowsCounted_) {
    try {
      Statement count(db_.get(), "SELECT COUNT(*) FROM query_log");
      rows_ = count.step() ? sqlite3_column_int64(count.get(), 0) : 0;
      rowsCounted_ = true;
    } catch (const StoreError&) {
      return false;
    }
  }
  return true;
}

void QueryLogStore::startUp() {
  // Only a store that could not open for lack of space comes here without a connection.
  if (!ensureOpen()) {
    pausedForSpace_ = true;
    noteSpace();
    return;
  }
  purgeExpired();
  // A disk found full at start shows in the status before the first write.
  if (!enforceBounds(0)) pausedForSpace_ = true;
  noteSpace();
  // An older file keeps freed pages to itself until it is rebuilt once in incremental mode; the
  // rebuild copies the whole file, so it waits for room for that copy.
  try {
    if (pragmaInteger(db_.get(), "auto_vacuum") != 2) {
      const auto room = space();
      const std::uint64_t copy = usedBytes() + usedBytes() / 4;
      if (!room || room->availableBytes > copy + freeSpaceMargin(room->totalBytes)) {
        execute(db_.get(), "PRAGMA auto_vacuum = INCREMENTAL");
        execute(db_.get(), "VACUUM");
        execute(db_.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
      }
    }
  } catch (const StoreError&) {
    // Tried again at the next start.
  }
}

std::optional<FileSystemSpace> QueryLogStore::space() const {
  try {
    if (options_.space) return options_.space();
    return fileSystemSpace(std::filesystem::path(path_).parent_path().empty()
                               ? std::filesystem::path(".")
                               : std::filesystem::path(path_).parent_path());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool QueryLogStore::short_(const FileSystemSpace& space) {
  return space.availableBytes < freeSpaceMargin(space.totalBytes);
}

void QueryLogStore::noteSpace() {
  const auto room = space();
  spaceShort_.store(room && short_(*room), std::memory_order_relaxed);
  spaceLooks_.fetch_add(1, std::memory_order_release);
}

std::uint64_t QueryLogStore::usedBytes() {
  sqlite3* db = db_.get();
  const auto pages = pragmaInteger(db, "page_count") - pragmaInteger(db, "freelist_count");
  return static_cast<std::uint64_t>(std::max<std::int64_t>(pages, 0) * pragmaInteger(db, "page_size"));
}

bool QueryLogStore::enforceBounds(std::size_t incoming) {
  try {
    if (rows_ > options_.maxRows) trimOldest(rows_ - options_.maxRows + options_.maxRows / 10);
    if (const auto used = usedBytes(); used > options_.maxBytes && rows_ > 0) {
      const std::uint64_t perRow = std::max<std::uint64_t>(used / static_cast<std::uint64_t>(rows_), 1);
      trimOldest(static_cast<std::int64_t>((used - options_.maxBytes) / perRow) + rows_ / 10 + 1);
    }
    // The free room, counting the file's own free pages, must stay above the margin with the
    // incoming rows written (whole pages go to the write-ahead file: twice their share, to be
    // safe). Rounds until it does, or until the log is empty or a trim frees nothing.
    for (;;) {
      const auto room = space();
      if (!room) return true;
      sqlite3* db = db_.get();
      const std::uint64_t used = usedBytes();
      const std::uint64_t perRow =
          rows_ > 0 ? std::max<std::uint64_t>(used / static_cast<std::uint64_t>(rows_), 64) : 256;
      const std::uint64_t freePages =
          static_cast<std::uint64_t>(pragmaInteger(db, "freelist_count") * pragmaInteger(db, "page_size"));
      const std::uint64_t available = room->availableBytes + freePages;
      // The batch goes to the write-ahead file first and then grows the file by as much at the
      // checkpoint: twice its rows, and a few pages touched besides.
      const std::uint64_t needed = freeSpaceMargin(room->totalBytes) + 2 * incoming * perRow + 64 * 4096;
      if (available >= needed) return true;
      const std::int64_t before = rows_;
      if (before == 0) return false;
      // A tenth more than the shortfall, so the next batches find room without trimming again.
      trimOldest(static_cast<std::int64_t>((needed - available) / perRow) + rows_ / 10 + 1);
      if (rows_ >= before) return false;
    }
  } catch (const StoreError&) {
    return false;
  }
}

void QueryLogStore::trimOldest(std::int64_t count) {
  sqlite3* db = db_.get();
  {
    Statement remove(db, "DELETE FROM query_log WHERE rowid IN (SELECT rowid FROM query_log ORDER BY ts LIMIT ?)");
    while (count > 0 && rows_ > 0) {
      sqlite3_reset(remove.get());
      sqlite3_bind_int64(remove.get(), 1, std::min(count, trimChunk));
      if (sqlite3_step(remove.get()) != SQLITE_DONE) break;
      const std::int64_t removed = sqlite3_changes(db);
      if (removed == 0) {
        rows_ = 0;
        break;
      }
      rows_ = std::max<std::int64_t>(rows_ - removed, 0);
      count -= removed;
      sqlite3_exec(db, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr);
      if (options_.background) options_.pause();
    }
  }
  // With the statement gone, so nothing holds the checkpoint back.
  reclaim();
}

void QueryLogStore::reclaim() {
  sqlite3* db = db_.get();
  try {
    if (pragmaInteger(db, "auto_vacuum") == 2) {
      const std::string step = "PRAGMA incremental_vacuum(" + std::to_string(reclaimChunkPages) + ")";
      for (std::int64_t left = pragmaInteger(db, "freelist_count"); left > 0;) {
        execute(db, step.c_str());
        // Moves the pages into the file and cuts it to its new size; the next step reuses the
        // write-ahead file's room.
        execute(db, "PRAGMA wal_checkpoint(PASSIVE)");
        const std::int64_t now = pragmaInteger(db, "freelist_count");
        if (now >= left) break;
        left = now;
        if (options_.background) options_.pause();
      }
    }
    execute(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const StoreError&) {
    // The pages stay free inside the file and are reused by the next rows.
  }
}

void QueryLogStore::lose(std::size_t count) { lostWrites_.fetch_add(count, std::memory_order_relaxed); }

std::uint64_t QueryLogStore::logDrops() {
  const std::uint64_t total = droppedEntries();
  const std::uint64_t lost = total - reportedDrops_.exchange(total);
  if (lost > 0 && options_.logger) {
    options_.logger->notice(
        formatLog("Query log dropped %llu entries in the last minute", static_cast<unsigned long long>(lost)));
  }
  return lost;
}

void QueryLogStore::reportDrops() {
  lastWindowDrops_ = logDrops();
  intake_.asyncAfter(options_.dropReportInterval, [this] { reportDrops(); });
}

std::int64_t QueryLogStore::rowCount() {
  return queue_.sync([this] {
    flush();
    return rows_;
  });
}

QueryLogStore::IntakeSlot& QueryLogStore::intakeSlot() {
  // Numbered in the order threads first append to any store; a daemon's loops get slots apart.
  static std::atomic<std::size_t> threads{0};
  thread_local const std::size_t thread = threads.fetch_add(1, std::memory_order_relaxed);
  return intakeSlots_[thread % intakeSlotCount];
}

void QueryLogStore::append(QueryLogEntry entry) {
  IntakeSlot& slot = intakeSlot();
  const std::size_t bytes = entryBytes(entry);
  {
    std::lock_guard lock(slot.mutex);
    slot.entries.push_back(std::move(entry));
    std::size_t count = pendingCount_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::size_t total = pendingBytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    // Over a limit, this thread's oldest entries go; its newest entry always stays.
    while (slot.entries.size() > 1 && (count > options_.maxPending || total > options_.maxPendingBytes)) {
      const std::size_t oldest = entryBytes(slot.entries.front());
      slot.entries.pop_front();
      count = pendingCount_.fetch_sub(1, std::memory_order_relaxed) - 1;
      total = pendingBytes_.fetch_sub(oldest, std::memory_order_relaxed) - oldest;
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // The batch's first entry sets its time; later ones join it without pushing it back.
  if (!flushScheduled_.load(std::memory_order_acquire) && !flushScheduled_.exchange(true, std::memory_order_acq_rel)) {
    scheduleSeal();
  }
}

void QueryLogStore::drainIntake(Batch& batch) {
  for (auto& slot : intakeSlots_) {
    Batch taken;
    {
      std::lock_guard lock(slot.mutex);
      if (slot.entries.empty()) continue;
      taken.swap(slot.entries);
    }
    std::size_t bytes = 0;
    for (auto& entry : taken) {
      bytes += entryBytes(entry);
      batch.push_back(std::move(entry));
    }
    pendingCount_.fetch_sub(taken.size(), std::memory_order_relaxed);
    pendingBytes_.fetch_sub(bytes, std::memory_order_relaxed);
  }
}

void QueryLogStore::scheduleSeal() {
  const auto delay = std::chrono::duration_cast<SerialQueue::Duration>(
      std::chrono::duration<double>(std::max(options_.flushDelay, 0.0)));
  intake_.asyncAfter(delay, [this] { seal(); });
}

void QueryLogStore::seal() {
  bool waitAgain = false;
  {
    std::lock_guard lock(sealMutex_);
    // The worker has not written the previous batch yet: these entries wait in the slots, under
    // their limits, rather than pile up in a second batch.
    waitAgain = sealed_.batch.load(std::memory_order_acquire) != nullptr;
    if (!waitAgain) {
      // Cleared before the slots are read: an entry that comes meanwhile schedules the next seal.
      flushScheduled_.store(false, std::memory_order_release);
      auto batch = std::make_unique<Batch>();
      drainIntake(*batch);
      if (batch->empty()) return;
      sealed_.batch.store(batch.release(), std::memory_order_release);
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
  return dropped_.load(std::memory_order_relaxed) + lostWrites_.load(std::memory_order_relaxed);
}

std::uint64_t QueryLogStore::recentlyDropped() const {
  return std::max<std::uint64_t>(lastWindowDrops_.load(), droppedEntries() - reportedDrops_.load());
}

std::size_t QueryLogStore::pendingEntries() const { return pendingCount_.load(std::memory_order_relaxed); }

void QueryLogStore::writeSealed() {
  std::unique_ptr<Batch> batch(sealed_.batch.exchange(nullptr, std::memory_order_acq_rel));
  if (batch) write(*batch);
}

void QueryLogStore::flush() {
  std::unique_ptr<Batch> sealed;
  Batch batch;
  {
    // Both under the lock, so a seal cannot slip in between: the sealed batch is the older one.
    std::lock_guard lock(sealMutex_);
    sealed.reset(sealed_.batch.exchange(nullptr, std::memory_order_acq_rel));
    drainIntake(batch);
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
  // Paused for lack of space: the batch is lost (and counted) until the room is back.
  if (!ensureOpen() || !enforceBounds(batch.size())) {
    pausedForSpace_ = true;
    noteSpace();
    lose(batch.size());
    release(batch);
    return;
  }
  sqlite3* db = db_.get();
  std::int64_t inserted = 0;
  std::optional<WriteFailed> failure;
  try {
    execute(db, "BEGIN");
    sqlite3_stmt* insert = insertStatement();
    std::size_t written = 0;
    // Every value is bound without a copy: the texts live in the entry, or in these strings, until
    // the row's step.
    std::string device;
    std::string rule;
    const auto bindText = [insert](int index, std::string_view text) {
      sqlite3_bind_text(insert, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    };
    for (const auto& entry : batch) {
      sqlite3_reset(insert);
      sqlite3_bind_double(insert, 1, entry.timestamp.unixSeconds());
      if (entry.deviceID) {
        device = entry.deviceID->description();
        bindText(2, device);
      } else {
        sqlite3_bind_null(insert, 2);
      }
      bindText(3, entry.clientIP);
      bindText(4, entry.domain);
      bindText(5, toStored(entry.result));
      if (entry.ruleID) {
        rule = entry.ruleID->description();
        bindText(6, rule);
      } else {
        sqlite3_bind_null(insert, 6);
      }
      if (entry.category) {
        bindText(7, toStored(*entry.category));
      } else {
        sqlite3_bind_null(insert, 7);
      }
      // A row that fails to insert is left out and the rest of the batch goes on; a full disk
      // ends the batch.
      const int result = sqlite3_step(insert);
      if (result == SQLITE_DONE) {
        ++inserted;
      } else if (failedForSpace(db, result)) {
        throw WriteFailed{true};
      }
      ++written;
      pauseBetweenChunks(written, written < batch.size());
    }
    sqlite3_reset(insert);
    try {
      execute(db, "COMMIT");
    } catch (const StoreError&) {
      throw WriteFailed{failedForSpace(db, sqlite3_extended_errcode(db))};
    }
  } catch (const StoreError&) {
    failure = WriteFailed{failedForSpace(db, sqlite3_extended_errcode(db))};
  } catch (const WriteFailed& failed) {
    failure = failed;
  }
  // The statement lets go of the batch's texts and of the transaction before it ends.
  if (insert_) {
    sqlite3_reset(insert_.get());
    sqlite3_clear_bindings(insert_.get());
  }
  if (failure) {
    // A failed transaction loses its batch; nothing retries it.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    lose(batch.size());
    if (failure->forSpace) {
      pausedForSpace_ = true;
      // Make room for the next batch, when the log's own rows can give it.
      enforceBounds(batch.size());
    }
  } else {
    rows_ += inserted;
    lose(batch.size() - static_cast<std::size_t>(inserted));
    pausedForSpace_ = false;
    // Into the file now, while there is room for it, rather than when a thousand pages have
    // gathered: the write-ahead file then never holds more than this batch.
    sqlite3_exec(db, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr);
    // The budget holds after every write, not only before the next.
    enforceBounds(0);
  }
  noteSpace();
  if (options_.purgeAfterFlush()) purgeExpired();
  release(batch);
}

void QueryLogStore::purgeExpired() {
  if (!db_) return;
  try {
    Statement purge(db_.get(), "DELETE FROM query_log WHERE ts < ?");
    purge.bind({options_.clock->now().adding(-options_.retention).unixSeconds()});
    if (sqlite3_step(purge.get()) == SQLITE_DONE && sqlite3_changes(db_.get()) > 0) {
      rows_ = std::max<std::int64_t>(rows_ - sqlite3_changes(db_.get()), 0);
      reclaim();
    }
  } catch (const StoreError&) {
    // Purging again later is all that can be done.
  }
}


std::vector<QueryLogEntry> QueryLogStore::page(const QueryLogRequest& request) {
  return queue_.sync([&] {
    flush();
    if (!ensureOpen()) throw sqlError("database or disk is full");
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
    if (!ensureOpen()) throw sqlError("database or disk is full");
    sqlite3* db = db_.get();
    const Filter filter = whereClause(request);
    QueryStats stats;
    // The time index finds a short stretch quickly, but reading most of the log through it costs
    // a lookup per row: a stretch of more than a quarter of the rows is read straight through.
    bool throughIndex = request.deviceID.has_value();
    if (request.totalOnly) {
      Statement count(db, "SELECT COUNT(*) FROM query_log " + filter.clause);
      count.bind(filter.bindings);
      stats.total = count.step() ? sqlite3_column_int64(count.get(), 0) : 0;
      return stats;
    }
    if (request.since) {
      // Counted through the index only as far as the choice needs: a month's range holds the
      // whole log, and counting all of it first cost a third of the pass that follows.
      const std::int64_t quarter = rows_ / 4;
      Statement count(db, "SELECT COUNT(*) FROM (SELECT 1 FROM query_log " + filter.clause + " LIMIT ?)");
      auto bindings = filter.bindings;
      bindings.emplace_back(quarter + 1);
      count.bind(bindings);
      const std::int64_t selected = count.step() ? sqlite3_column_int64(count.get(), 0) : 0;
      if (selected == 0) return stats;
      throughIndex = throughIndex || selected <= quarter;
    }
    // One pass over the selected rows, counted here, rather than a sorting query per list.
    Statement rows(db, std::string("SELECT domain, COALESCE(device_id, client_ip), result, category FROM query_log ") +
                           (throughIndex ? "" : "NOT INDEXED ") + filter.clause);
    rows.bind(filter.bindings);
    Tally domains(rows_), devices, results, categories;
    std::int64_t total = 0;
    sqlite3_stmt* row = rows.get();
    while (rows.step()) {
      ++total;
      domains.add(sqlite3_column_text(row, 0), sqlite3_column_bytes(row, 0));
      devices.add(sqlite3_column_text(row, 1), sqlite3_column_bytes(row, 1));
      results.add(sqlite3_column_text(row, 2), sqlite3_column_bytes(row, 2));
      categories.add(sqlite3_column_text(row, 3), sqlite3_column_bytes(row, 3));
    }
    stats.total = total;
    stats.topDomains = domains.top(std::min<std::int64_t>(clampedLimit(request), 50));
    stats.byDevice = devices.top(50);
    stats.byResult = results.top(10);
    stats.byCategory = categories.top(20);
    return stats;
  });
}

}  // namespace hearthwall
