#pragma once
// Where the responder hands a filtered lookup for the query log: the daemon's QueryLogStore, or a
// recorder in tests. Called from the event loop's threads, many at once; it must never wait.
#include "core/QueryLogPayloads.h"

namespace hearthwall {

class QueryLogSink {
 public:
  virtual ~QueryLogSink() = default;
  virtual void append(QueryLogEntry entry) = 0;
};

}  // namespace hearthwall
