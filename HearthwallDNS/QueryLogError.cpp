/*
 * Puts a fixed prefix before a copy of the caller's text, so the view need only last for the call.
 */
#include "HearthwallDNS/QueryLogError.h"

#include <string>

namespace hearthwall {

QueryLogError queryLogOpenError(std::string_view message) {
  // The copy is needed: before C++26, a string literal and a string_view cannot be joined with +.
  return QueryLogError(QueryLogErrorKind::open, "Couldn't open the query log: " + std::string(message));
}

QueryLogError queryLogSQLError(std::string_view message) {
  return QueryLogError(QueryLogErrorKind::sql, "Query log error: " + std::string(message));
}

}  // namespace hearthwall
