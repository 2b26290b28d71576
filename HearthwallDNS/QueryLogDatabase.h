#pragma once
// The query log's file, "querylog.sqlite": its connection and schema, the rows it holds and the
// counts kept beside them (QueryLogCounts.h), and the room on its file system. The writer and the
// reader share it, and only on the log's queue, once opening is done; the connection is opened
// without SQLite's own mutex for that reason.
//
// The file is in write-ahead mode with incremental auto-vacuum, so the pages of removed rows go
// back to the file system at once. SQLite's own checkpoints are off: the writer folds the
// write-ahead file back when it decides (walBytes says how much it holds). The counts are trusted only while they match
// the rows: another connection's write, a file written before the counts existed, or one closed
// without its last changes folded in, has them counted again. The changes of committed writes and
// deletes wait in memory until a fold: once they hold `foldKeys` keys, after a trim, after a flood
// and once the household goes quiet (see QueryLogWriter), before statistics read the counts, and
// when the file closes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "HearthwallDNS/QueryLogCounts.h"
#include "platform/Files.h"
#include "platform/Logger.h"

struct sqlite3;

namespace hearthwall {
namespace sqlite {
class Statement;
}

class QueryLogDatabase {
 public:
  // `space` gives the size of the file system holding the file and its free room; statvfs of the
  // file's folder when empty. A throw counts as plenty of room. `logger` (none: nothing is logged)
  // hears why the counts are counted again or could not be.
  QueryLogDatabase(std::string path, std::function<FileSystemSpace()> space, std::shared_ptr<Logger> logger = nullptr);
  ~QueryLogDatabase();
  QueryLogDatabase(const QueryLogDatabase&) = delete;
  QueryLogDatabase& operator=(const QueryLogDatabase&) = delete;

  // Opens (creating when missing) the file and prepares its table, indexes, `category` column and
  // counts. Throws QueryLogError; `openFailedForSpace` then says whether the disk was full.
  void open();
  bool openFailedForSpace() const { return openFailedForSpace_; }
  // Folds the waiting count changes in, then closes the connection and the statements prepared on
  // it. A later `ensureOpen` opens it again.
  void close();
  bool isOpen() const { return db_ != nullptr; }
  sqlite3* connection() const { return db_.get(); }
  // Opens the file when it is closed (not while its file system is short of the log's margin),
  // and counts its rows once; true when it is open and counted.
  bool ensureOpen();

  // The insert statement, prepared once per connection. Throws sqlite::Error.
  sqlite::Statement& insertStatement();
  // Resets the insert statement, if prepared, and clears its values: it lets go of the texts bound
  // to it and of its transaction.
  void releaseInsert();

  // The rows in the log, as counted once and followed since.
  std::int64_t rows() const { return rows_; }
  void addRows(std::int64_t count) { rows_ += count; }
  void setRows(std::int64_t rows) { rows_ = rows; }
  // The file's pages: in use and free (in its free list), and their size. Throws sqlite::Error.
  struct FileUse {
    std::int64_t pages = 0;
    std::int64_t freePages = 0;
    std::int64_t pageSize = 0;
    std::uint64_t usedBytes() const;
    std::uint64_t freeBytes() const;
  };
  FileUse fileUse();
  // Bytes the rows take in the file (pages in use). Throws sqlite::Error.
  std::uint64_t usedBytes() { return fileUse().usedBytes(); }
  // What the write-ahead file held after this connection's last commit.
  std::uint64_t walBytes() const;
  // The file system's size and free room; nothing when it cannot be read.
  std::optional<FileSystemSpace> space() const;

  // Whether the counts match the rows, that is no other connection wrote since they were checked;
  // the statistics read the rows themselves when they do not.
  bool countsCurrent();
  // Checks the counts against the rows and counts again when they differ, or at once with
  // `recount` (another connection wrote).
  void checkCounts(bool recount = false);
  // Counts a read found broken (another program wrote them): not used again, nor folded into,
  // until a check counts them again.
  void distrustCounts();
  // Removes the rows `select` reads, in a transaction of its own: a SELECT of each row's name,
  // device (or client address), result, category, ts and rowid, reading the oldest rows first in
  // (ts, rowid) order up to some row. Takes those rows out of the row count and, once committed,
  // adds what they change of the counts to the waiting changes. Returns the rows removed. Throws
  // sqlite::Error.
  std::int64_t deleteRows(sqlite::Statement& select);

  // Waiting changes of more keys than this are folded in at once: about 10 MB of memory. A fold
  // rewrites the buckets of names its keys fall in, and a flood's names fall everywhere: at the
  // bound (half a million distinct names) a fold of 60,000 keys rewrote nearly every bucket, in
  // 140-210 ms, and one of 10,000 took 70-140 ms: the larger the fold, the less a key costs.
  static constexpr std::size_t foldKeys = 100000;
  // Inside a transaction that changes rows while the counts are current: marks the file's counts
  // as lagging, once after each fold. Throws sqlite::Error.
  void markCountsBehind();
  // After that transaction's commit: its changes to the counts (never empty), to be folded in
  // later.
  void addUnfolded(querylog::CountChanges&& changes);
  std::size_t unfoldedKeys() const { return unfolded_.keys(); }
  // Writes the waiting changes and the stamp into the file's counts, in a transaction of its own;
  // false when that failed (the counts are then counted again before they are used) or they are
  // not current. `pause`, when set, is called between parts of a long fold.
  bool foldCounts(const std::function<void()>& pause = {});
  // The largest names' counts as the last fold left them, when known: for the statistics, which
  // start them with a read of every bucket when they are not.
  querylog::LargestNames& largestNames() { return largest_; }
  // Lets go of the pages SQLite keeps in memory for the connection (up to its 2 MB cache). After a
  // fold, a trim or a read they are the counts' or old rows' pages, which the next batch does not
  // touch; it reads the few it needs again from the system's cache.
  void releaseCache();

 private:
  struct ConnectionCloser {
    void operator()(sqlite3* db) const;
  };
  // SQLite's word after each commit: the pages the write-ahead file holds.
  static int walCommitted(void* self, sqlite3* db, const char* name, int pages);
  // The counts are no longer trusted, for `why` (said at `level`), and what waits is dropped.
  void loseCounts(LogLevel level, std::string_view why);

  std::string path_;
  std::function<FileSystemSpace()> space_;
  std::shared_ptr<Logger> logger_;
  std::unique_ptr<sqlite3, ConnectionCloser> db_;
  std::unique_ptr<sqlite::Statement> insert_;
  bool openFailedForSpace_ = false;
  // The connection's page size, read once it is open; the write-ahead file's pages.
  std::int64_t pageSize_ = 0;
  std::int64_t walPages_ = 0;
  std::int64_t rows_ = 0;
  bool rowsCounted_ = false;
  bool countsValid_ = false;
  // What the last count that failed said, so a failure that lasts is logged once, not at each
  // retry; empty after a count that succeeded.
  std::string countFailure_;
  // Committed changes to the counts, not yet in the file (whose stamp says so while any wait).
  querylog::CountChanges unfolded_;
  querylog::LargestNames largest_;
  std::int64_t dataVersion_ = 0;
};

}  // namespace hearthwall
