// The query log's kept counts: see QueryLogCounts.h. Checking them against the rows and deleting
// rows with their counts is the file's part (QueryLogDatabase.cpp).
#include "HearthwallDNS/QueryLogCounts.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "HearthwallDNS/QueryLogNameBuckets.h"
#include "platform/SQLite.h"

namespace hearthwall {
namespace querylog {
using namespace sqlite;

// "The largest counts of a kind, equal counts in key order" is read from the first entries of the
// index of keys counted twice or more, then, when it holds too few, from the keys counted once in
// the table's own key order. Keys counted once stay out of the index, as an index of every key (as
// files made before kept it) doubled the pages each new key touched. The names have a table of
// their own, one row a bucket. The stamp tables hold one row each: `query_log_counts_stamp` is the
// stamp, and `query_log_counted` (the stamp of the daemons that kept the names one row each) holds
// -1 for as long as only this layout has counted the file, so such a daemon counts it again
// before it trusts the counts, and this one counts again once such a daemon has stamped it.
const char* const countsSchema =
    "CREATE TABLE IF NOT EXISTS query_log_counts (\n"
    "    kind INTEGER NOT NULL, key TEXT NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (kind, key)) WITHOUT ROWID;\n"
    "DROP INDEX IF EXISTS query_log_counts_rank;\n"
    "CREATE INDEX IF NOT EXISTS query_log_counts_repeated ON query_log_counts (kind, n DESC, key) WHERE n >= 2;\n"
    "CREATE TABLE IF NOT EXISTS query_log_name_counts (bucket INTEGER PRIMARY KEY, names BLOB NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS query_log_counts_stamp (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1), last_rowid INTEGER NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS query_log_counted (id INTEGER PRIMARY KEY CHECK (id = 1), last_rowid INTEGER NOT NULL);";

namespace {

constexpr const char* stampStatement =
    "INSERT OR REPLACE INTO query_log_counts_stamp (id, last_rowid) "
    "VALUES (1, (SELECT COALESCE(MAX(rowid), 0) FROM query_log))";

[[noreturn]] void brokenBucket() {
  throw sqlite::Error(ErrorKind::step, SQLITE_CORRUPT, "a bucket of the names' counts is broken");
}

// The names' changes, bucket by bucket: each bucket's record read once, merged with its names'
// changes in name order, and written back whole (or removed when no name is left in it).
void applyNames(sqlite3* db, const std::unordered_map<std::string, std::int64_t>& changes, LargestNames* largest,
                const std::function<void()>& pause) {
  struct Change {
    std::uint32_t bucket;
    std::string_view name;
    std::int64_t delta;
  };
  std::vector<Change> ordered;
  ordered.reserve(changes.size());
  for (const auto& [name, delta] : changes) {
    if (delta != 0) ordered.push_back({bucketOf(name), name, delta});
  }
  if (ordered.empty()) return;
  std::sort(ordered.begin(), ordered.end(), [](const Change& a, const Change& b) {
    return a.bucket != b.bucket ? a.bucket < b.bucket : a.name < b.name;
  });
  Statement read(db, "SELECT names FROM query_log_name_counts WHERE bucket = ?");
  Statement write(db,
                  "INSERT INTO query_log_name_counts (bucket, names) VALUES (?1, ?2) "
                  "ON CONFLICT (bucket) DO UPDATE SET names = excluded.names");
  Statement remove(db, "DELETE FROM query_log_name_counts WHERE bucket = ?");
  std::vector<std::pair<std::string_view, std::int64_t>> bucketChanges;
  std::vector<std::int64_t> counts;
  std::size_t buckets = 0;
  for (std::size_t first = 0; first < ordered.size();) {
    const std::int64_t bucket = ordered[first].bucket;
    bucketChanges.clear();
    std::size_t next = first;
    for (; next < ordered.size() && ordered[next].bucket == bucket; ++next) {
      bucketChanges.emplace_back(ordered[next].name, ordered[next].delta);
    }
    read.bind(1, bucket);
    auto merged = mergeBucket(read.step() ? read.blobView(0) : std::string_view(), bucketChanges,
                              largest ? &counts : nullptr);
    read.reset();
    if (!merged) brokenBucket();
    if (largest) {
      for (std::size_t i = 0; i < bucketChanges.size(); ++i) largest->changed(bucketChanges[i].first, counts[i]);
    }
    if (merged->empty()) {
      remove.bind(1, bucket);
      remove.run();
    } else {
      write.bind(1, bucket);
      write.bindBlobStatic(2, *merged);
      write.run();
    }
    first = next;
    if (pause && ++buckets % CountChanges::bucketsBetweenPauses == 0 && first < ordered.size()) pause();
  }
}

// The bucket of a name, for the recount's query: registered on the log's own connection only, and
// never usable from the file's schema.
void nameBucket(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
  const auto* text = sqlite3_value_text(values[0]);
  if (!text) {
    sqlite3_result_null(context);
    return;
  }
  const std::string_view name(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_value_bytes(values[0])));
  sqlite3_result_int64(context, bucketOf(name));
}

// Every name counted again into its bucket. SQLite groups the rows by bucket and name (spilling to
// a temporary file past its cache, as the grouping by name did), so only one bucket's names are
// held here at a time, not the log's hundreds of thousands.
void countNames(sqlite3* db) {
  const int registered = sqlite3_create_function_v2(db, "hearthwall_name_bucket", 1,
                                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                                    &nameBucket, nullptr, nullptr, nullptr);
  if (registered != SQLITE_OK) throw sqlite::Error(ErrorKind::execute, registered, sqlite::message(db));
  // The name as text, as the fold reads it: a value another program stored as a number is the
  // same name as its text.
  Statement names(db,
                  "SELECT hearthwall_name_bucket(name) AS bucket, name, COUNT(*) FROM "
                  "(SELECT CAST(domain AS TEXT) AS name FROM query_log WHERE domain IS NOT NULL) "
                  "GROUP BY bucket, name ORDER BY bucket, name");
  Statement insert(db, "INSERT INTO query_log_name_counts (bucket, names) VALUES (?, ?)");
  std::int64_t current = -1;
  std::vector<std::string> held;
  std::vector<NameCount> counts;
  const auto flush = [&] {
    if (counts.empty()) return;
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i].name = held[i];
    const std::string record = encodeBucket(counts);
    insert.bind(1, current);
    insert.bindBlobStatic(2, record);
    insert.run();
    held.clear();
    counts.clear();
  };
  while (names.step()) {
    const std::int64_t bucket = names.integer(0);
    if (bucket != current) {
      flush();
      current = bucket;
    }
    std::string name(names.textView(1).value_or(""));
    // Grouped in byte order, as the record keeps them; a record that would break that is never
    // written.
    if (!held.empty() && !(held.back() < name)) brokenBucket();
    held.push_back(std::move(name));
    counts.push_back({{}, names.integer(2)});
  }
  flush();
}

// Whether `a` comes before `b` in the statistics: the larger count first, equal counts in name
// order.
bool ahead(std::int64_t countA, std::string_view nameA, std::int64_t countB, std::string_view nameB) {
  return countA != countB ? countA > countB : nameA < nameB;
}
// The same for counts, as the sorts and heaps take it.
constexpr auto countAhead = [](const QueryStats::Count& a, const QueryStats::Count& b) {
  return ahead(a.count, a.key, b.count, b.key);
};

}  // namespace

