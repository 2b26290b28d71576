/*
 * Implements the out-of-line half of the SQLite wrapper: preparing and running statements, moving
 * variant values in and out of them, and turning result codes into thrown errors. Statement
 * failures pass through one function that picks up the connection's current message, so it has to
 * be called before other work on that connection replaces the message. The integer helpers prepare
 * a statement for a single use and finalize it on return.
 */
#include "platform/SQLite.h"

#include "platform/Files.h"

namespace hearthwall::sqlite {

void configureLibrary() noexcept {
  // sqlite3_config may only run before SQLite starts, and not beside another thread's use of it:
  // the static's one-time start keeps a second store's open from racing the first.
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)configured;
}

std::string message(sqlite3* db) {
  const char* text = db ? sqlite3_errmsg(db) : nullptr;
  return text ? text : "out of memory";
}

void execute(sqlite3* db, const char* script) {
  char* text = nullptr;
  const int result = sqlite3_exec(db, script, nullptr, nullptr, &text);
  if (result == SQLITE_OK) return;
  // SQLite allocated the script's message, so it is copied before being freed and the exception
  // carries the copy.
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
    // A constructor that throws never reaches its destructor, so the handle is released here.
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    fail(ErrorKind::prepare, result);
  }
}

void Statement::run() {
  const int result = sqlite3_step(statement_);
  // Reset and unbound before the result is judged, so a failed run also leaves the statement ready
  // for new values. A statement that yields a row ends in the error below, since only SQLITE_DONE
  // counts as success.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  if (result != SQLITE_DONE) fail(ErrorKind::step, result);
}

void Statement::fail(ErrorKind kind, int result) const { throw Error(kind, result, message(db_)); }

void bindValue(Statement& statement, int index, const Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    statement.bind(index, *number);
  } else if (const auto* real = std::get_if<double>(&value)) {
    statement.bind(index, *real);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    statement.bind(index, std::string_view(*text));
  } else {
    // Reached for std::monostate, the variant's NULL.
    statement.bindNull(index);
  }
}

void bindAll(Statement& statement, const std::vector<Value>& values) {
  int index = 1;
  for (const auto& value : values) bindValue(statement, index++, value);
}

Value columnValue(const Statement& statement, int column) {
  switch (statement.type(column)) {
    case SQLITE_INTEGER: return std::int64_t{statement.integer(column)};
    case SQLITE_FLOAT: return statement.real(column);
    case SQLITE_NULL: return std::monostate{};
    default: return statement.text(column).value_or("");
  }
}

std::int64_t firstInteger(sqlite3* db, std::string_view sql) {
  Statement statement(db, sql);
  return statement.step() ? statement.integer(0) : 0;
}

std::int64_t pragmaInteger(sqlite3* db, const char* pragma) {
  return firstInteger(db, std::string("PRAGMA ") + pragma);
}

bool failedForSpace(sqlite3* db, int result) {
  // The low byte of an extended code is its primary code. For example, 778 (SQLITE_IOERR_WRITE)
  // gives 10, SQLITE_IOERR, which is not SQLITE_FULL, so the decision falls to the errno check.
  if ((result & 0xff) == SQLITE_FULL) return true;
  // A full disk can also surface as another SQLite error, so the operating system's last error on
  // the connection is consulted.
  return db && isDiskFullErrno(sqlite3_system_errno(db));
}

}  // namespace hearthwall::sqlite
