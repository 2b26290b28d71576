#include "platform/SQLite.h"

namespace hearthwall::sqlite {

std::string message(sqlite3* db) {
  const char* text = db ? sqlite3_errmsg(db) : nullptr;
  return text ? text : "out of memory";
}

void execute(sqlite3* db, const char* script) {
  char* text = nullptr;
  const int result = sqlite3_exec(db, script, nullptr, nullptr, &text);
  if (result == SQLITE_OK) return;
  const std::string detail = text ? text : message(db);
  sqlite3_free(text);
  throw Error(ErrorKind::execute, result, detail);
}

void executeBestEffort(sqlite3* db, const char* script) noexcept {
  sqlite3_exec(db, script, nullptr, nullptr, nullptr);
}

Statement::Statement(sqlite3* db, std::string_view sql, bool persistent) : db_(db) {
  const int result = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                        persistent ? SQLITE_PREPARE_PERSISTENT : 0, &statement_, nullptr);
  if (result != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    fail(ErrorKind::prepare, result);
  }
}

void Statement::run() {
  const int result = sqlite3_step(statement_);
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  if (result != SQLITE_DONE) fail(ErrorKind::step, result);
}

void Statement::fail(ErrorKind kind, int result) const { throw Error(kind, result, message(db_)); }

}  // namespace hearthwall::sqlite
