#pragma once
// The daemon's log of filtered lookups in the SQLite file "querylog.sqlite": entries are collected
// in memory and written in one transaction a second; pages and statistics are answered from the
// file. All database work runs on the store's own serial queue. `append` may be called from any
// thread and never waits; `flushNow`, `page` and `stats` block their caller until the queue has
// run them. Callers on an event loop `offload` the call to `queue()` instead and resume when it is
// done, so no event-loop thread ever waits for SQLite.
//
// The store puts together the log's parts, each with its own header:
//   QueryLogIntake    what the answering threads hand over, sealed into a batch a second
//   QueryLogWriter    writes the batches and keeps the file within its bounds and its disk's margin
//   QueryLogReader    pages and statistics
//   QueryLogDatabase  the file, its connection, its rows and the counts kept beside them
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HearthwallDNS/QueryLogDatabase.h"
#include "HearthwallDNS/QueryLogError.h"
#include "HearthwallDNS/QueryLogIntake.h"
#include "HearthwallDNS/QueryLogReader.h"
#include "HearthwallDNS/QueryLogSink.h"
#include "HearthwallDNS/QueryLogWriter.h"
#include "core/QueryLogPayloads.h"
#include "platform/Files.h"
#include "platform/SerialQueue.h"

namespace hearthwall {

class QueryLogStore final : public QueryLogSink {
 public:
  using StoreErrorKind = QueryLogErrorKind;
  using StoreError = QueryLogError;
  // "Couldn't open the query log: <message>"
  static StoreError openError(std::string_view message) { return queryLogOpenError(message); }
  // "Query log error: <message>"
  static StoreError sqlError(std::string_view message) { return queryLogSQLError(message); }

  // The intake's settings (QueryLogIntake.h), the writer's (QueryLogWriter.h), and where the room
  // on the file system is read.
  struct Options : QueryLogIntake::Settings, QueryLogWriter::Settings {
    // The size of the file system holding the log and its free room; statvfs of the file's folder
    // when empty. A throw counts as plenty of room.
    std::function<FileSystemSpace()> space;
  };
  static constexpr auto backgroundPause = QueryLogWriter::backgroundPause;
  static constexpr std::int64_t defaultMaxRows = QueryLogWriter::defaultMaxRows;
  static constexpr std::uint64_t defaultMaxBytes = QueryLogWriter::defaultMaxBytes;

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
  void append(QueryLogEntry entry) override { intake_.append(std::move(entry)); }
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
  std::uint64_t droppedEntries() const { return intake_.droppedEntries(); }
  // Entries lost since the last report (at most two report intervals ago); 0 once a whole
  // interval has passed without a loss.
  std::uint64_t recentlyDropped() const { return intake_.recentlyDropped(); }
  // Whether the log is paused because its file system is full.
  bool pausedForSpace() const { return writer_.pausedForSpace(); }
  // What the writer found when it last looked at its file system's free room (at start, once for
  // each write and while paused): whether it was short of the room the log leaves free, and how many looks it has
  // taken, so that a caller can tell a look taken after a moment of its own.
  bool spaceShort() const { return writer_.spaceShort(); }
  std::uint64_t spaceLooks() const { return writer_.spaceLooks(); }
  // Looks at the file system's room every roomCheckInterval until it is no longer short, as it
  // does by itself while paused: for a caller that met the full disk itself (a failed save) and
  // says so until the room is back. Any thread.
  void watchSpace() { writer_.watchSpace(); }
  // Rows in the log, as the queue counts them (after the pending writes, trims and purges it ran).
  std::int64_t rowCount();
  // Entries handed in and not yet sealed into a batch for the writer.
  std::size_t pendingEntries() const { return intake_.pendingEntries(); }

  // What one pending entry counts against `maxPendingBytes`: the entry and the text it holds.
  static std::size_t entryBytes(const QueryLogEntry& entry) { return QueryLogIntake::entryBytes(entry); }

 private:
  QueryLogStore(const std::string& path, Options options);
  // Runs `read` on the queue once what is pending is written and the file is open; waits for it.
  // Throws StoreError, for SQLite's failures too.
  template <class Read>
  auto onQueue(Read read) -> decltype(read());

  // The parts refer to the queues below, which are made after them: the queues must stop before
  // the parts go, the intake's first (handing a batch that is due to the writer's queue while that
  // still runs), then the writer's (running its due work before the connection closes).
  QueryLogDatabase database_;
  QueryLogIntake intake_;
  QueryLogWriter writer_;
  QueryLogReader reader_;
  SerialQueue queue_;
  SerialQueue intakeQueue_;
};

}  // namespace hearthwall
