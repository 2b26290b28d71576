#pragma once
// The daemon's query log as the activity and notification tests need it: entries the test logs,
// answered the way the daemon answers (every filter of the request, entries strictly before
// `before` and not before `since`, newest first, entries of one time stamp latest-logged first, at
// most `limit`), statistics from the test's script, and every request received. Put it behind a
// ScriptedDaemon with answer(daemon.answer()).
#include <mutex>
#include <ostream>
#include <optional>
#include <vector>

#include "Hearthwall/services/HelperClient.h"
#include "Hearthwall/testing/ServiceRig.h"

namespace hearthwall::testsupport {

class QueryLogDaemon {
 public:
  void log(QueryLogEntry entry);
  void setStats(QueryStats stats);
  // The next query-log or statistics request is answered with this error page.
  void failNextLog(std::string message);
  void failNextStats(std::string message);

  ScriptedDaemon::Answer answer();
  // What a query-log request gets, without recording it.
  std::vector<QueryLogEntry> matching(const QueryLogRequest& request) const;
  std::vector<QueryLogRequest> logRequests() const;
  std::vector<QueryLogRequest> statsRequests() const;

 private:
  HelperBlob reply(HelperOperation operation, const HelperBlob& body);
  std::vector<QueryLogEntry> matchingLocked(const QueryLogRequest& request) const;

  mutable std::mutex mutex_;
  std::vector<QueryLogEntry> entries_;  // in the order logged
  QueryStats stats_;
  std::optional<std::string> logFailure_;
  std::optional<std::string> statsFailure_;
  std::vector<QueryLogRequest> logRequests_;
  std::vector<QueryLogRequest> statsRequests_;
};

// An entry of `domain` blocked or allowed at `timestamp` for the client at `clientIP`.
QueryLogEntry entryAt(Moment timestamp, std::string domain, std::string clientIP = "192.168.1.20",
                      QueryResult result = QueryResult::allowed, std::optional<BlockCategory> category = std::nullopt,
                      std::optional<UUID> deviceID = std::nullopt);

}  // namespace hearthwall::testsupport

namespace hearthwall {
// How a failing expectation shows an entry: its time, client and domain.
void PrintTo(const QueryLogEntry& entry, std::ostream* out);
}  // namespace hearthwall
