#pragma once
// The query log's writer: on the log's queue, it takes the batches the intake sealed and writes each
// in one transaction, and keeps the file within its bounds. Besides the age purge, the oldest rows
// go once the log holds more than `maxRows` rows or its rows take more than `maxBytes`, and
// whenever the file system's free room falls below its margin (`QueryLogTrimPolicy` says how many
// go); freed pages go back to the file system at once.
//
// When even an empty log would not leave the margin free (something else filled the disk), or a
// write fails for lack of space, the log pauses: batches are dropped and counted until space
// returns, and then writing resumes by itself (while paused the writer looks at the room on a
// timer, so it resumes, and stops saying it is paused, with nothing to write). Rows are trimmed for
// the margin only where that gives the file system room: not from an older file that keeps freed
// pages to itself, and no further once a chunk trimmed leaves the file no smaller. Lookups are
// never held up by any of this.
//
// A batch's fixed cost is kept small, since at a family's pace it is most of the writer's work:
// each batch looks once at the file system's room, and the bounds, the status and the checkpoint
// all go by that look; the file's page counts are read once and again only after a trim. The
// write-ahead file is folded back into the file (a checkpoint, which writes each page it holds and
// syncs both files) once it has gathered its share of the byte budget, not after every batch;
// on a disk near its margin it still is, since frames that could not be copied into a file on a
// full disk would hold the disk full (QueryLogTrimPolicy::checkpointDue).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "HearthwallDNS/QueryLogDatabase.h"
#include "HearthwallDNS/QueryLogIntake.h"
#include "core/QueryLogPayloads.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/SerialQueue.h"

namespace hearthwall {

class QueryLogWriter {
 public:
  using Batch = QueryLogIntake::Batch;

  // The daemon's budget: a month of a household that blocks up to 16,000 lookups a day (most
  // block a few thousand), and statistics over all of it stay under half a second. Only a device
  // that asks for blocked names many times a second all day reaches it, and then the oldest rows
  // go first. The byte budget is for rows of long names: a typical row takes about 170 bytes.
  static constexpr std::int64_t defaultMaxRows = 500'000;
  static constexpr std::uint64_t defaultMaxBytes = 128ull * 1024 * 1024;
  static constexpr auto backgroundPause = std::chrono::microseconds(50);

  struct Settings {
    // Age in seconds after which rows are deleted.
    double retention = QueryLogEntry::retentionSeconds;
    // Gives "now" for the purge; must outlive the writer.
    const Clock* clock = &systemClock();
    // Whether a write also purges; by default one in 500 at random.
    std::function<bool()> purgeAfterFlush;
    // Whether the log's queue runs at low priority (nice 10), behind the threads that answer:
    // under a flood beyond what it can write the log then falls behind (and drops its oldest
    // pending entries) rather than slowing answers. Not at idle priority, which gets next to no
    // time while every core is busy: on a computer with other work that writer waited for a core
    // nine tenths of the time and dropped a third of the rows of a 20,000 q/s flood.
    bool background = false;
    // With `background`: a batch is written and released in chunks of this many entries, with
    // `pause` between two chunks (by default a sleep of `backgroundPause`). The scheduler does
    // not keep a low-priority thread strictly behind the others: it may pick it over a runnable
    // thread of the same process and then leave it the core for a while, and a DNS loop waiting
    // behind the writer answered that much later. Each chunk is about a third of a millisecond of
    // work; sleeping after it hands the core back. A writer that is behind (a batch came due
    // before it had written the one before) does not pause: on a busy core each pause waits for
    // the core's next turn, time the writer no longer has.
    std::size_t backgroundChunk = 256;
    std::function<void()> pause;
    // The bounds above the age purge: past either the oldest rows go, a tenth of the budget at a
    // time so that trimming stays occasional.
    std::int64_t maxRows = defaultMaxRows;
    std::uint64_t maxBytes = defaultMaxBytes;
    // While the log is paused for space (or a caller asked, watchSpace), how often it looks at
    // the file system's room again, so that it resumes, and says so, without waiting for an entry
    // to write. No timer runs otherwise.
    std::chrono::milliseconds roomCheckInterval = std::chrono::seconds(3);
    // Once no flood's batch came for this long (the flood ended), what it changed of the counts is
    // folded in, rather than keeping its memory until the next trim or statistics request; at once
    // when a batch leaves nothing pending before then. A timer runs only while a flood lasts.
    std::chrono::milliseconds floodFoldDelay = std::chrono::seconds(2);
    // Once no batch at all came for this long (the household went quiet), what waits of the counts
    // is folded in: a lull does not keep the memory of the names before it (about a megabyte for
    // 10,000 distinct names) until the next trim. While lookups go on, even a few a minute, the
    // changes wait for a larger fold. A timer runs only while changes wait.
    std::chrono::milliseconds quietFoldDelay = std::chrono::seconds(10);
  };

  // Writes to `database` what `intake` hands over, on `queue`; all three outlive the writer.
  QueryLogWriter(Settings settings, QueryLogDatabase& database, QueryLogIntake& intake, SerialQueue& queue);
  QueryLogWriter(const QueryLogWriter&) = delete;
  QueryLogWriter& operator=(const QueryLogWriter&) = delete;

