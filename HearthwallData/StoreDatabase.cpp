#include "HearthwallData/StoreDatabase.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "HearthwallData/StoreError.h"
#include "platform/Files.h"

namespace hearthwall {
namespace {

std::string messageOf(sqlite3* connection) {
  const char* message = connection ? sqlite3_errmsg(connection) : nullptr;
  return message ? message : "out of memory";
}

class Statement {
 public:
  Statement(sqlite3* connection, const std::string& sql) {
    if (sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size() + 1), &statement_, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(statement_);
      statement_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  explicit operator bool() const { return statement_ != nullptr; }

  bool bind(int index, const StoredValue& value) {
    int result = SQLITE_OK;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      result = sqlite3_bind_int64(statement_, index, *number);
    } else if (const auto* real = std::get_if<double>(&value)) {
      result = sqlite3_bind_double(statement_, index, *real);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      result = sqlite3_bind_text64(statement_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      result = sqlite3_bind_null(statement_, index);
    }
    return result == SQLITE_OK;
  }

  // Runs a statement that returns no rows; false on failure.
  bool run() {
    const int result = sqlite3_step(statement_);
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return result == SQLITE_DONE;
  }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(statement_); }

  StoredValue column(int index) const {
    switch (sqlite3_column_type(statement_, index)) {
      case SQLITE_INTEGER: return std::int64_t{sqlite3_column_int64(statement_, index)};
      case SQLITE_FLOAT: return sqlite3_column_double(statement_, index);
      case SQLITE_NULL: return std::monostate{};
      default: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, index));
        return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
      }
    }
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

bool execute(sqlite3* connection, const char* script) {
  return sqlite3_exec(connection, script, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string joined(const std::vector<std::string_view>& columns, std::string_view separator, std::string_view suffix,
                   std::size_t first = 0) {
  std::string text;
  for (std::size_t i = first; i < columns.size(); ++i) {
    if (i > first) text += separator;
    text += columns[i];
    text += suffix;
  }
  return text;
}

std::string insertStatement(const TableSchema& table) {
  std::string placeholders;
  for (std::size_t i = 0; i < table.columns.size(); ++i) placeholders += i ? ", ?" : "?";
  return "INSERT INTO " + std::string(table.name) + " (" + joined(table.columns, ", ", "") + ") VALUES (" +
         placeholders + ")";
}

// Every column but position and id, matched by id (the last parameter).
std::string updateStatement(const TableSchema& table) {
  return "UPDATE " + std::string(table.name) + " SET " + joined(table.columns, ", ", " = ?", 2) + " WHERE id = ?";
}

std::string deleteStatement(const TableSchema& table) { return "DELETE FROM " + std::string(table.name) + " WHERE id = ?"; }

int integerPragma(sqlite3* connection, const char* sql) {
  Statement statement(connection, sql);
  if (!statement || statement.step() != SQLITE_ROW) throw storeOpenError(messageOf(connection));
  const auto value = statement.column(0);
  return std::holds_alternative<std::int64_t>(value) ? static_cast<int>(std::get<std::int64_t>(value)) : 0;
}

sqlite3* openConnection(const char* path) {
  sqlite3* connection = nullptr;
  if (sqlite3_open_v2(path, &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    const auto message = messageOf(connection);
    sqlite3_close_v2(connection);
    throw storeOpenError(message);
  }
  sqlite3_extended_result_codes(connection, 1);
  return connection;
}

bool diskFullFailure(sqlite3* connection) {
  if (!connection) return false;
  return (sqlite3_extended_errcode(connection) & 0xff) == SQLITE_FULL || isDiskFullErrno(sqlite3_system_errno(connection));
}

// Before SQLite opens the store: a file it may not write would be opened read-only and get its
// "-wal" and "-shm" made with the same read-only mode, which outlive the spell; and "-wal" and
// "-shm" left that way by one are given the store's own mode back (SQLite makes them so itself).
void checkWritable(const std::string& path) {
  struct stat store {};
  if (::stat(path.c_str(), &store) != 0) return;  // a new store: SQLite makes it
  const auto refuse = [&](const std::string& file) {
    if (errno == EROFS) throw storeReadOnlyFileSystemError(std::filesystem::path(path).parent_path().string());
    throw storeReadOnlyError(file);
  };
  if (::access(path.c_str(), W_OK) != 0 && errno != ENOENT) refuse(path);
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string companion = path + suffix;
    struct stat own {};
    if (::stat(companion.c_str(), &own) != 0) continue;
    const mode_t wanted = store.st_mode & 07777;
    if ((own.st_mode & 07777) != wanted && own.st_uid == ::geteuid()) ::chmod(companion.c_str(), wanted);
    if (::access(companion.c_str(), W_OK) != 0 && errno != ENOENT) refuse(companion);
  }
}

}  // namespace

bool StoreDatabase::diskFull() const { return !folder_.empty() && diskFullFailure(connection_); }

std::unique_ptr<StoreDatabase> StoreDatabase::openFile(const std::string& path, std::chrono::milliseconds busyTimeout,
                                                       const std::vector<const TableSchema*>& tables) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  checkWritable(path);
  std::unique_ptr<StoreDatabase> database(new StoreDatabase(openConnection(path.c_str()), folder));
  try {
    database->openFileSchema(busyTimeout, tables);
  } catch (const StoreError&) {
    if (database->diskFull()) throw storeDiskFullError(folder);
    if (sqlite3_db_readonly(database->connection_, "main") == 1) throw storeReadOnlyError(path);
    throw;
  }
  return database;
}

void StoreDatabase::openFileSchema(std::chrono::milliseconds busyTimeout, const std::vector<const TableSchema*>& tables) {
  sqlite3* connection = connection_;
  sqlite3_busy_timeout(connection, static_cast<int>(busyTimeout.count()));
  // Every save is a household decision: it is on disk when save() returns.
  if (!execute(connection, "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL")) {
    throw storeOpenError(messageOf(connection));
  }
  {
    Statement journal(connection, "PRAGMA journal_mode = WAL");
    if (!journal || journal.step() != SQLITE_ROW) throw storeOpenError(messageOf(connection));
    const auto mode = journal.column(0);
    if (!std::holds_alternative<std::string>(mode) || std::get<std::string>(mode) != "wal") {
      throw storeOpenError("the store cannot use write-ahead logging");
    }
  }
  prepareSchema(tables);
}

std::unique_ptr<StoreDatabase> StoreDatabase::openInMemory(const std::vector<const TableSchema*>& tables) {
  std::unique_ptr<StoreDatabase> database(new StoreDatabase(openConnection(":memory:")));
  if (!execute(database->connection_, "PRAGMA foreign_keys = ON")) throw storeOpenError(messageOf(database->connection_));
  database->prepareSchema(tables);
  return database;
}

StoreDatabase::~StoreDatabase() { sqlite3_close_v2(connection_); }

void StoreDatabase::prepareSchema(const std::vector<const TableSchema*>& tables) {
  if (!execute(connection_, "BEGIN IMMEDIATE")) throw storeOpenError(messageOf(connection_));
  try {
    const int version = integerPragma(connection_, "PRAGMA user_version");
    if (version > schemaVersion) {
      throw storeOpenError("it was written by a newer version of Hearthwall (schema " + std::to_string(version) + ")");
    }
    if (version == 0 && integerPragma(connection_, "SELECT count(*) FROM sqlite_schema") != 0) {
      throw storeOpenError("the file is not a Hearthwall store");
    }
    if (version < schemaVersion) {
      // A new store gets every table; an older one the tables added since its version. Tables are
      // only ever added, so what an older store holds stays as it is.
      for (const auto* table : tables) {
        Statement exists(connection_, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?");
        if (!exists || !exists.bind(1, std::string(table->name)) || exists.step() != SQLITE_ROW) {
          throw storeOpenError(messageOf(connection_));
        }
        if (std::get<std::int64_t>(exists.column(0)) != 0) continue;
        if (!execute(connection_, std::string(table->createStatements).c_str())) {
          throw storeOpenError(messageOf(connection_));
        }
      }
      if (!execute(connection_, ("PRAGMA user_version = " + std::to_string(schemaVersion)).c_str())) {
        throw storeOpenError(messageOf(connection_));
      }
    }
    if (!execute(connection_, "COMMIT")) throw storeOpenError(messageOf(connection_));
  } catch (...) {
    execute(connection_, "ROLLBACK");
    throw;
  }
}

std::vector<StoredRow> StoreDatabase::readAll(const TableSchema& table) {
  Statement select(connection_, "SELECT " + joined(table.columns, ", ", "") + " FROM " + std::string(table.name) +
                                    " ORDER BY position");
  if (!select) throw storeOpenError(messageOf(connection_));
  std::vector<StoredRow> rows;
  for (;;) {
    const int result = select.step();
    if (result == SQLITE_DONE) break;
    if (result != SQLITE_ROW) throw storeOpenError(messageOf(connection_));
    StoredRow row;
    row.reserve(table.columns.size());
    for (std::size_t i = 0; i < table.columns.size(); ++i) row.push_back(select.column(static_cast<int>(i)));
    rows.push_back(std::move(row));
  }
  return rows;
}

void StoreDatabase::write(const std::vector<TableChanges>& upserts, const std::vector<TableChanges>& deletions) {
  const auto fail = [&](std::string message) -> StoreError {
    const bool full = diskFull();
    execute(connection_, "ROLLBACK");
    return full ? storeSaveDiskFullError(folder_) : storeSaveError(message);
  };
  if (!execute(connection_, "BEGIN IMMEDIATE")) throw fail(messageOf(connection_));
  for (const auto& changes : upserts) {
    if (!changes.inserted.empty()) {
      Statement insert(connection_, insertStatement(*changes.table));
      if (!insert) throw fail(messageOf(connection_));
      for (const auto& row : changes.inserted) {
        for (std::size_t i = 0; i < row.size(); ++i) {
          if (!insert.bind(static_cast<int>(i + 1), row[i])) throw fail(messageOf(connection_));
        }
        if (!insert.run()) throw fail(messageOf(connection_));
      }
    }
    if (!changes.updated.empty()) {
      Statement update(connection_, updateStatement(*changes.table));
      if (!update) throw fail(messageOf(connection_));
      for (const auto& row : changes.updated) {
        for (std::size_t i = 2; i < row.size(); ++i) {
          if (!update.bind(static_cast<int>(i - 1), row[i])) throw fail(messageOf(connection_));
        }
        if (!update.bind(static_cast<int>(row.size() - 1), row[1]) || !update.run()) throw fail(messageOf(connection_));
        // A row that vanished underneath would otherwise be reported as saved.
        if (sqlite3_changes(connection_) != 1) throw fail("a stored " + std::string(changes.table->name) + " is missing");
      }
    }
  }
  for (const auto& changes : deletions) {
    if (changes.deleted.empty()) continue;
    Statement remove(connection_, deleteStatement(*changes.table));
    if (!remove) throw fail(messageOf(connection_));
    for (const auto& id : changes.deleted) {
      if (!remove.bind(1, id.description()) || !remove.run()) throw fail(messageOf(connection_));
    }
  }
  if (!execute(connection_, "COMMIT")) throw fail(messageOf(connection_));
}

}  // namespace hearthwall
