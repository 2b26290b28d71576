#include "platform/SQLite.h"

#include "platform/Files.h"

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

}  // namespace hearthwall::sqlite
