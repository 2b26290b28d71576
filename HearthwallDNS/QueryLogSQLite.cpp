// The query log's SQLite helpers: see QueryLogSQLite.h.
#include "HearthwallDNS/QueryLogSQLite.h"

#include "platform/Files.h"

namespace hearthwall::querylog {

std::string connectionMessage(sqlite3* db) {
  const char* message = db ? sqlite3_errmsg(db) : nullptr;
  return message ? message : "unknown error";
}

void execute(sqlite3* db, const char* script) {
  char* message = nullptr;
  if (sqlite3_exec(db, script, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : "unknown";
    sqlite3_free(message);
    throw QueryLogStore::sqlError(text);
  }
}

std::int64_t pragmaInteger(sqlite3* db, const char* pragma) {
  Statement statement(db, std::string("PRAGMA ") + pragma);
  return statement.step() ? sqlite3_column_int64(statement.get(), 0) : 0;
}

bool failedForSpace(sqlite3* db, int result) {
  if ((result & 0xff) == SQLITE_FULL) return true;
  return db && isDiskFullErrno(sqlite3_system_errno(db));
}

}  // namespace hearthwall::querylog
