#pragma once
// The daemon's log of filtered lookups in the SQLite file "querylog.sqlite": entries are collected
// in memory and written in one transaction a second; pages and statistics are answered from the
// file. All database work runs on the store's own serial queue. `append` may be called from any
// thread and never waits; `flushNow`, `page` and `stats` block their caller until the queue has
// run them. Callers on an event loop `offload` the call to `queue()` instead and resume when it is
// done, so no event-loop thread ever waits for SQLite.
//
// Each appending thread hands its entries to an intake slot of its own, so the DNS loops share no
// lock on the way: a slot's lock is taken by its thread and, once per batch, for the moment it
// takes to swap the slot's entries out. The queue may run at low priority, and such a
// thread can sit descheduled for a while when the machine has other work, whatever it holds at
// that moment. So appends never touch a lock the queue's worker takes on its own: a small
// intake thread of normal priority seals the entries of a due batch and hands them over through
// one lock-free slot. Only `flushNow`, `page` and `stats`, which the app asks for now and then,
// take the pending entries from the worker.
//
// The file stays bounded: besides the age purge, the oldest rows go once the log holds more than
// `maxRows` rows or its rows take more than `maxBytes`, and whenever the file system's free room
// falls below its margin (`QueryLogTrimPolicy` says how many go). The file is kept in incremental
// auto-vacuum mode, so the pages of removed rows go back to the file system at once. When even an
// empty log would not leave the margin free (something else filled the disk), or a write fails for
// lack of space, the log pauses: entries are dropped and counted until space returns, and then
// writing resumes by itself (while paused it looks at the room on a timer, so it resumes, and
// stops saying it is paused, with nothing to write). Rows are trimmed for the margin only where
// that gives the file system room: not from an older file that keeps freed pages to itself, and
// no further once a chunk trimmed leaves the file no smaller. Lookups are never held up by any
// of this.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "HearthwallDNS/QueryLogSink.h"
#include "core/QueryLogPayloads.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Logger.h"
#include "platform/SerialQueue.h"

struct sqlite3;

namespace hearthwall {
namespace sqlite {
class Statement;
}

class QueryLogStore final : public QueryLogSink {
 public:
  enum class StoreErrorKind { open, sql };
  using StoreError = TypedError<StoreErrorKind>;
  // "Couldn't open the query log: <message>"
  static StoreError openError(std::string_view message);
  // "Query log error: <message>"
  static StoreError sqlError(std::string_view message);

  struct Options {
    // Age in seconds after which rows are deleted.
    double retention = 2592000;
    // Seconds between a batch's first entry and its write.
    double flushDelay = 1.0;
    // Entries waiting for a write beyond this count push out the oldest ones.
    std::size_t maxPending = 100000;
    // Likewise beyond this many bytes (`entryBytes` each), so a flood of long names cannot pile up
    // memory that stays with the process after the burst: about 20,000 entries of typical names,
    // far above a household's second of lookups.
    std::size_t maxPendingBytes = 4 * 1024 * 1024;
    // Gives "now" for the purge; must outlive the store.
    const Clock* clock = &systemClock();
    // Whether a flush that wrote something also purges; by default one in 500 at random.
    std::function<bool()> purgeAfterFlush;
    // Whether the store's queue runs at low priority (nice 10), behind the threads that answer:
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
    // The size of the file system holding the log and its free room; statvfs of the file's folder
    // when empty. A throw counts as plenty of room.
    std::function<FileSystemSpace()> space;
    // Where the count of dropped entries is reported, at most once per `dropReportInterval`, while
    // entries are being dropped. Nothing is logged when null.
    std::shared_ptr<Logger> logger;
    std::chrono::milliseconds dropReportInterval = std::chrono::minutes(1);
    // While the log is paused for space (or a caller asked, watchSpace), how often it looks at
    // the file system's room again, so that it resumes, and says so, without waiting for an entry
    // to write. No timer runs otherwise.
    std::chrono::milliseconds roomCheckInterval = std::chrono::seconds(3);
  };
  static constexpr auto backgroundPause = std::chrono::microseconds(50);

  // The daemon's budget: a month of a household that blocks up to 16,000 lookups a day (most
  // block a few thousand), and statistics over all of it stay under half a second. Only a device
  // that asks for blocked names many times a second all day reaches it, and then the oldest rows
  // go first. The byte budget is for rows of long names: a typical row takes about 170 bytes.
  static constexpr std::int64_t defaultMaxRows = 500'000;
  static constexpr std::uint64_t defaultMaxBytes = 128ull * 1024 * 1024;

