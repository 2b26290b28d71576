#pragma once
// The counts the query log keeps beside its rows, so that statistics over most of the log need not
// read it row by row: for each of the four lists (names, devices, results, categories) and each
// key, how many rows hold it. The changes of writes, purges and trims are gathered in memory and
// folded into the file's counts now and then, in one pass (QueryLogDatabase says when): each name
// is a random place in the counts' tree, and a batch folded on its own rewrote a page for nearly
// every name in it. A stamp (the log's highest row number when the counts last matched, or -1 from
// the first change after a fold until the next) tells a file whose counts lag its rows (the daemon
// stopped before a fold), whose rows another program changed, or one written before the counts
// existed: the log then counts them again from the rows. Only the query log's own files include
// this.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;

namespace hearthwall::querylog {

// The lists' keys, as stored in `query_log_counts.kind`.
enum class CountKind : int { domain = 0, device = 1, result = 2, category = 3 };
constexpr std::size_t countKinds = 4;

// The tables and index of the counts, created with the log's own.
extern const char* const countsSchema;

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
  // Writes the changes and the stamp, inside the caller's transaction. Throws sqlite::Error.
  void apply(sqlite3* db) const;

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

// Whether the counts match the log's `rows` rows: the results' counts add up to them and the stamp
// is the log's highest row number. Throws sqlite::Error.
bool countsMatch(sqlite3* db, std::int64_t rows);

}  // namespace hearthwall::querylog
