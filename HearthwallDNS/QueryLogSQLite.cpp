// The query log's SQLite helpers: see QueryLogSQLite.h.
#include "HearthwallDNS/QueryLogSQLite.h"

#include "platform/Files.h"

namespace hearthwall::querylog {

void bindAll(Statement& statement, const std::vector<Binding>& bindings) {
  int index = 1;
  for (const auto& binding : bindings) {
    if (const auto* number = std::get_if<double>(&binding)) {
      statement.bind(index, *number);
    } else if (const auto* text = std::get_if<std::string>(&binding)) {
      statement.bind(index, std::string_view(*text));
    } else {
      statement.bind(index, std::get<std::int64_t>(binding));
    }
    ++index;
  }
}

std::int64_t pragmaInteger(sqlite3* db, const char* pragma) {
  Statement statement(db, std::string("PRAGMA ") + pragma);
  return statement.step() ? statement.integer(0) : 0;
}

bool failedForSpace(sqlite3* db, int result) {
  if ((result & 0xff) == SQLITE_FULL) return true;
  return db && isDiskFullErrno(sqlite3_system_errno(db));
}

}  // namespace hearthwall::querylog
