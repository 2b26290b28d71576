// The query log's bounds: the age purge, the row and byte budget, the free room the log leaves on
// its file system, trimming the oldest rows to keep them, and handing freed pages back.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "HearthwallDNS/QueryLogStore.h"
#include "HearthwallDNS/QueryLogTrimPolicy.h"
#include "platform/SQLite.h"

namespace hearthwall {
using namespace sqlite;
namespace {

// Rows deleted per transaction when trimming, and pages handed back per incremental vacuum step:
// each step's write-ahead frames stay small enough to fit on a nearly full file system, and a
// checkpoint between steps lets the next one reuse them.
constexpr std::int64_t trimChunk = 5000;
constexpr int reclaimChunkPages = 256;

// What a delete returns of each row it removes, for the kept counts (CountChanges::addRow).
constexpr const char* removedRowsCounted = "RETURNING domain, COALESCE(device_id, client_ip), result, category";

}  // namespace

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

void QueryLogStore::noteSpace() {
  const auto room = space();
  spaceShort_.store(room && QueryLogTrimPolicy::isShort(*room), std::memory_order_relaxed);
  spaceLooks_.fetch_add(1, std::memory_order_release);
}

void QueryLogStore::pauseForSpace() {
  pausedForSpace_ = true;
  scheduleRoomLook();
}

void QueryLogStore::watchSpace() {
  queue_.async([this] {
    roomWatchAsked_ = true;
    scheduleRoomLook();
  });
}

void QueryLogStore::scheduleRoomLook() {
  if (roomLookQueued_) return;
  roomLookQueued_ = true;
  queue_.asyncAfter(options_.roomCheckInterval, [this] { lookAtRoom(); });
}

void QueryLogStore::lookAtRoom() {
  roomLookQueued_ = false;
  // Resumed as a write would resume it, without an entry to write: a quiet home sees the notice go
  // as soon as the room is back.
  if (pausedForSpace_ && ensureOpen() && enforceBounds(0)) pausedForSpace_ = false;
  noteSpace();
  if (!spaceShort_) roomWatchAsked_ = false;
  if (pausedForSpace_ || roomWatchAsked_) scheduleRoomLook();
}

std::uint64_t QueryLogStore::usedBytes() {
  sqlite3* db = db_.get();
  const auto pages = pragmaInteger(db, "page_count") - pragmaInteger(db, "freelist_count");
  return static_cast<std::uint64_t>(std::max<std::int64_t>(pages, 0) * pragmaInteger(db, "page_size"));
}

bool QueryLogStore::enforceBounds(std::size_t incoming) {
  try {
    const QueryLogTrimPolicy policy(options_.maxRows, options_.maxBytes);
    if (const auto over = policy.rowsOverCount(rows_); over > 0) trimOldest(over);
    if (const auto over = policy.rowsOverSize(rows_, usedBytes()); over > 0) trimOldest(over);
    // The free room, counting the file's own free pages, must stay above the margin with the
    // incoming rows written (whole pages go to the write-ahead file: twice their share, to be
    // safe). Rounds until it does, or until the log is empty or a trim frees nothing.
    for (;;) {
      const auto room = space();
      if (!room) return true;
      sqlite3* db = db_.get();
      const std::uint64_t used = usedBytes();
      const std::uint64_t freePages = static_cast<std::uint64_t>(pragmaInteger(db, "freelist_count") *
                                                                 pragmaInteger(db, "page_size"));
      const std::int64_t shortfall = QueryLogTrimPolicy::rowsForRoom(rows_, used, freePages, *room, incoming);
      if (shortfall == 0) return true;
      const std::int64_t before = rows_;
      if (before == 0) return false;
      // An older file keeps the pages of deleted rows to itself until it is rebuilt: deleting
      // would give the file system nothing and lose the rows for naught.
      if (pragmaInteger(db, "auto_vacuum") != 2) return false;
      // A chunk at a time, each given back before the next: a chunk after which the file is no
      // smaller (a disk too full to let it shrink) ends the trimming, and the log pauses.
      const std::int64_t pagesBefore = pragmaInteger(db, "page_count");
      trimOldest(std::min(shortfall, trimChunk));
      if (rows_ >= before || pragmaInteger(db, "page_count") >= pagesBefore) return false;
    }
  } catch (const sqlite::Error&) {
    return false;
  }
}

void QueryLogStore::trimOldest(std::int64_t count) {
  sqlite3* db = db_.get();
  {
    Statement remove(db, std::string("DELETE FROM query_log WHERE rowid IN (SELECT rowid FROM query_log ORDER BY ts "
                                     "LIMIT ?) ") +
                             removedRowsCounted);
    while (count > 0 && rows_ > 0) {
      remove.bind(1, std::min(count, trimChunk));
      std::int64_t removed = 0;
      try {
        removed = deleteRows(remove);
      } catch (const sqlite::Error&) {
        break;
      }
      if (removed == 0) {
        rows_ = 0;
        break;
      }
      rows_ = std::max<std::int64_t>(rows_ - removed, 0);
      count -= removed;
      sqlite::executeBestEffort(db, "PRAGMA wal_checkpoint(PASSIVE)");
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
  } catch (const sqlite::Error&) {
    // The pages stay free inside the file and are reused by the next rows.
  }
}

void QueryLogStore::purgeExpired() {
  if (!db_) return;
  try {
    Statement purge(db_.get(), std::string("DELETE FROM query_log WHERE ts < ? ") + removedRowsCounted);
    purge.bind(1, options_.clock->now().adding(-options_.retention).unixSeconds());
    if (const std::int64_t removed = deleteRows(purge); removed > 0) {
      rows_ = std::max<std::int64_t>(rows_ - removed, 0);
      reclaim();
    }
  } catch (const sqlite::Error&) {
    // Purging again later is all that can be done.
  }
}

}  // namespace hearthwall
