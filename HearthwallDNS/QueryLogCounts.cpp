// The query log's kept counts: see QueryLogCounts.h. Checking them against the rows and deleting
// rows with their counts is the file's part (QueryLogDatabase.cpp).
#include "HearthwallDNS/QueryLogCounts.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/SQLite.h"

namespace hearthwall {
namespace querylog {
using namespace sqlite;

// "The largest counts of a kind, equal counts in key order" is read from the first entries of the
// index of keys counted twice or more, then, when it holds too few, from the keys counted once in
// the table's own key order. Keys counted once stay out of the index: a flood of distinct names is
// one tree's random writes for the writer, not two (an index of every key, as files made before
// kept it, doubled the pages a batch of new names touched and reread). The stamp table holds one
// row.
const char* const countsSchema =
    "CREATE TABLE IF NOT EXISTS query_log_counts (\n"
    "    kind INTEGER NOT NULL, key TEXT NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (kind, key)) WITHOUT ROWID;\n"
    "DROP INDEX IF EXISTS query_log_counts_rank;\n"
    "CREATE INDEX IF NOT EXISTS query_log_counts_repeated ON query_log_counts (kind, n DESC, key) WHERE n >= 2;\n"
    "CREATE TABLE IF NOT EXISTS query_log_counted (id INTEGER PRIMARY KEY CHECK (id = 1), last_rowid INTEGER NOT NULL);";

namespace {

constexpr const char* stampStatement =
    "INSERT OR REPLACE INTO query_log_counted (id, last_rowid) VALUES (1, (SELECT COALESCE(MAX(rowid), 0) FROM query_log))";

}  // namespace

void CountChanges::add(CountKind kind, std::string_view key, std::int64_t delta) {
  auto& changes = changes_[static_cast<std::size_t>(kind)];
  // Looked up by a string of its own only for a key the batch has not seen yet.
  const auto found = changes.find(std::string(key));
  if (found != changes.end()) {
    found->second += delta;
  } else {
    changes.emplace(std::string(key), delta);
  }
}

void CountChanges::addRow(std::optional<std::string_view> domain, std::optional<std::string_view> device,
                          std::optional<std::string_view> result, std::optional<std::string_view> category,
                          std::int64_t delta) {
  if (domain) add(CountKind::domain, *domain, delta);
  if (device) add(CountKind::device, *device, delta);
  if (result) add(CountKind::result, *result, delta);
  if (category) add(CountKind::category, *category, delta);
}

bool CountChanges::empty() const {
  for (const auto& changes : changes_) {
    if (!changes.empty()) return false;
  }
  return true;
}

std::size_t CountChanges::keys() const {
  std::size_t keys = 0;
  for (const auto& changes : changes_) keys += changes.size();
  return keys;
}

void CountChanges::merge(CountChanges&& other) {
  for (std::size_t kind = 0; kind < countKinds; ++kind) {
    auto& changes = changes_[kind];
    auto& incoming = other.changes_[kind];
    if (changes.empty()) {
      changes.swap(incoming);
      continue;
    }
    // The keys these lack move over whole, without their text copied or hashed again (a flood's
    // names mostly are such keys: copying each was a twentieth of the writer's time); what stays
    // behind are the keys both hold.
    changes.merge(incoming);
    for (const auto& [key, delta] : incoming) changes.find(key)->second += delta;
  }
  other.clear();
}

void CountChanges::clear() {
  // Given back, not kept: a trim's tens of thousands of names are not needed again until the next.
  for (auto& changes : changes_) std::unordered_map<std::string, std::int64_t>().swap(changes);
}

void CountChanges::apply(sqlite3* db) const {
  Statement upsert(db,
                   "INSERT INTO query_log_counts (kind, key, n) VALUES (?, ?, ?) "
                   "ON CONFLICT (kind, key) DO UPDATE SET n = n + excluded.n");
  // A key whose last row went leaves no row behind (a month of distinct names would otherwise
  // pile up zeros): taken away first, since most keys a trim takes from were counted once, and only
  // updated when that deleted nothing.
  Statement removeSpent(db, "DELETE FROM query_log_counts WHERE kind = ? AND key = ? AND n + ? <= 0");
  Statement lower(db, "UPDATE query_log_counts SET n = n + ? WHERE kind = ? AND key = ?");
  // In key order, as the counts' trees keep them: a batch of new names then fills a few pages in
  // turn rather than touching a page of its own for each name.
  std::vector<const std::pair<const std::string, std::int64_t>*> ordered;
  for (std::size_t kind = 0; kind < countKinds; ++kind) {
    ordered.clear();
    for (const auto& change : changes_[kind]) ordered.push_back(&change);
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* change : ordered) {
      const auto& [key, delta] = *change;
      if (delta == 0) continue;
      if (delta < 0) {
        removeSpent.bind(1, static_cast<std::int64_t>(kind));
        removeSpent.bindStatic(2, key);
        removeSpent.bind(3, delta);
        removeSpent.run();
        if (sqlite3_changes(db) == 0) {
          // A key that is not there (counts another program's rows left wrong) gets no row.
          lower.bind(1, delta);
          lower.bind(2, static_cast<std::int64_t>(kind));
          lower.bindStatic(3, key);
          lower.run();
        }
        continue;
      }
      upsert.bind(1, static_cast<std::int64_t>(kind));
      upsert.bindStatic(2, key);
      upsert.bind(3, delta);
      upsert.run();
    }
  }
  execute(db, stampStatement);
}

void markLagging(sqlite3* db) { execute(db, "UPDATE query_log_counted SET last_rowid = -1 WHERE id = 1"); }

void recount(sqlite3* db) {
  execute(db,
          "DELETE FROM query_log_counts;\n"
          "INSERT INTO query_log_counts SELECT 0, domain, COUNT(*) FROM query_log WHERE domain IS NOT NULL "
          "GROUP BY domain;\n"
          "INSERT INTO query_log_counts SELECT 1, COALESCE(device_id, client_ip) AS device, COUNT(*) FROM query_log "
          "WHERE device IS NOT NULL GROUP BY device;\n"
          "INSERT INTO query_log_counts SELECT 2, result, COUNT(*) FROM query_log WHERE result IS NOT NULL "
          "GROUP BY result;\n"
          "INSERT INTO query_log_counts SELECT 3, category, COUNT(*) FROM query_log WHERE category IS NOT NULL "
          "GROUP BY category;");
  execute(db, stampStatement);
}

bool countsMatch(sqlite3* db, std::int64_t rows) {
  Statement counted(db, "SELECT COALESCE(SUM(n), 0) FROM query_log_counts WHERE kind = 2");
  if (!counted.step() || counted.integer(0) != rows) return false;
  Statement stamp(db,
                  "SELECT (SELECT last_rowid FROM query_log_counted WHERE id = 1) IS "
                  "(SELECT COALESCE(MAX(rowid), 0) FROM query_log)");
  if (!stamp.step() || stamp.integer(0) == 0) {
    // An empty log counted nothing, stamped or not.
    return rows == 0 && counted.integer(0) == 0;
  }
  return true;
}

}  // namespace querylog
}  // namespace hearthwall
