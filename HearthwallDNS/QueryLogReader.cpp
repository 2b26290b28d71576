// The query log's reads: see QueryLogReader.h. Each list of the statistics is counted by a
// QueryLogTally.
#include "HearthwallDNS/QueryLogReader.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "HearthwallDNS/QueryLogCounts.h"
#include "HearthwallDNS/QueryLogTally.h"
#include "platform/SQLite.h"

namespace hearthwall {
using namespace querylog;
using namespace sqlite;
namespace {

constexpr const char* pageColumns =
    "SELECT ts, device_id, client_ip, domain, result, rule_id, category FROM query_log ";

// One statement parameter of a request's filter: a double, a text or an integer, bound in order.
using Binding = sqlite::Value;

struct Filter {
  std::string clause;
  std::vector<Binding> bindings;
};

std::optional<UUID> uuidFrom(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return UUID::parse(*text);
}

// Every value of the request is a bound parameter; the clause itself is fixed text.
Filter whereClause(const QueryLogRequest& request) {
  Filter filter;
  std::vector<std::string> parts;
  parts.emplace_back("ts < ?");
  filter.bindings.emplace_back(request.before.value_or(Moment::distantFuture()).unixSeconds());
  if (request.since) {
    parts.emplace_back("ts >= ?");
    filter.bindings.emplace_back(request.since->unixSeconds());
  }
  if (request.deviceID) {
    parts.emplace_back("device_id = ?");
    filter.bindings.emplace_back(request.deviceID->description());
  }
  if (request.result) {
    parts.emplace_back("result = ?");
    filter.bindings.emplace_back(std::string(toStored(*request.result)));
  }
  if (request.domainContains) {
    parts.emplace_back("instr(domain, ?) > 0");
    filter.bindings.emplace_back(*request.domainContains);
  }
  filter.clause = "WHERE ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) filter.clause += " AND ";
    filter.clause += parts[i];
  }
  return filter;
}

// The store obeys the limits even when a caller skipped normalizing the request.
std::int64_t clampedLimit(const QueryLogRequest& request) {
  return std::clamp<std::int64_t>(request.limit, 1, QueryLogRequest::maxLimit);
}

// Kept counts less `excluded` (the counts of rows the request leaves out), the `limit` largest,
// equal counts in key order. `kept` are the `limit` plus as many as `excluded` has keys largest
// kept counts, in that order: a key beyond those has at least `limit` keys ahead of it that nothing
// was taken from.
std::vector<QueryStats::Count> lessExcluded(std::vector<QueryStats::Count> kept, std::int64_t limit,
                                            const std::unordered_map<std::string, std::int64_t>& excluded) {
  std::vector<QueryStats::Count> counts;
  for (auto& [key, count] : kept) {
    if (const auto found = excluded.find(key); found != excluded.end()) count += found->second;
    if (count > 0) counts.push_back({std::move(key), count});
  }
  if (!excluded.empty()) {
    std::sort(counts.begin(), counts.end(),
              [](const auto& a, const auto& b) { return a.count != b.count ? a.count > b.count : a.key < b.key; });
  }
  if (counts.size() > static_cast<std::size_t>(limit)) counts.resize(static_cast<std::size_t>(limit));
  return counts;
}

// The largest of one kind's kept counts less `excluded`. Kept counts are 1 or more: the keys
// counted twice or more come first (their index), then those counted once, in key order (the
// table's own order).
std::vector<QueryStats::Count> topCounted(sqlite3* db, CountKind kind, std::int64_t limit,
                                          const std::unordered_map<std::string, std::int64_t>& excluded) {
  const std::int64_t wanted = limit + static_cast<std::int64_t>(excluded.size());
  std::vector<QueryStats::Count> kept;
  const auto take = [&](const char* sql) {
    Statement top(db, sql);
    top.bind(1, static_cast<std::int64_t>(kind));
    top.bind(2, wanted - static_cast<std::int64_t>(kept.size()));
    while (top.step()) kept.push_back({top.text(0).value_or(""), top.integer(1)});
  };
  take("SELECT key, n FROM query_log_counts WHERE kind = ? AND n >= 2 ORDER BY n DESC, key LIMIT ?");
  if (static_cast<std::int64_t>(kept.size()) < wanted) {
    take("SELECT key, n FROM query_log_counts WHERE kind = ? AND n = 1 ORDER BY key LIMIT ?");
  }
  return lessExcluded(std::move(kept), limit, excluded);
}

}  // namespace