void LargestNames::reset(std::vector<QueryStats::Count> largest, std::size_t asked) {
  forget();
  if (asked == 0) return;
  if (largest.size() > 4 * kept) {
    // A request that took many names away (rows outside its stretch) asked for them all; only as
    // many as a read keeps are held, and the mark is the first let go.
    mark_ = largest[kept];
    largest.resize(kept);
  } else if (largest.size() >= asked && !largest.empty()) {
    mark_ = largest.back();
  }
  for (auto& [name, count] : largest) names_.emplace(std::move(name), count);
  known_ = true;
}

void LargestNames::forget() {
  known_ = false;
  names_.clear();
  mark_.reset();
}

void LargestNames::changed(std::string_view name, std::int64_t count) {
  if (!known_) return;
  if (const auto found = names_.find(name); found != names_.end()) {
    if (count > 0) {
      found->second = count;
    } else {
      names_.erase(found);
    }
    return;
  }
  // A name left out that is still behind the mark stays out.
  if (count <= 0 || (mark_ && !ahead(count, name, mark_->count, mark_->key))) return;
  names_.emplace(std::string(name), count);
  if (names_.size() > 4 * kept) shed();
}

void LargestNames::shed() {
  std::vector<QueryStats::Count> all;
  all.reserve(names_.size());
  for (auto& [name, count] : names_) all.push_back({name, count});
  std::nth_element(all.begin(), all.begin() + kept, all.end(), countAhead);
  // The first let go is the furthest ahead of them; the mark moves up to it unless it is ahead
  // already.
  const auto first = std::min_element(all.begin() + kept, all.end(), countAhead);
  if (!mark_ || countAhead(*first, *mark_)) mark_ = *first;
  for (auto dropped = all.begin() + kept; dropped != all.end(); ++dropped) names_.erase(dropped->key);
}

