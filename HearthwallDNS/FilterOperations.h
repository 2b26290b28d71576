#pragma once
// The filter service as the daemon's front sees it: the five things the app may ask of it. Here,
// with the filter service, whose floor the front (helper/) stands on: the daemon's FilterService
// implements it, the program hands that to the front, and the front's tests put a scripted double
// in its place. The front includes nothing else of this floor. Calls come from the front's tasks on
// the event loop, several at once; an implementation serializes itself. It lives with the daemon
// rather than in core/ because its asio coroutines are the daemon's alone.
#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "core/FilterConfiguration.h"
#include "core/HelperPayloads.h"
#include "base/Moment.h"
#include "core/QueryLogPayloads.h"

namespace hearthwall {

class FilterOperations {
 public:
  virtual ~FilterOperations() = default;
  // The status without its firewall state. Never throws.
  virtual asio::awaitable<HelperStatus> status(std::int64_t protocolVersion, std::string helperVersion,
                                               Moment startedAt) = 0;
  // Validates, saves and activates; throws an exception whose what() is the text for the app.
  virtual asio::awaitable<void> apply(FilterConfiguration configuration) = 0;
  // `request` is normalized. Failures travel in the page's or the statistics' error.
  virtual asio::awaitable<QueryLogPage> queryLog(QueryLogRequest request) = 0;
  virtual asio::awaitable<QueryStats> queryStats(QueryLogRequest request) = 0;
  // Downloads every configured list again; returns when done. Never throws.
  virtual asio::awaitable<void> refreshBlocklists() = 0;
};

}  // namespace hearthwall
