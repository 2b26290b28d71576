#pragma once
// The query log's SQLite helpers, shared by the store's parts (opening, the writer, the bounds, the
// reads): a fixed script run, one statement with its bindings and rows, a pragma's number, and
// whether a failure was the disk running out of room. Failures throw the store's StoreError. Only
// the store's own files include this.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sqlite3.h>

#include "HearthwallDNS/QueryLogStore.h"

namespace hearthwall::querylog {

// One statement parameter; a list is bound in order to parameters 1, 2, 3...
using Binding = std::variant<double, std::string, std::int64_t>;

std::string connectionMessage(sqlite3* db);

// Runs a script; every statement in it is fixed text.
void execute(sqlite3* db, const char* script);

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &statement_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement_);
      throw QueryLogStore::sqlError(connectionMessage(db));
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return statement_; }

  void bind(const std::vector<Binding>& bindings) {
    int index = 1;
    for (const auto& binding : bindings) {
      if (const auto* number = std::get_if<double>(&binding)) {
        sqlite3_bind_double(statement_, index, *number);
      } else if (const auto* text = std::get_if<std::string>(&binding)) {
        sqlite3_bind_text(statement_, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_int64(statement_, index, std::get<std::int64_t>(binding));
      }
      ++index;
    }
  }

  void bindOptionalText(int index, const std::optional<std::string>& text) {
    if (text) {
      sqlite3_bind_text(statement_, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(statement_, index);
    }
  }

  // True for a row, false at the end; a failing step is an error, not a short answer.
  bool step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw QueryLogStore::sqlError(connectionMessage(db_));
  }

  std::optional<std::string> text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    if (!bytes) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

std::int64_t pragmaInteger(sqlite3* db, const char* pragma);

// Whether the connection's last failure was the file system (or a quota) running out of room.
bool failedForSpace(sqlite3* db, int result);

}  // namespace hearthwall::querylog