  // Opens (creating when missing) the database at `path`, prepares its table, indexes and the
  // `category` column, and queues one purge and one check of the bounds. Throws StoreError, except
  // on a full file system: the store then starts paused and opens the file once space returns.
  static std::shared_ptr<QueryLogStore> openDatabase(const std::string& path, double retention, double flushDelay);
  static std::shared_ptr<QueryLogStore> openDatabase(const std::string& path, Options options);

  // Writes what is still pending, then closes the connection.
  ~QueryLogStore() override;
  QueryLogStore(const QueryLogStore&) = delete;
  QueryLogStore& operator=(const QueryLogStore&) = delete;

  // Queues one entry for the next batch; the first entry of a batch schedules its write.
  void append(QueryLogEntry entry) override;
  // Writes every pending entry now and waits for it.
  void flushNow();
  // Writes every pending entry, then closes the connection and waits for both: the last
  // connection's close folds the write-ahead log back into the file and removes it and its index,
  // so a stopped daemon leaves the log whole in one file. A later entry or read opens it again.
  void closeNow();
  // At most `limit` entries the request selects, newest first; pending entries are written first.
  // Throws StoreError.
  std::vector<QueryLogEntry> page(const QueryLogRequest& request);
  // Counts of the entries the request selects, with `error` absent. Throws StoreError.
  QueryStats stats(const QueryLogRequest& request);

  // The store's queue, where `page`, `stats` and `flushNow` run inline: event-loop callers
  // `offload` their call to it. Only while the store lives.
  BlockingWorker& queue() { return queue_; }

  // Entries lost since opening: pushed out of a full pending batch, or in a write that failed or
  // was held back for lack of space.
  std::uint64_t droppedEntries() const;
  // Entries lost since the last report (at most two report intervals ago); 0 once a whole
  // interval has passed without a loss.
  std::uint64_t recentlyDropped() const;
  // Whether the log is paused because its file system is full.
  bool pausedForSpace() const { return pausedForSpace_.load(std::memory_order_relaxed); }
  // What the writer found when it last looked at its file system's free room (at start and after
  // each write): whether it was short of the room the log leaves free, and how many looks it has
  // taken, so that a caller can tell a look taken after a moment of its own.
  bool spaceShort() const { return spaceShort_.load(std::memory_order_relaxed); }
  std::uint64_t spaceLooks() const { return spaceLooks_.load(std::memory_order_acquire); }
  // Looks at the file system's room every roomCheckInterval until it is no longer short, as it
  // does by itself while paused: for a caller that met the full disk itself (a failed save) and
  // says so until the room is back. Any thread.
  void watchSpace();
  // Rows in the log, as the queue counts them (after the pending writes, trims and purges it ran).
  std::int64_t rowCount();
  // Entries handed in and not yet sealed into a batch for the worker.
  std::size_t pendingEntries() const;

  // What one pending entry counts against `maxPendingBytes`: the entry and the text it holds.
  static std::size_t entryBytes(const QueryLogEntry& entry);

 private:
  struct ConnectionCloser {
    void operator()(sqlite3* db) const;
  };

  using Batch = std::deque<QueryLogEntry>;
  // The one batch sealed and not yet taken by the worker; deletes what is left at the end.
  struct SealedSlot {
    std::atomic<Batch*> batch{nullptr};
    ~SealedSlot() { delete batch.load(); }
  };
  // One appending thread's pending entries (threads beyond the slots' count share them).
  struct alignas(64) IntakeSlot {
    std::mutex mutex;
    Batch entries;
  };
  static constexpr std::size_t intakeSlotCount = 64;

