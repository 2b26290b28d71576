#pragma once
// The daemon's log of filtered lookups in the SQLite file "querylog.sqlite": entries are collected
// in memory and written in one transaction a second; pages and statistics are answered from the
// file. All database work runs on the store's own serial queue. `append` may be called from any
// thread and never waits; `flushNow`, `page` and `stats` block their caller until the queue has
// run them. Callers on an event loop `offload` the call to `queue()` instead and resume when it is
// done, so no event-loop thread ever waits for SQLite.
//
// The queue may run at background priority, and a background thread can sit descheduled for as
// long as the machine has other work, whatever it holds at that moment. So appends never touch a
// lock the queue's worker takes on its own: a small intake thread of normal priority seals the
// entries of a due batch and hands them over through one lock-free slot. Only `flushNow`, `page`
// and `stats`, which the app asks for now and then, take the pending entries from the worker.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "HearthwallDNS/QueryLogSink.h"
#include "core/QueryLogPayloads.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

struct sqlite3;

namespace hearthwall {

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
    // Whether the store's queue runs only on otherwise idle cores: under a flood the log then
    // falls behind (and drops its oldest pending entries) rather than slowing answers.
    bool background = false;
    // With `background`: a batch is written and released in chunks of this many entries, with
    // `pause` between two chunks (by default a sleep of `backgroundPause`). The scheduler does
    // not keep an idle-priority thread strictly behind the others: it may pick it over a runnable
    // thread of the same process and then leave it the core until its next tick (up to 4 ms at
    // 250 Hz), and a DNS loop waiting behind the writer answered that much later. Each chunk is
    // about a third of a millisecond of work; sleeping after it hands the core back.
    std::size_t backgroundChunk = 256;
    std::function<void()> pause;
  };
  static constexpr auto backgroundPause = std::chrono::microseconds(50);

  // Opens (creating when missing) the database at `path`, prepares its table, indexes and the
  // `category` column, and queues one purge. Throws StoreError.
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
  // At most `limit` entries the request selects, newest first; pending entries are written first.
  // Throws StoreError.
  std::vector<QueryLogEntry> page(const QueryLogRequest& request);
  // Counts of the entries the request selects, with `error` absent. Throws StoreError.
  QueryStats stats(const QueryLogRequest& request);

  // The store's queue, where `page`, `stats` and `flushNow` run inline: event-loop callers
  // `offload` their call to it. Only while the store lives.
  BlockingWorker& queue() { return queue_; }

  // Entries pushed out of a full pending batch since opening.
  std::uint64_t droppedEntries() const;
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

  explicit QueryLogStore(Options options);
  void open(const std::string& path);
  // Queues a seal of the pending entries `flushDelay` from now.
  void scheduleSeal();
  // The intake's work: hands a due batch to the worker, or waits another delay while the worker
  // has not taken the previous one (the pending limits bound both).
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

  Options options_;
  std::unique_ptr<sqlite3, ConnectionCloser> db_;

  // Filled by any thread, sealed by the intake (or by the queue before a read).
  mutable std::mutex pendingMutex_;
  Batch pending_;
  std::size_t pendingBytes_ = 0;
  bool flushScheduled_ = false;
  std::uint64_t dropped_ = 0;
  // Set by the intake under pendingMutex_, taken by the worker without any lock.
  SealedSlot sealed_;

  // Near last, so it stops (running its due work) before the connection closes.
  SerialQueue queue_;
  // Last: it stops first, handing a batch that is due to the queue while the queue still runs.
  SerialQueue intake_;
};

}  // namespace hearthwall