  // Before the queue runs: the file could not be opened for lack of room, so the log starts paused
  // and opens it once space returns.
  void startPaused() { pausedForSpace_ = true; }

  // The queue's work. Once after opening: makes the file give freed pages back, then purges and
  // enforces the bounds.
  void startUp();
  // Writes the batch the intake sealed, if any.
  void writeSealed();
  // Before a read: writes the sealed batch and then everything still pending.
  void flush();
  // Opens the file when an earlier try failed; true when it is open. A try that failed for lack of
  // room pauses the log.
  bool ensureOpen();

  // Whether the log is paused because its file system is full. Any thread.
  bool pausedForSpace() const { return pausedForSpace_.load(std::memory_order_relaxed); }
  // What the writer found when it last looked at its file system's free room (at start, once for
  // each write and while paused): whether it was short of the room the log leaves free, and how many looks it has
  // taken, so that a caller can tell a look taken after a moment of its own. Any thread.
  bool spaceShort() const { return spaceShort_.load(std::memory_order_relaxed); }
  std::uint64_t spaceLooks() const { return spaceLooks_.load(std::memory_order_acquire); }
  // Looks at the file system's room every roomCheckInterval until it is no longer short, as it
  // does by itself while paused. Any thread.
  void watchSpace();

 private:
  // Writes one batch in one transaction; folds the counts' waiting changes near the margin or once
  // they are many; then, on one write in 500, purges; then frees the batch's entries, leaving it
  // empty.
  void write(Batch& batch);
  // Frees a batch's entries (in chunks, for a background writer).
  void release(Batch& batch);
  // After `done` entries of a batch's writing or releasing, with `more` to follow: pauses at the
  // end of each chunk of a background writer's work.
  void pauseBetweenChunks(std::size_t done, bool more);

  // Notes what a look at the file system's free room found (spaceShort, spaceLooks).
  void noteSpace(const std::optional<FileSystemSpace>& room);
  // Pauses the log for lack of space and watches the room until it is back.
  void pauseForSpace();
  // Queues the next look at the room, unless one is queued.
  void scheduleRoomLook();
  // Every roomCheckInterval while paused or asked: resumes the log when the room is back
  // (trimming what the bounds ask), notes the room, and looks again while still short.
  void lookAtRoom();
  // Trims the oldest rows until the bounds hold and the margin is free with `incoming` rows
  // written; false when the margin cannot be reached (the log is empty, or writing the trim
  // failed). `room` is the file system's room as last looked at; it is looked at again after each
  // trim.
  bool enforceBounds(std::size_t incoming, std::optional<FileSystemSpace>& room);
  // The last batch of a kind (a flood's, or any) and the quiet after it that has the counts'
  // waiting changes folded in; whether a look for that quiet is queued.
  struct QuietWatch {
    std::chrono::steady_clock::time_point last{};
    std::chrono::milliseconds quiet{};
    bool queued = false;
  };
  // Folds the counts' waiting changes into the file near the margin, once they are many, when a
  // flood ends and when the household goes quiet: at once after a batch (`batchRows` written; none
  // for a trim's chunk) that leaves nothing pending within floodFoldDelay of the flood's last
  // batch, else by the watches.
  void foldWhenDue(std::size_t batchRows = 0);
  // Looks, `delay` from now, whether `watch.quiet` has passed since `watch.last`, and then folds
  // what waits; looks again when it has not. A household's own batches rarely bring enough new
  // names to fold while it is busy, and are left to wait.
  void foldOnceQuiet(QuietWatch& watch, std::chrono::steady_clock::duration delay);
  // Trims the oldest rows until the row and byte budgets hold, with no look at the room.
  void keepBudget();
  // Deletes the `count` oldest rows, a chunk per transaction; then folds what that changed of the
  // counts (after each chunk, near the margin or with many changes waiting) and gives the pages
  // back: all of them, or for a trim to the budgets (`forBudget`) those beyond what the next rows
  // will fill.
  void trimOldest(std::int64_t count, bool forBudget);
  // Hands the free pages of the file back to the file system, all but `keep` of them.
  void reclaim(std::int64_t keep = 0);
  void purgeExpired();

  Settings settings_;
  QueryLogDatabase& database_;
  QueryLogIntake& intake_;
  SerialQueue& queue_;
  std::atomic<bool> pausedForSpace_{false};
  std::atomic<bool> spaceShort_{false};
  std::atomic<std::uint64_t> spaceLooks_{0};
  // Owned by the queue: a look at the room is queued; a caller asked to watch it.
  bool roomLookQueued_ = false;
  bool roomWatchAsked_ = false;
  // Owned by the queue: whether the room, when the bounds last looked at it, was near the margin
  // (QueryLogTrimPolicy::nearMargin).
  bool nearMargin_ = false;
  // Owned by the queue: the flood's last batch and the end of the flood; any last batch and the
  // household's quiet.
  QuietWatch floodEnd_;
  QuietWatch householdQuiet_;
  // Called between the parts of the writer's own folds; empty unless `background`.
  std::function<void()> foldPause_;
};

}  // namespace hearthwall
