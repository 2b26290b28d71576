#pragma once
// The counts the query log keeps beside its rows, so that statistics over most of the log need not
// read it row by row: for each of the four lists (names, devices, results, categories) and each
// key, how many rows hold it. The changes of writes, purges and trims are gathered in memory and
// folded into the file's counts now and then, in one pass (QueryLogDatabase says when). Devices,
// results and categories are a few keys each, kept one row a key. Names are hundreds of thousands
// of keys spread over the whole key range, so they are kept in buckets (QueryLogNameBuckets.h): a
// fold reads and writes each bucket its names fall in once, where a row a name cost a search of
// the counts' tree for every name written and every name trimmed.
//
// A stamp (the log's highest row number when the counts last matched, or -1 from the first change
// after a fold until the next) tells a file whose counts lag its rows (the daemon stopped before a
// fold), whose rows another program changed, or one written before the counts were kept this way:
// the log then counts them again from the rows. Only the query log's own files include this.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/QueryLogPayloads.h"

struct sqlite3;

namespace hearthwall::querylog {

// The lists' keys, as stored in `query_log_counts.kind` (names in `query_log_name_counts`).
enum class CountKind : int { domain = 0, device = 1, result = 2, category = 3 };
constexpr std::size_t countKinds = 4;

// The tables and index of the counts, created with the log's own.
extern const char* const countsSchema;

// The largest names' counts as the file holds them, followed through each fold of changes, so that
// statistics read a few hundred names rather than every bucket (tens of milliseconds at the log's
// bound with every name distinct). A full read of the buckets starts them; what a fold changes then
// keeps them right: every name they leave out stays behind a mark (a count and a name, in the
// statistics' order), so the names they hold ahead of it are the largest of all. A name that moves
// ahead of the mark joins them; past a few times the names a read keeps, the names furthest behind
// are let go and the mark moves up to them. When too few are left ahead of the mark (a trim took
// them), the next statistics read all the buckets again.
class LargestNames {
 public:
  // Names a full read keeps at least; the names held grow to four times as many.
  static constexpr std::size_t kept = 256;

  // What a full read found: the `asked` largest names, largest first, equal counts in name order
  // (fewer when the buckets hold no more). Holds no more than `kept` of many more.
  void reset(std::vector<QueryStats::Count> largest, std::size_t asked);
  // Not known until the next full read: the counts were counted again, or a fold failed.
  void forget();
  // The file's count of `name` after a fold changed it (0: no longer counted).
  void changed(std::string_view name, std::int64_t count);
  // The `wanted` largest names, largest first, equal counts in name order; nothing when a name
  // these left out may be among them (or nothing is known).
  std::optional<std::vector<QueryStats::Count>> largest(std::size_t wanted) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
  };
  // Lets go of the names furthest behind, down to `kept`, and moves the mark up to them.
  void shed();

  bool known_ = false;
  std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> names_;
  // No name left out is ahead of it; none while no name is left out.
  std::optional<QueryStats::Count> mark_;
};

// Changes to the counts, gathered over many rows and written at once: a batch of a thousand rows
// of one device and result costs one update of each of those keys, not a thousand.
class CountChanges {
 public:
  // A row as the statistics count it: its name, its device's id (or, without one, its client's
  // address), its result's text and its category's, when it has one; `delta` +1 for a row written,
  // -1 for one deleted.
  // Keys that are NULL are not counted, as the statistics leave them out.
  void addRow(std::optional<std::string_view> domain, std::optional<std::string_view> device,
              std::optional<std::string_view> result, std::optional<std::string_view> category, std::int64_t delta);
  bool empty() const;
  // Keys held, of all four lists.
  std::size_t keys() const;
  // Adds `other`'s changes to these, leaving it empty.
  void merge(CountChanges&& other);
  void clear();
  // Keys of one kind and their changes.
  const std::unordered_map<std::string, std::int64_t>& of(CountKind kind) const {
    return changes_[static_cast<std::size_t>(kind)];
  }
  // Writes the changes and the stamp, inside the caller's transaction, and tells `largest` the
  // names' new counts. Calls `pause` (when set) after each `bucketsBetweenPauses` buckets of names.
  // Throws sqlite::Error, also for a broken bucket of names among those the changes fall in
  // (`largest` is then to be forgotten).
  void apply(sqlite3* db, LargestNames* largest = nullptr, const std::function<void()>& pause = {}) const;
  // About a millisecond of bucket reads and writes. A trim's fold at the bound with every name
  // distinct rewrites nearly all 16,384 buckets in one run of 130-150 ms; a thread that long on one
  // core drove the answering threads onto the other, where each waited for the other's turn.
  static constexpr std::size_t bucketsBetweenPauses = 128;

 private:
  void add(CountKind kind, std::string_view key, std::int64_t delta);
  std::array<std::unordered_map<std::string, std::int64_t>, countKinds> changes_;
};

// Marks the counts as lagging the rows (the stamp -1), inside the caller's transaction. Throws
// sqlite::Error.
void markLagging(sqlite3* db);

// Counts every row of the log again, replacing what the counts held, and stamps them; inside the
// caller's transaction. Throws sqlite::Error.
void recount(sqlite3* db);

// Whether the counts match the log's `rows` rows: the results' counts add up to them, the stamp
// is the log's highest row number, and no daemon that kept the names one row each has counted the
// file since. Throws sqlite::Error.
bool countsMatch(sqlite3* db, std::int64_t rows);

// The `wanted` largest of the names' counts, equal counts in name order; nothing when a bucket is
// broken (another program wrote it), as then the counts must be counted again. Reads every bucket.
// Throws sqlite::Error.
std::optional<std::vector<QueryStats::Count>> largestNameCounts(sqlite3* db, std::size_t wanted);

}  // namespace hearthwall::querylog
