#pragma once
// The query log's reads: a page of entries, newest first, and the statistics over the rows a
// request selects. Each request is a filter of bound parameters over the log, never text of its
// own in the SQL. Statistics over most of the log by time alone come from the counts kept beside
// the rows (QueryLogCounts.h), less the few rows the request leaves out; any other request is
// counted in one pass over the rows it selects.
//
// Runs on the log's queue with the file open, after the writer has written what is pending, so a
// read includes every entry handed in before it. Failures throw sqlite::Error.
#include <optional>
#include <vector>

#include "HearthwallDNS/QueryLogDatabase.h"
#include "core/QueryLogPayloads.h"
#include "platform/SerialQueue.h"

namespace hearthwall {

class QueryLogReader {
 public:
  // Reads `database` on `queue`; both outlive the reader.
  QueryLogReader(QueryLogDatabase& database, SerialQueue& queue) : database_(database), queue_(queue) {}
  QueryLogReader(const QueryLogReader&) = delete;
  QueryLogReader& operator=(const QueryLogReader&) = delete;

  // At most `limit` entries the request selects, newest first.
  std::vector<QueryLogEntry> page(const QueryLogRequest& request);
  // Counts of the entries the request selects, with `error` absent.
  QueryStats stats(const QueryLogRequest& request);

 private:
  // The statistics from the counts, less the rows the request leaves out, when it selects all but
  // a quarter of the log or less by time alone; nothing when the rows must be read.
  std::optional<QueryStats> statsFromCounts(const QueryLogRequest& request);
  // Queues a count of the rows, once, for counts that are not current (another connection changed
  // the rows, or a bucket of them is broken); nothing, so the rows are read meanwhile.
  std::optional<QueryStats> recountLater();

  QueryLogDatabase& database_;
  SerialQueue& queue_;
  // A count of the rows another connection changed is queued.
  bool recountQueued_ = false;
};

}  // namespace hearthwall
