// The query log's batching and writer: the appending threads' intake slots and their pending
// limits, the intake's seal of a due batch, the queue's write of it in one transaction, and the
// count and report of dropped entries.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "HearthwallDNS/QueryLogCounts.h"
#include "HearthwallDNS/QueryLogStore.h"
#include "platform/SQLite.h"

namespace hearthwall {
using namespace querylog;
using namespace sqlite;
namespace {

constexpr const char* insertStatement_ =
    "INSERT INTO query_log (ts, device_id, client_ip, domain, result, rule_id, category) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

// How often a seal that found the writer behind looks again, per flush delay.
constexpr double behindChecksPerDelay = 20;

// The failure a write step or statement met, kept for the transaction's end.
struct WriteFailed {
  bool forSpace;
};

}  // namespace

sqlite::Statement& QueryLogStore::insertStatement() {
  if (!insert_) insert_ = std::make_unique<sqlite::Statement>(db_.get(), insertStatement_, true);
  return *insert_;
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
    scheduleSeal(options_.flushDelay);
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

void QueryLogStore::scheduleSeal(double delay) {
  intake_.asyncAfter(
      std::chrono::duration_cast<SerialQueue::Duration>(std::chrono::duration<double>(std::max(delay, 0.0))),
      [this] { seal(); });
}

void QueryLogStore::seal() {
  bool waitAgain = false;
  {
    std::lock_guard lock(sealMutex_);
    // The worker has not written the previous batch yet: these entries wait in the slots, under
    // their limits, rather than pile up in a second batch.
    waitAgain = sealed_.batch.load(std::memory_order_acquire) != nullptr;
    if (waitAgain || writing_.load(std::memory_order_relaxed)) behind_.store(true, std::memory_order_relaxed);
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
    // Looked at again soon rather than a whole delay later: the batch waiting in the slots would
    // otherwise gather two delays' entries, past the pending limits at a flood's pace.
    scheduleSeal(options_.flushDelay / behindChecksPerDelay);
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

void QueryLogStore::closeNow() {
  queue_.sync([this] {
    flush();
    close();
  });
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
  if (!batch) return;
  writing_.store(true, std::memory_order_relaxed);
  write(*batch);
  writing_.store(false, std::memory_order_relaxed);
  // Caught up once nothing waits: the next batch is written with pauses again.
  if (sealed_.batch.load(std::memory_order_acquire) == nullptr) behind_.store(false, std::memory_order_relaxed);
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
  if (options_.background && more && done % options_.backgroundChunk == 0 && !behind_.load(std::memory_order_relaxed)) {
    options_.pause();
  }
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
    noteSpace();
    pauseForSpace();
    lose(batch.size());
    release(batch);
    return;
  }
  sqlite3* db = db_.get();
  std::int64_t inserted = 0;
  std::optional<WriteFailed> failure;
  // The batch's rows are counted in the same transaction (QueryLogCounts.h).
  const bool counting = countsCurrent();
  CountChanges counts;
  try {
    execute(db, "BEGIN");
    sqlite::Statement& insert = insertStatement();
    std::size_t written = 0;
    // Every value is bound without a copy: the texts live in the entry, or in these strings, until
    // the row's step.
    std::string device;
    std::string rule;
    for (const auto& entry : batch) {
      insert.reset();
      insert.bind(1, entry.timestamp.unixSeconds());
      if (entry.deviceID) {
        device = entry.deviceID->description();
        insert.bindStatic(2, device);
      } else {
        insert.bindNull(2);
      }
      insert.bindStatic(3, entry.clientIP);
      insert.bindStatic(4, entry.domain);
      insert.bindStatic(5, toStored(entry.result));
      if (entry.ruleID) {
        rule = entry.ruleID->description();
        insert.bindStatic(6, rule);
      } else {
        insert.bindNull(6);
      }
      if (entry.category) {
        insert.bindStatic(7, toStored(*entry.category));
      } else {
        insert.bindNull(7);
      }
      // A row that fails to insert is left out and the rest of the batch goes on; a full disk
      // ends the batch.
      try {
        if (!insert.step()) {
          ++inserted;
          if (counting) {
            counts.addRow(entry.domain, entry.deviceID ? std::string_view(device) : std::string_view(entry.clientIP),
                          toStored(entry.result),
                          entry.category ? std::optional<std::string_view>(toStored(*entry.category)) : std::nullopt,
                          1);
          }
        }
      } catch (const sqlite::Error& error) {
        if (failedForSpace(db, error.code())) throw WriteFailed{true};
      }
      ++written;
      pauseBetweenChunks(written, written < batch.size());
    }
    insert.reset();
    if (counting && inserted > 0) counts.apply(db);
    try {
      execute(db, "COMMIT");
    } catch (const sqlite::Error&) {
      throw WriteFailed{failedForSpace(db, sqlite3_extended_errcode(db))};
    }
  } catch (const sqlite::Error&) {
    failure = WriteFailed{failedForSpace(db, sqlite3_extended_errcode(db))};
  } catch (const WriteFailed& failed) {
    failure = failed;
  }
  // The statement lets go of the batch's texts and of the transaction before it ends.
  if (insert_) {
    insert_->reset();
    insert_->clearBindings();
  }
  if (failure) {
    // A failed transaction loses its batch; nothing retries it.
    sqlite::executeBestEffort(db, "ROLLBACK");
    lose(batch.size());
    if (failure->forSpace) {
      pauseForSpace();
      // Make room for the next batch, when the log's own rows can give it.
      enforceBounds(batch.size());
    }
  } else {
    rows_ += inserted;
    lose(batch.size() - static_cast<std::size_t>(inserted));
    pausedForSpace_ = false;
    // Into the file now, while there is room for it, rather than when a thousand pages have
    // gathered: the write-ahead file then never holds more than this batch.
    sqlite::executeBestEffort(db, "PRAGMA wal_checkpoint(PASSIVE)");
    // The budget holds after every write, not only before the next.
    enforceBounds(0);
  }
  noteSpace();
  if (options_.purgeAfterFlush()) purgeExpired();
  release(batch);
}

}  // namespace hearthwall