std::optional<QueryStats> QueryLogReader::statsFromCounts(const QueryLogRequest& request) {
  if (request.deviceID || request.result || request.domainContains || request.totalOnly) return std::nullopt;
  if (request.since && request.before && *request.since >= *request.before) return std::nullopt;
  if (!database_.countsCurrent()) return recountLater();
  // What the writes since the last fold changed goes into the file's counts first; counts that
  // could not take them (a broken bucket, a full disk) are counted again.
  if (!database_.foldCounts()) return recountLater();
  sqlite3* db = database_.connection();
  // The rows left out, older than `since` or from `before` on, counted through the time index
  // only as far as the choice needs: past a quarter of the log, reading the selected rows costs
  // less than taking so many away.
  std::vector<std::pair<const char*, double>> outside;
  if (request.since) outside.emplace_back("ts < ?", request.since->unixSeconds());
  if (request.before) outside.emplace_back("ts >= ?", request.before->unixSeconds());
  const std::int64_t quarter = database_.rows() / 4;
  std::int64_t left = 0;
  for (const auto& [clause, bound] : outside) {
    Statement count(db, std::string("SELECT COUNT(*) FROM (SELECT 1 FROM query_log WHERE ") + clause + " LIMIT ?)");
    count.bind(1, bound);
    count.bind(2, quarter + 1 - left);
    left += count.step() ? count.integer(0) : 0;
    if (left > quarter) return std::nullopt;
  }
  CountChanges excluded;
  if (left > 0) {
    for (const auto& [clause, bound] : outside) {
      Statement rows(db, std::string("SELECT domain, COALESCE(device_id, client_ip), result, category FROM query_log "
                                     "WHERE ") +
                             clause);
      rows.bind(1, bound);
      while (rows.step()) excluded.addRow(rows.textView(0), rows.textView(1), rows.textView(2), rows.textView(3), -1);
    }
  }
  QueryStats stats;
  Statement total(db, "SELECT COALESCE(SUM(n), 0) FROM query_log_counts WHERE kind = 2");
  stats.total = std::max<std::int64_t>((total.step() ? total.integer(0) : 0) - left, 0);
  if (stats.total == 0) return stats;
  const std::int64_t domainLimit = std::min<std::int64_t>(clampedLimit(request), 50);
  const auto& excludedDomains = excluded.of(CountKind::domain);
  const std::size_t wanted = static_cast<std::size_t>(domainLimit) + excludedDomains.size();
  // The largest names as the folds left them, or else from every bucket, read for a few more than
  // this request wants so that the next ones need not read them again.
  LargestNames& largest = database_.largestNames();
  auto names = largest.largest(wanted);
  if (!names) {
    const std::size_t asked = std::max(wanted + 1, LargestNames::kept);
    auto read = largestNameCounts(db, asked);
    if (!read) {
      database_.distrustCounts();
      return recountLater();
    }
    names.emplace(read->begin(), read->begin() + static_cast<std::ptrdiff_t>(std::min(wanted, read->size())));
    largest.reset(std::move(*read), asked);
  }
  stats.topDomains = lessExcluded(std::move(*names), domainLimit, excludedDomains);
  stats.byDevice = topCounted(db, CountKind::device, 50, excluded.of(CountKind::device));
  stats.byResult = topCounted(db, CountKind::result, 10, excluded.of(CountKind::result));
  stats.byCategory = topCounted(db, CountKind::category, 20, excluded.of(CountKind::category));
  return stats;
}