  explicit QueryLogStore(Options options);
  // Throws StoreError.
  void open();
  // Closes the connection and the statements prepared on it.
  void close();
  // The insert statement, prepared once per connection. Throws sqlite::Error.
  sqlite::Statement& insertStatement();
  // The calling thread's intake slot.
  IntakeSlot& intakeSlot();
  // Moves every intake slot's entries to the end of `batch`. Under sealMutex_.
  void drainIntake(Batch& batch);
  // On the queue: opens the file when an earlier try failed for lack of space; true when open.
  bool ensureOpen();
  // On the queue, once after opening: counts the rows, makes the file give freed pages back, then
  // purges and enforces the bounds.
  void startUp();
  // The file system's size and free room; nothing when it cannot be read.
  std::optional<FileSystemSpace> space() const;
  // Looks at the file system's free room and notes what it found (spaceShort, spaceLooks).
  void noteSpace();
  // On the queue: pauses the log for lack of space and watches the room until it is back.
  void pauseForSpace();
  // On the queue: queues the next look at the room, unless one is queued.
  void scheduleRoomLook();
  // On the queue, every roomCheckInterval while paused or asked: resumes the log when the room is
  // back (trimming what the bounds ask), notes the room, and looks again while still short.
  void lookAtRoom();
  // Trims the oldest rows until the bounds hold and the margin is free; false when the margin
  // cannot be reached (the log is empty, or writing the trim failed).
  bool enforceBounds(std::size_t incoming);
  // Deletes the `count` oldest rows, a chunk per transaction; then gives the pages back.
  void trimOldest(std::int64_t count);
  // Hands the free pages of the file back to the file system.
  void reclaim();
  // Bytes the rows take in the file (pages in use).
  std::uint64_t usedBytes();
  // Counts entries a write lost.
  void lose(std::size_t count);
  // Logs the count of entries dropped since the last report, if any; returns it.
  std::uint64_t logDrops();
  // The intake's report of dropped entries, rescheduled every interval.
  void reportDrops();
  // Queues a seal of the pending entries `delay` from now.
  void scheduleSeal(double delay);
  // The intake's work: hands a due batch to the worker, or looks again after a twentieth of a
  // delay while the worker has not taken the previous one (the pending limits bound both).
  void seal();
  // The queue's work: writes the sealed batch, if any.
  void writeSealed();
  // The queue's work before a read: writes the sealed batch and then everything still pending.
  void flush();
  // Writes one batch in one transaction; then, on one write in 500, purges; then frees the
  // batch's entries, leaving it empty.
  void write(Batch& batch);
  // Frees a batch's entries (in chunks, for a background store).
  void release(Batch& batch);
  // After `done` entries of a batch's writing or releasing, with `more` to follow: pauses at the
  // end of each chunk of a background store's work.
  void pauseBetweenChunks(std::size_t done, bool more);
  void purgeExpired();
  // The counts kept beside the rows (QueryLogCounts.h). On the queue: whether they match the rows,
  // that is no other connection wrote since they were checked; the statistics read the rows
  // themselves when they do not.
  bool countsCurrent();
  // On the queue, once the connection is open: checks the counts against the rows and counts again
  // when they differ, or at once with `recount` (another connection wrote).
  void checkCounts(bool recount = false);
  // Runs `remove`, a DELETE that returns each row's name, device (or client address), result and
  // category, in a transaction of its own that also takes those rows out of the counts; returns
  // the rows removed. Throws sqlite::Error.
  std::int64_t deleteRows(sqlite::Statement& remove);
  // The statistics from the counts, less the rows the request leaves out, when it selects all but
  // a quarter of the log or less by time alone; nothing when the rows must be read.
  std::optional<QueryStats> statsFromCounts(const QueryLogRequest& request);

  Options options_;
  std::string path_;
  std::unique_ptr<sqlite3, ConnectionCloser> db_;
  std::unique_ptr<sqlite::Statement> insert_;
  // Owned by the queue.
  std::int64_t rows_ = 0;
  bool rowsCounted_ = false;
  bool countsValid_ = false;
  bool recountQueued_ = false;
  std::int64_t dataVersion_ = 0;
  std::atomic<bool> pausedForSpace_{false};
  std::atomic<bool> spaceShort_{false};
  std::atomic<std::uint64_t> spaceLooks_{0};
  // Owned by the queue: a look at the room is queued; a caller asked to watch it.
  bool roomLookQueued_ = false;
  bool roomWatchAsked_ = false;
  // Lost in writes; the pending batch's losses are `dropped_`.
  std::atomic<std::uint64_t> lostWrites_{0};
  // Owned by the intake's report; read by anyone.
  std::atomic<std::uint64_t> reportedDrops_{0};
  std::atomic<std::uint64_t> lastWindowDrops_{0};

  // Filled by the appending threads, each in its own slot; sealed by the intake (or by the queue
  // before a read). The counts are the slots' sums, for the pending limits.
  std::array<IntakeSlot, intakeSlotCount> intakeSlots_;
  std::atomic<std::size_t> pendingCount_{0};
  std::atomic<std::size_t> pendingBytes_{0};
  std::atomic<bool> flushScheduled_{false};
  // Set by the worker while it writes a sealed batch.
  std::atomic<bool> writing_{false};
  // Set by the intake when a batch came due while the worker was still writing the one before;
  // cleared by the worker when it ends a write with no batch waiting.
  std::atomic<bool> behind_{false};
  std::atomic<std::uint64_t> dropped_{0};
  // Held by the intake's seal and by a read's flush, never by an append: the batch a seal hands
  // over is then always older than what a flush takes from the slots.
  std::mutex sealMutex_;
  // Set by the intake under sealMutex_, taken by the worker without any lock.
  SealedSlot sealed_;

  // Near last, so it stops (running its due work) before the connection closes.
  SerialQueue queue_;
  // Last: it stops first, handing a batch that is due to the queue while the queue still runs.
  SerialQueue intake_;
};

}  // namespace hearthwall
