#pragma once
// The daemon's log of filtered lookups in the SQLite file "querylog.sqlite": entries are collected
// in memory and written in one transaction a second; pages and statistics are answered from the
// file. All database work runs on the store's own serial queue. `append` may be called from any
// thread and never waits; `flushNow`, `page` and `stats` block their caller until the queue has
// run them. Callers on an event loop `offload` the call to `queue()` instead and resume when it is
// done, so no event-loop thread ever waits for SQLite.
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
  };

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

  // What one pending entry counts against `maxPendingBytes`: the entry and the text it holds.
  static std::size_t entryBytes(const QueryLogEntry& entry);

 private:
  struct ConnectionCloser {
    void operator()(sqlite3* db) const;
  };

  explicit QueryLogStore(Options options);
  void open(const std::string& path);
  // The queue's work.
  void flush();
  void purgeExpired();

  Options options_;
  std::unique_ptr<sqlite3, ConnectionCloser> db_;

  // Filled by any thread, emptied by the queue.
  mutable std::mutex pendingMutex_;
  std::deque<QueryLogEntry> pending_;
  std::size_t pendingBytes_ = 0;
  bool flushScheduled_ = false;
  std::uint64_t dropped_ = 0;

  // Last, so it stops (running its due work) before the connection closes.
  SerialQueue queue_;
};

}  // namespace hearthwall