std::optional<QueryStats> QueryLogReader::recountLater() {
  // Counted again once this read is answered (from the rows).
  if (recountQueued_ || !database_.isOpen()) return std::nullopt;
  recountQueued_ = true;
  queue_.async([this] {
    recountQueued_ = false;
    if (!database_.countsCurrent()) database_.checkCounts(true);
  });
  return std::nullopt;
}

std::vector<QueryLogEntry> QueryLogReader::page(const QueryLogRequest& request) {
  const Filter filter = whereClause(request);
  Statement statement(database_.connection(), pageColumns + filter.clause + " ORDER BY ts DESC LIMIT ?");
  auto bindings = filter.bindings;
  bindings.emplace_back(clampedLimit(request));
  bindAll(statement, bindings);
  std::vector<QueryLogEntry> entries;
  while (statement.step()) {
    const auto resultText = statement.text(4);
    const auto result = resultText ? fromStored<QueryResult>(*resultText) : std::nullopt;
    if (!result) continue;
    const auto categoryText = statement.text(6);
    entries.push_back(QueryLogEntry{
        Moment::fromUnix(statement.real(0)),
        uuidFrom(statement.text(1)),
        statement.text(2).value_or(""),
        statement.text(3).value_or(""),
        *result,
        uuidFrom(statement.text(5)),
        categoryText ? fromStored<BlockCategory>(*categoryText) : std::nullopt,
    });
  }
  return entries;
}

QueryStats QueryLogReader::stats(const QueryLogRequest& request) {
  sqlite3* db = database_.connection();
  const Filter filter = whereClause(request);
  QueryStats stats;
  // The time index finds a short stretch quickly, but reading most of the log through it costs
  // a lookup per row: a stretch of more than a quarter of the rows is read straight through.
  bool throughIndex = request.deviceID.has_value();
  // Most of the log by time alone: from the counts kept as the rows were written.
  if (auto counted = statsFromCounts(request)) return std::move(*counted);
  if (request.totalOnly) {
    Statement count(db, "SELECT COUNT(*) FROM query_log " + filter.clause);
    bindAll(count, filter.bindings);
    stats.total = count.step() ? count.integer(0) : 0;
    return stats;
  }
  if (request.since) {
    // Counted through the index only as far as the choice needs: a month's range holds the
    // whole log, and counting all of it first cost a third of the pass that follows.
    const std::int64_t quarter = database_.rows() / 4;
    Statement count(db, "SELECT COUNT(*) FROM (SELECT 1 FROM query_log " + filter.clause + " LIMIT ?)");
    auto bindings = filter.bindings;
    bindings.emplace_back(quarter + 1);
    bindAll(count, bindings);
    const std::int64_t selected = count.step() ? count.integer(0) : 0;
    if (selected == 0) return stats;
    throughIndex = throughIndex || selected <= quarter;
  }
  // One pass over the selected rows, counted here, rather than a sorting query per list.
  Statement rows(db, std::string("SELECT domain, COALESCE(device_id, client_ip), result, category FROM query_log ") +
                         (throughIndex ? "" : "NOT INDEXED ") + filter.clause);
  bindAll(rows, filter.bindings);
  Tally domains(database_.rows()), devices, results, categories;
  std::int64_t total = 0;
  while (rows.step()) {
    ++total;
    domains.add(rows.textView(0));
    devices.add(rows.textView(1));
    results.add(rows.textView(2));
    categories.add(rows.textView(3));
  }
  stats.total = total;
  stats.topDomains = domains.top(std::min<std::int64_t>(clampedLimit(request), 50));
  stats.byDevice = devices.top(50);
  stats.byResult = results.top(10);
  stats.byCategory = categories.top(20);
  return stats;
}

}  // namespace hearthwall
