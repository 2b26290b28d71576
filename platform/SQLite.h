#pragma once
// The one SQLite statement wrapper under the household store and the query log: a statement
// prepared on a connection, its values bound, stepped and read, and fixed scripts run. Every
// failure throws `sqlite::Error`, carrying SQLite's own message and result code; each caller turns
// it into its own typed error with its own words. Opening and closing a connection stay with the
// caller (their flags, pragmas and lifetimes differ). A statement belongs to the thread that uses
// its connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sqlite3.h>

#include "base/Error.h"

namespace hearthwall::sqlite {

enum class ErrorKind { prepare, bind, step, execute };

// What SQLite said: its message (the connection's, or the script's) and its result code.
class Error : public TypedError<ErrorKind> {
 public:
  Error(ErrorKind kind, int code, const std::string& message) : TypedError(kind, message), code_(code) {}
  // The result code of the failing call (extended where the connection reports extended codes).
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// SQLite's settings for the whole process, made once before its first connection opens (both stores
// call it before opening): without its memory statistics, which nothing here reads and which take
// a process-wide mutex at every allocation SQLite makes, a third of the query log's writing time.
// A call after SQLite has started changes nothing.
void configureLibrary() noexcept;

// The connection's message for its last failure; SQLite's "out of memory" for no connection.
std::string message(sqlite3* db);

// Runs a script of fixed text. Throws Error (execute) with the script's message.
void execute(sqlite3* db, const char* script);
// Runs a script whose failure leaves nothing for the caller to do: a rollback after a failure, a
// checkpoint that the next one makes up for.
void executeBestEffort(sqlite3* db, const char* script) noexcept;

class Statement {
 public:
  // Prepares `sql` on `db`; `persistent` for a statement kept and run many times. Throws Error
  // (prepare).
  Statement(sqlite3* db, std::string_view sql, bool persistent = false);
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1. Text is copied, except by `bindStatic`, whose text must stay until
  // the statement is reset or bound again. Throw Error (bind).
  void bind(int index, std::int64_t value) { check(sqlite3_bind_int64(statement_, index, value)); }
  void bind(int index, double value) { check(sqlite3_bind_double(statement_, index, value)); }
  void bind(int index, std::string_view text) {
    check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  void bindStatic(int index, std::string_view text) {
    check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
  void bindNull(int index) { check(sqlite3_bind_null(statement_, index)); }
  // Bytes kept as they are (a record of the program's own), not copied: they must stay as
  // `bindStatic`'s text must.
  void bindBlobStatic(int index, std::string_view bytes) {
    check(sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_STATIC));
  }

  // True for a row, false at the end; a failing step is an error, not a short answer. Throws Error
  // (step).
  bool step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    fail(ErrorKind::step, result);
  }
  // Runs a statement that returns no rows, then makes it ready to run again with new values.
  // Throws Error (step).
  void run();
  // Ready to run again; the bound values stay unless cleared.
  void reset() { sqlite3_reset(statement_); }
  void clearBindings() { sqlite3_clear_bindings(statement_); }

  // The current row's columns, counted from 0: SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT,
  // SQLITE_BLOB or SQLITE_NULL, and the value as each type.
  int type(int column) const { return sqlite3_column_type(statement_, column); }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  double real(int column) const { return sqlite3_column_double(statement_, column); }
  // Nothing for NULL. The view lasts until the next step or reset.
  std::optional<std::string_view> textView(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    if (!bytes) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes),
                            static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  // A column's bytes as they are stored, empty for NULL or no bytes; the view lasts as textView's.
  std::string_view blobView(int column) const {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    if (!bytes) return {};
    return std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  std::optional<std::string> text(int column) const {
    const auto view = textView(column);
    if (!view) return std::nullopt;
    return std::string(*view);
  }

 private:
  void check(int result) {
    if (result != SQLITE_OK) fail(ErrorKind::bind, result);
  }
  [[noreturn]] void fail(ErrorKind kind, int result) const;

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// A value as SQLite stores it: NULL, an integer, a real number or a text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// Binds `value` to parameter `index` (text copied). Throws Error (bind).
void bindValue(Statement& statement, int index, const Value& value);
// Binds the values in order to parameters 1, 2, 3... Throws Error (bind).
void bindAll(Statement& statement, const std::vector<Value>& values);
// The current row's column `column` as the value SQLite holds (a blob reads as text).
Value columnValue(const Statement& statement, int column);

// The first column of the first row `sql` returns, as an integer; 0 when it returns no row.
// Throws Error.
std::int64_t firstInteger(sqlite3* db, std::string_view sql);
// The same for "PRAGMA <pragma>".
std::int64_t pragmaInteger(sqlite3* db, const char* pragma);

// Whether a failure with `result` on `db` (which may be null) was the file system, or a quota,
// running out of room.
bool failedForSpace(sqlite3* db, int result);

}  // namespace hearthwall::sqlite
