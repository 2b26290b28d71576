#pragma once
// The query log's errors and their messages: the file could not be opened, or a statement failed.
// SQLite's own failures (sqlite::Error) become one of these where they reach the log's callers.
#include <string_view>

#include "base/Error.h"

namespace hearthwall {

enum class QueryLogErrorKind { open, sql };
using QueryLogError = TypedError<QueryLogErrorKind>;

// "Couldn't open the query log: <message>"
QueryLogError queryLogOpenError(std::string_view message);
// "Query log error: <message>"
QueryLogError queryLogSQLError(std::string_view message);

}  // namespace hearthwall
