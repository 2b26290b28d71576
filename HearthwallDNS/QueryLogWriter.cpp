// The query log's writer: see QueryLogWriter.h. Taking the intake's batches and writing each in one
// transaction, its start-up work, then the bounds (the age purge, the row and byte budget, the
// free room the log leaves on its file system, trimming the oldest rows to keep them, handing freed
// pages back) and the watch on the room while the log is paused.
#include "HearthwallDNS/QueryLogWriter.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "HearthwallDNS/QueryLogCounts.h"
#include "HearthwallDNS/QueryLogTrimPolicy.h"
#include "platform/SQLite.h"

namespace hearthwall {
using namespace querylog;
using namespace sqlite;
namespace {

// The failure a write step or statement met, kept for the transaction's end.
struct WriteFailed {
  bool forSpace;
};

// Rows deleted per transaction when trimming, and pages handed back per incremental vacuum step:
// each step's write-ahead frames stay small enough to fit on a nearly full file system, and a
// checkpoint between steps lets the next one reuse them.
constexpr std::int64_t trimChunk = 5000;
// A batch of this many rows or more is a flood's: a second of 5,000 blocked lookups. Below it the
// changes wait for a fold of many more, which costs less a key (a device asking 2,000 blocked names
// a second all day folds 100,000 keys at a time, not a few thousand every few seconds).
constexpr std::size_t floodBatchRows = 5000;
constexpr int reclaimChunkPages = 256;

// What a removal reads of each row: what the counts hold of it, then its place in the order rows
// are removed in, (ts, rowid), which the time index keeps.
constexpr const char* rowsToRemove =
    "SELECT domain, COALESCE(device_id, client_ip), result, category, ts, rowid FROM query_log ";

bool oneInFiveHundred() {
  std::random_device source;
  return std::uniform_int_distribution<int>(0, 499)(source) == 0;
}

}  // namespace

QueryLogWriter::QueryLogWriter(Settings settings, QueryLogDatabase& database, QueryLogIntake& intake,
                               SerialQueue& queue)
    : settings_(std::move(settings)), database_(database), intake_(intake), queue_(queue) {
  if (!settings_.clock) settings_.clock = &systemClock();
  if (!settings_.purgeAfterFlush) settings_.purgeAfterFlush = oneInFiveHundred;
  if (!settings_.pause) settings_.pause = [] { std::this_thread::sleep_for(backgroundPause); };
  settings_.backgroundChunk = std::max<std::size_t>(settings_.backgroundChunk, 1);
  // A fold hands the core back between its parts as a batch does between its chunks.
  if (settings_.background) {
    foldPause_ = [this] {
      if (!intake_.behind()) settings_.pause();
    };
  }
  floodEnd_.quiet = settings_.floodFoldDelay;
  householdQuiet_.quiet = settings_.quietFoldDelay;
}

bool QueryLogWriter::ensureOpen() {
  if (database_.ensureOpen()) return true;
  if (database_.openFailedForSpace()) pausedForSpace_ = true;
  return false;
}

void QueryLogWriter::startUp() {
  // Only a log that could not open for lack of space comes here without a connection.
  if (!ensureOpen()) {
    noteSpace(database_.space());
    pauseForSpace();
    return;
  }
  purgeExpired();
  // A disk found full at start shows in the status before the first write; one that opened after
  // all is not paused.
  auto space = database_.space();
  const bool fits = enforceBounds(0, space);
  noteSpace(space);
  if (fits) {
    pausedForSpace_ = false;
  } else {
    pauseForSpace();
  }
  // An older file keeps freed pages to itself until it is rebuilt once in incremental mode; the
  // rebuild copies the whole file, so it waits for room for that copy.
  sqlite3* db = database_.connection();
  try {
    if (pragmaInteger(db, "auto_vacuum") != 2) {
      const auto room = database_.space();
      if (QueryLogTrimPolicy::roomToRebuild(database_.usedBytes(), room)) {
        execute(db, "PRAGMA auto_vacuum = INCREMENTAL");
        execute(db, "VACUUM");
        execute(db, "PRAGMA wal_checkpoint(TRUNCATE)");
      }
    }
  } catch (const sqlite::Error&) {
    // Tried again at the next start.
  }
}

void QueryLogWriter::writeSealed() {
  const auto batch = intake_.takeSealed();
  if (!batch) return;
  write(*batch);
  intake_.doneWriting();
}

void QueryLogWriter::flush() {
  auto pending = intake_.takeAll();
  if (pending.sealed) write(*pending.sealed);
  write(pending.rest);
}

void QueryLogWriter::pauseBetweenChunks(std::size_t done, bool more) {
  if (settings_.background && more && done % settings_.backgroundChunk == 0 && !intake_.behind()) {
    settings_.pause();
  }
}

void QueryLogWriter::release(Batch& batch) {
  // A busy second's batch holds tens of thousands of entries, each with text of its own to free.
  std::size_t freed = 0;
  while (!batch.empty()) {
    batch.pop_front();
    pauseBetweenChunks(++freed, !batch.empty());
  }
}

void QueryLogWriter::write(Batch& batch) {
  if (batch.empty()) return;
  // The batch's one look at the file system's room: the bounds, what the status says and the
  // checkpoint all go by it.
  auto room = database_.space();
  const bool fits = ensureOpen() && enforceBounds(batch.size(), room);
  noteSpace(room);
  // Paused for lack of space: the batch is lost (and counted) until the room is back.
  if (!fits) {
    pauseForSpace();
    intake_.lose(batch.size());
    release(batch);
    return;
  }
  sqlite3* db = database_.connection();
  std::int64_t inserted = 0;
  std::optional<WriteFailed> failure;
  // The batch's rows are counted once it is committed, and folded into the file's counts later
  // (QueryLogCounts.h).
  const bool counting = database_.countsCurrent();
  CountChanges counts;
  try {
    execute(db, "BEGIN");
    sqlite::Statement& insert = database_.insertStatement();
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
    if (counting && inserted > 0) database_.markCountsBehind();
    try {
      execute(db, "COMMIT");
    } catch (const sqlite::Error&) {
      throw WriteFailed{failedForSpace(db, sqlite3_extended_errcode(db))};
    }
    if (counting && inserted > 0) database_.addUnfolded(std::move(counts));
  } catch (const sqlite::Error&) {
    failure = WriteFailed{failedForSpace(db, sqlite3_extended_errcode(db))};
  } catch (const WriteFailed& failed) {
    failure = failed;
  }
  // The statement lets go of the batch's texts and of the transaction before it ends.
  database_.releaseInsert();
  if (failure) {
    // A failed transaction loses its batch; nothing retries it.
    sqlite::executeBestEffort(db, "ROLLBACK");
    intake_.lose(batch.size());
    if (failure->forSpace) {
      pauseForSpace();
      // Make room for the next batch, when the log's own rows can give it.
      auto now = database_.space();
      enforceBounds(batch.size(), now);
      noteSpace(now);
    }
  } else {
    database_.addRows(inserted);
    intake_.lose(batch.size() - static_cast<std::size_t>(inserted));
    pausedForSpace_ = false;
    foldWhenDue(static_cast<std::size_t>(inserted));
    // Into the file once the write-ahead file has gathered enough, or at once on a disk near its
    // margin, where it never holds more than this batch.
    if (QueryLogTrimPolicy(settings_.maxRows, settings_.maxBytes).checkpointDue(database_.walBytes(), room)) {
      sqlite::executeBestEffort(db, "PRAGMA wal_checkpoint(PASSIVE)");
    }
    // The budget holds after every write, not only before the next. (The room for this batch was
    // made before it.)
    keepBudget();
  }
  if (settings_.purgeAfterFlush()) purgeExpired();
  release(batch);
}

// ---- The bounds and the free room

void QueryLogWriter::noteSpace(const std::optional<FileSystemSpace>& room) {
  spaceShort_.store(room && QueryLogTrimPolicy::isShort(*room), std::memory_order_relaxed);
  spaceLooks_.fetch_add(1, std::memory_order_release);
}

void QueryLogWriter::pauseForSpace() {
  pausedForSpace_ = true;
  scheduleRoomLook();
}

void QueryLogWriter::watchSpace() {
  queue_.async([this] {
    roomWatchAsked_ = true;
    scheduleRoomLook();
  });
}

void QueryLogWriter::scheduleRoomLook() {
  if (roomLookQueued_) return;
  roomLookQueued_ = true;
  queue_.asyncAfter(settings_.roomCheckInterval, [this] { lookAtRoom(); });
}

void QueryLogWriter::lookAtRoom() {
  roomLookQueued_ = false;
  // Resumed as a write would resume it, without an entry to write: a quiet home sees the notice go
  // as soon as the room is back.
  auto room = database_.space();
  if (pausedForSpace_ && ensureOpen() && enforceBounds(0, room)) pausedForSpace_ = false;
  noteSpace(room);
  if (!spaceShort_) roomWatchAsked_ = false;
  if (pausedForSpace_ || roomWatchAsked_) scheduleRoomLook();
}

bool QueryLogWriter::enforceBounds(std::size_t incoming, std::optional<FileSystemSpace>& room) {
  try {
    const QueryLogTrimPolicy policy(settings_.maxRows, settings_.maxBytes);
    nearMargin_ = policy.nearMargin(room);
    auto use = database_.fileUse();
    // The file and its file system are measured again only when a trim changed them.
    const auto trim = [&](std::int64_t count, bool forBudget) {
      trimOldest(count, forBudget);
      use = database_.fileUse();
      room = database_.space();
      nearMargin_ = policy.nearMargin(room);
    };
    if (const auto over = policy.rowsOverCount(database_.rows()); over > 0) trim(over, true);
    if (const auto over = policy.rowsOverSize(database_.rows(), use.usedBytes()); over > 0) trim(over, true);
    // The free room, counting the file's own free pages, must stay above the margin with the
    // incoming rows written (whole pages go to the write-ahead file: twice their share, to be
    // safe). Rounds until it does, or until the log is empty or a trim frees nothing.
    for (;;) {
      if (!room) return true;
      const std::int64_t shortfall = QueryLogTrimPolicy::rowsForRoom(database_.rows(), use.usedBytes(), use.freeBytes(),
                                                                     *room, incoming);
      if (shortfall == 0) return true;
      const std::int64_t before = database_.rows();
      if (before == 0) return false;
      // An older file keeps the pages of deleted rows to itself until it is rebuilt: deleting
      // would give the file system nothing and lose the rows for naught.
      if (pragmaInteger(database_.connection(), "auto_vacuum") != 2) return false;
      // A chunk at a time, each given back before the next: a chunk after which the file is no
      // smaller (a disk too full to let it shrink) ends the trimming, and the log pauses.
      const std::int64_t pagesBefore = use.pages;
      trim(std::min(shortfall, trimChunk), false);
      if (database_.rows() >= before || use.pages >= pagesBefore) return false;
    }
  } catch (const sqlite::Error&) {
    return false;
  }
}

void QueryLogWriter::foldWhenDue(std::size_t batchRows) {
  const auto now = std::chrono::steady_clock::now();
  if (batchRows >= floodBatchRows) {
    floodEnd_.last = now;
    foldOnceQuiet(floodEnd_, settings_.floodFoldDelay);
  }
  // Nothing came in while a batch of the flood was written: it was the flood's last, and its
  // fold belongs to it rather than to whatever comes next.
  const bool floodOver = batchRows > 0 && now - floodEnd_.last < settings_.floodFoldDelay &&
                         intake_.pendingEntries() == 0;
  if (nearMargin_ || floodOver || database_.unfoldedKeys() >= QueryLogDatabase::foldKeys) {
    database_.foldCounts(foldPause_);
  }
  if (batchRows > 0) {
    householdQuiet_.last = now;
    if (database_.unfoldedKeys() > 0) foldOnceQuiet(householdQuiet_, settings_.quietFoldDelay);
  }
}

void QueryLogWriter::foldOnceQuiet(QuietWatch& watch, std::chrono::steady_clock::duration delay) {
  if (watch.queued) return;
  watch.queued = true;
  queue_.asyncAfter(delay, [this, &watch] {
    watch.queued = false;
    // Counted from the last batch, not from this look: a look that comes late (the process was
    // stopped, or the queue busy) folds at once when it has been quiet long enough.
    const auto over = watch.last + watch.quiet;
    const auto now = std::chrono::steady_clock::now();
    if (now < over) {
      foldOnceQuiet(watch, over - now);
    } else if (database_.isOpen()) {
      database_.foldCounts(foldPause_);
    }
  });
}

void QueryLogWriter::keepBudget() {
  try {
    const QueryLogTrimPolicy policy(settings_.maxRows, settings_.maxBytes);
    if (const auto over = policy.rowsOverCount(database_.rows()); over > 0) trimOldest(over, true);
    if (const auto over = policy.rowsOverSize(database_.rows(), database_.usedBytes()); over > 0) {
      trimOldest(over, true);
    }
  } catch (const sqlite::Error&) {
    // Trimmed after the next write.
  }
}

void QueryLogWriter::trimOldest(std::int64_t count, bool forBudget) {
  sqlite3* db = database_.connection();
  const QueryLogTrimPolicy policy(settings_.maxRows, settings_.maxBytes);
  {
    Statement remove(db, std::string(rowsToRemove) + "ORDER BY ts, rowid LIMIT ?");
    while (count > 0 && database_.rows() > 0) {
      remove.bind(1, std::min(count, trimChunk));
      std::int64_t removed = 0;
      try {
        removed = database_.deleteRows(remove);
      } catch (const sqlite::Error&) {
        break;
      }
      if (removed == 0) {
        database_.setRows(0);
        break;
      }
      count -= removed;
      foldWhenDue();
      // A trim for room folds each chunk back at once, as does any on a disk near its margin; one
      // to the budgets lets the write-ahead file gather its share first, as a batch does: a
      // checkpoint syncs both files, and one per chunk was some twenty syncs a second while a flood
      // kept the log at its bound.
      if (!forBudget || nearMargin_ || database_.walBytes() >= policy.walLimit()) {
        sqlite::executeBestEffort(db, "PRAGMA wal_checkpoint(PASSIVE)");
      }
      if (settings_.background) settings_.pause();
    }
  }
  // The trim's names leave the counts in one pass, not one per chunk.
  database_.foldCounts(foldPause_);
  // A trim to the budgets at the bound makes room for rows that come right after: handing their
  // pages back would move as many pages of the newest rows into the holes, only for the file to
  // grow again by as much (a fifth of the trim's time).
  std::int64_t keep = 0;
  if (forBudget) {
    try {
      const auto use = database_.fileUse();
      keep = policy.pagesToKeep(database_.rows(), use.usedBytes(), static_cast<std::uint64_t>(use.pageSize));
    } catch (const sqlite::Error&) {
      // Every free page goes back.
    }
  }
  // With the statement gone, so nothing holds the checkpoint back.
  reclaim(keep);
}

void QueryLogWriter::reclaim(std::int64_t keep) {
  sqlite3* db = database_.connection();
  try {
    if (pragmaInteger(db, "auto_vacuum") == 2) {
      for (std::int64_t left = pragmaInteger(db, "freelist_count"); left > keep;) {
        const std::string step = "PRAGMA incremental_vacuum(" +
                                 std::to_string(std::min<std::int64_t>(reclaimChunkPages, left - keep)) + ")";
        execute(db, step.c_str());
        // Moves the pages into the file and cuts it to its new size; the next step reuses the
        // write-ahead file's room.
        execute(db, "PRAGMA wal_checkpoint(PASSIVE)");
        const std::int64_t now = pragmaInteger(db, "freelist_count");
        if (now >= left) break;
        left = now;
        if (settings_.background) settings_.pause();
      }
    }
    execute(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const sqlite::Error&) {
    // The pages stay free inside the file and are reused by the next rows.
  }
  database_.releaseCache();
}

void QueryLogWriter::purgeExpired() {
  if (!database_.isOpen()) return;
  try {
    Statement purge(database_.connection(), std::string(rowsToRemove) + "WHERE ts < ? ORDER BY ts, rowid");
    purge.bind(1, settings_.clock->now().adding(-settings_.retention).unixSeconds());
    if (database_.deleteRows(purge) > 0) reclaim();
  } catch (const sqlite::Error&) {
    // Purging again later is all that can be done.
  }
}

}  // namespace hearthwall
