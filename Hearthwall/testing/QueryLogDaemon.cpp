/*
 * Answers query-log and statistics requests from entries and results held in memory. A test fills
 * it with log(), setStats() and the failNext calls; the function from answer() passes each request
 * to reply(), which decodes it, records it, and encodes a pending failure, the statistics or the
 * matching entries. One mutex guards all of this state, since requests may arrive on another
 * thread than the test's.
 */
#include "Hearthwall/testing/QueryLogDaemon.h"

#include <algorithm>

namespace hearthwall::testsupport {

void QueryLogDaemon::log(QueryLogEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

void QueryLogDaemon::setStats(QueryStats stats) {
  std::lock_guard lock(mutex_);
  stats_ = std::move(stats);
}

void QueryLogDaemon::failNextLog(std::string message) {
  std::lock_guard lock(mutex_);
  logFailure_ = std::move(message);
}

void QueryLogDaemon::failNextStats(std::string message) {
  std::lock_guard lock(mutex_);
  statsFailure_ = std::move(message);
}

// The returned function holds a plain `this`, so this object must outlive its use by the
// ScriptedDaemon.
ScriptedDaemon::Answer QueryLogDaemon::answer() {
  return [this](HelperOperation operation, const HelperBlob& body) { return reply(operation, body); };
}

std::vector<QueryLogRequest> QueryLogDaemon::logRequests() const {
  std::lock_guard lock(mutex_);
  return logRequests_;
}

std::vector<QueryLogRequest> QueryLogDaemon::statsRequests() const {
  std::lock_guard lock(mutex_);
  return statsRequests_;
}

// Every operation other than fetchQueryStats is treated as a log query, and the body must decode
// as a QueryLogRequest in both cases.
HelperBlob QueryLogDaemon::reply(HelperOperation operation, const HelperBlob& body) {
  std::lock_guard lock(mutex_);
  const auto request = HelperCoding::decode<QueryLogRequest>(body);
  if (operation == HelperOperation::fetchQueryStats) {
    statsRequests_.push_back(request);
    if (statsFailure_) {
      QueryStats failed;
      // Takes the message and clears it in one step, so only one request fails and the next gets
      // the statistics again. The failed request has already been recorded.
      failed.error = std::exchange(statsFailure_, std::nullopt);
      return HelperCoding::encode(failed);
    }
    return HelperCoding::encode(stats_);
  }
  logRequests_.push_back(request);
  QueryLogPage page;
  if (logFailure_) {
    page.error = std::exchange(logFailure_, std::nullopt);
    return HelperCoding::encode(page);
  }
  page.entries = matchingLocked(request);
  return HelperCoding::encode(page);
}

// Takes the lock and leaves the work to matchingLocked(). reply() must call that one directly,
// because std::mutex cannot be locked twice by the same thread.
std::vector<QueryLogEntry> QueryLogDaemon::matching(const QueryLogRequest& request) const {
  std::lock_guard lock(mutex_);
  return matchingLocked(request);
}

std::vector<QueryLogEntry> QueryLogDaemon::matchingLocked(const QueryLogRequest& request) const {
  std::vector<QueryLogEntry> found;
  // Latest logged first among equal times, as the daemon's index reads them backwards.
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    // The upper bound is exclusive and the lower inclusive: with since 50 and before 100, an entry
    // at 100 is dropped and one at 50 is kept.
    if (request.before && !(entry->timestamp < *request.before)) continue;
    if (request.since && entry->timestamp < *request.since) continue;
    // An entry without a device compares unequal to any requested one, so it is dropped too.
    if (request.deviceID && entry->deviceID != request.deviceID) continue;
    if (request.result && entry->result != *request.result) continue;
    if (request.domainContains && entry->domain.find(*request.domainContains) == std::string::npos) continue;
    found.push_back(*entry);
  }
  // Must be stable to keep the backward order among equal times: A at 20, then B and C at 10, are
  // walked as C, B, A and come out as A, C, B.
  std::stable_sort(found.begin(), found.end(),
                   [](const QueryLogEntry& a, const QueryLogEntry& b) { return a.timestamp > b.timestamp; });
  // Cuts after the sort, so the newest entries are the ones that stay.
  if (static_cast<std::int64_t>(found.size()) > request.limit) found.resize(static_cast<std::size_t>(request.limit));
  return found;
}

QueryLogEntry entryAt(Moment timestamp, std::string domain, std::string clientIP, QueryResult result,
                      std::optional<BlockCategory> category, std::optional<UUID> deviceID) {
  QueryLogEntry entry;
  entry.timestamp = timestamp;
  entry.deviceID = deviceID;
  entry.clientIP = std::move(clientIP);
  entry.domain = std::move(domain);
  entry.result = result;
  entry.category = category;
  return entry;
}

}  // namespace hearthwall::testsupport

namespace hearthwall {

// Without std::fixed a large time would lose its digits: 700000000 would print as 7e+08.
void PrintTo(const QueryLogEntry& entry, std::ostream* out) {
  *out << std::fixed << entry.timestamp.sinceReference << " " << entry.clientIP << " " << entry.domain;
}

}  // namespace hearthwall
