#pragma once
// The query log's SQLite helpers, shared by the store's parts (opening, the writer, the bounds, the
// reads), on the platform's statement wrapper: a request's values bound in order, a pragma's
// number, and whether a failure was the disk running out of room. Failures throw sqlite::Error;
// the store turns those that reach its callers into its StoreError. Only the store's own files
// include this.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/SQLite.h"

namespace hearthwall::querylog {

using sqlite::execute;
using sqlite::Statement;

// One statement parameter; a list is bound in order to parameters 1, 2, 3...
using Binding = std::variant<double, std::string, std::int64_t>;

void bindAll(Statement& statement, const std::vector<Binding>& bindings);

std::int64_t pragmaInteger(sqlite3* db, const char* pragma);

// Whether the connection's last failure was the file system (or a quota) running out of room.
bool failedForSpace(sqlite3* db, int result);

}  // namespace hearthwall::querylog