std::optional<std::vector<QueryStats::Count>> LargestNames::largest(std::size_t wanted) const {
  if (!known_) return std::nullopt;
  // Sorted by reference: only the names answered are copied.
  std::vector<const std::pair<const std::string, std::int64_t>*> found;
  found.reserve(names_.size());
  for (const auto& entry : names_) {
    if (!mark_ || ahead(entry.second, entry.first, mark_->count, mark_->key)) found.push_back(&entry);
  }
  if (found.size() < wanted && mark_) return std::nullopt;
  const auto end = found.begin() + static_cast<std::ptrdiff_t>(std::min(wanted, found.size()));
  std::partial_sort(found.begin(), end, found.end(),
                    [](const auto* a, const auto* b) { return ahead(a->second, a->first, b->second, b->first); });
  std::vector<QueryStats::Count> largest;
  largest.reserve(static_cast<std::size_t>(end - found.begin()));
  for (auto entry = found.begin(); entry != end; ++entry) largest.push_back({(*entry)->first, (*entry)->second});
  return largest;
}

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

void CountChanges::apply(sqlite3* db, LargestNames* largest, const std::function<void()>& pause) const {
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
  applyNames(db, changes_[static_cast<std::size_t>(CountKind::domain)], largest, pause);
  for (std::size_t kind = 1; kind < countKinds; ++kind) {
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

void markLagging(sqlite3* db) { execute(db, "UPDATE query_log_counts_stamp SET last_rowid = -1 WHERE id = 1"); }

void recount(sqlite3* db) {
  execute(db,
          "DELETE FROM query_log_counts;\n"
          "DELETE FROM query_log_name_counts;\n"
          "INSERT INTO query_log_counts SELECT 1, COALESCE(device_id, client_ip) AS device, COUNT(*) FROM query_log "
          "WHERE device IS NOT NULL GROUP BY device;\n"
          "INSERT INTO query_log_counts SELECT 2, result, COUNT(*) FROM query_log WHERE result IS NOT NULL "
          "GROUP BY result;\n"
          "INSERT INTO query_log_counts SELECT 3, category, COUNT(*) FROM query_log WHERE category IS NOT NULL "
          "GROUP BY category;");
  countNames(db);
  execute(db, stampStatement);
  execute(db, "INSERT OR REPLACE INTO query_log_counted (id, last_rowid) VALUES (1, -1)");
}

bool countsMatch(sqlite3* db, std::int64_t rows) {
  Statement counted(db, "SELECT COALESCE(SUM(n), 0) FROM query_log_counts WHERE kind = 2");
  if (!counted.step() || counted.integer(0) != rows) return false;
  // A daemon that kept the names one row each counted the file since (its recount and its folds
  // write such rows, and its stamp): the buckets missed its changes.
  Statement older(db,
                  "SELECT EXISTS (SELECT 1 FROM query_log_counts WHERE kind = 0) OR "
                  "EXISTS (SELECT 1 FROM query_log_counted WHERE last_rowid <> -1)");
  if (!older.step() || older.integer(0) != 0) return false;
  Statement stamp(db,
                  "SELECT (SELECT last_rowid FROM query_log_counts_stamp WHERE id = 1) IS "
                  "(SELECT COALESCE(MAX(rowid), 0) FROM query_log)");
  if (!stamp.step() || stamp.integer(0) == 0) {
    // An empty log counted nothing, stamped or not.
    Statement names(db, "SELECT EXISTS (SELECT 1 FROM query_log_name_counts)");
    return rows == 0 && counted.integer(0) == 0 && names.step() && names.integer(0) == 0;
  }
  return true;
}

std::optional<std::vector<QueryStats::Count>> largestNameCounts(sqlite3* db, std::size_t wanted) {
  std::vector<QueryStats::Count> kept;
  if (wanted == 0) return kept;
  // A heap of the best so far, the last of them on top: most names are counted once and go no
  // further than one comparison with it.
  Statement buckets(db, "SELECT names FROM query_log_name_counts");
  while (buckets.step()) {
    const auto names = decodeBucket(buckets.blobView(0));
    if (!names) return std::nullopt;
    for (const auto& [name, count] : *names) {
      if (kept.size() == wanted) {
        const auto& last = kept.front();
        if (!ahead(count, name, last.count, last.key)) continue;
        std::pop_heap(kept.begin(), kept.end(), countAhead);
        kept.back() = {std::string(name), count};
      } else {
        kept.push_back({std::string(name), count});
      }
      std::push_heap(kept.begin(), kept.end(), countAhead);
    }
  }
  std::sort(kept.begin(), kept.end(), countAhead);
  return kept;
}

}  // namespace querylog
}  // namespace hearthwall
