#include "HearthwallData/StoreDatabase.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <type_traits>

#include "HearthwallData/StoreError.h"
#include "platform/SQLite.h"

namespace hearthwall {
namespace {

// An SQLite failure while opening or reading, in the store's words: "Couldn't open the household
// store: <SQLite's message>".
template <class Work>
auto opening(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const sqlite::Error& error) {
    throw storeOpenError(error.message());
  }
}

// The store's values are SQLite's, bound and read by the platform's helpers.
static_assert(std::is_same_v<StoredValue, sqlite::Value>);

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

std::string deleteStatement(const TableSchema& table) {
  return "DELETE FROM " + std::string(table.name) + " WHERE id = ?";
}

sqlite3* openConnection(const char* path) {
  sqlite::configureLibrary();
  sqlite3* connection = nullptr;
  if (sqlite3_open_v2(path, &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    const auto message = sqlite::message(connection);
    sqlite3_close_v2(connection);
    throw storeOpenError(message);
  }
  sqlite3_extended_result_codes(connection, 1);
  return connection;
}

bool diskFullFailure(sqlite3* connection) {
  return connection && sqlite::failedForSpace(connection, sqlite3_extended_errcode(connection));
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

void StoreDatabase::openFileSchema(std::chrono::milliseconds busyTimeout,
                                   const std::vector<const TableSchema*>& tables) {
  sqlite3* connection = connection_;
  sqlite3_busy_timeout(connection, static_cast<int>(busyTimeout.count()));
  opening([&] {
    // Every save is a household decision: it is on disk when save() returns.
    sqlite::execute(connection, "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL");
    sqlite::Statement journal(connection, "PRAGMA journal_mode = WAL");
    if (!journal.step()) throw storeOpenError(sqlite::message(connection));
    const auto mode = sqlite::columnValue(journal, 0);
    if (!std::holds_alternative<std::string>(mode) || std::get<std::string>(mode) != "wal") {
      throw storeOpenError("the store cannot use write-ahead logging");
    }
  });
  prepareSchema(tables);
}

std::unique_ptr<StoreDatabase> StoreDatabase::openInMemory(const std::vector<const TableSchema*>& tables) {
  std::unique_ptr<StoreDatabase> database(new StoreDatabase(openConnection(":memory:")));
  opening([&] { sqlite::execute(database->connection_, "PRAGMA foreign_keys = ON"); });
  database->prepareSchema(tables);
  return database;
}

StoreDatabase::~StoreDatabase() { sqlite3_close_v2(connection_); }

void StoreDatabase::prepareSchema(const std::vector<const TableSchema*>& tables) {
  opening([&] { sqlite::execute(connection_, "BEGIN IMMEDIATE"); });
  try {
    opening([&] {
      const auto version = sqlite::pragmaInteger(connection_, "user_version");
      if (version > schemaVersion) {
        throw storeOpenError("it was written by a newer version of Hearthwall (schema " + std::to_string(version) +
                             ")");
      }
      if (version == 0 && sqlite::firstInteger(connection_, "SELECT count(*) FROM sqlite_schema") != 0) {
        throw storeOpenError("the file is not a Hearthwall store");
      }
      if (version < schemaVersion) {
        // A new store gets every table; an older one the tables added since its version. Tables
        // are only ever added, so what an older store holds stays as it is.
        for (const auto* table : tables) {
          sqlite::Statement exists(connection_, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?");
          exists.bind(1, table->name);
          if (!exists.step()) throw storeOpenError(sqlite::message(connection_));
          if (std::get<std::int64_t>(sqlite::columnValue(exists, 0)) != 0) continue;
          sqlite::execute(connection_, std::string(table->createStatements).c_str());
        }
        sqlite::execute(connection_, ("PRAGMA user_version = " + std::to_string(schemaVersion)).c_str());
      }
      sqlite::execute(connection_, "COMMIT");
    });
  } catch (...) {
    sqlite::executeBestEffort(connection_, "ROLLBACK");
    throw;
  }
}

std::vector<StoredRow> StoreDatabase::readAll(const TableSchema& table) {
  return opening([&] {
    sqlite::Statement select(connection_, "SELECT " + joined(table.columns, ", ", "") + " FROM " +
                                              std::string(table.name) + " ORDER BY position");
    std::vector<StoredRow> rows;
    while (select.step()) {
      StoredRow row;
      row.reserve(table.columns.size());
      for (std::size_t i = 0; i < table.columns.size(); ++i)
        row.push_back(sqlite::columnValue(select, static_cast<int>(i)));
      rows.push_back(std::move(row));
    }
    return rows;
  });
}

void StoreDatabase::write(const std::vector<TableChanges>& upserts, const std::vector<TableChanges>& deletions) {
  const auto fail = [&](std::string message) -> StoreError {
    const bool full = diskFull();
    sqlite::executeBestEffort(connection_, "ROLLBACK");
    return full ? storeSaveDiskFullError(folder_) : storeSaveError(message);
  };
  try {
    sqlite::execute(connection_, "BEGIN IMMEDIATE");
    for (const auto& changes : upserts) {
      if (!changes.inserted.empty()) {
        sqlite::Statement insert(connection_, insertStatement(*changes.table));
        for (const auto& row : changes.inserted) {
          for (std::size_t i = 0; i < row.size(); ++i) sqlite::bindValue(insert, static_cast<int>(i + 1), row[i]);
          insert.run();
        }
      }
      if (!changes.updated.empty()) {
        sqlite::Statement update(connection_, updateStatement(*changes.table));
        for (const auto& row : changes.updated) {
          for (std::size_t i = 2; i < row.size(); ++i) sqlite::bindValue(update, static_cast<int>(i - 1), row[i]);
          sqlite::bindValue(update, static_cast<int>(row.size() - 1), row[1]);
          update.run();
          // A row that vanished underneath would otherwise be reported as saved.
          if (sqlite3_changes(connection_) != 1)
            throw fail("a stored " + std::string(changes.table->name) + " is missing");
        }
      }
    }
    for (const auto& changes : deletions) {
      if (changes.deleted.empty()) continue;
      sqlite::Statement remove(connection_, deleteStatement(*changes.table));
      for (const auto& id : changes.deleted) {
        remove.bind(1, id.description());
        remove.run();
      }
    }
    sqlite::execute(connection_, "COMMIT");
  } catch (const sqlite::Error& error) {
    throw fail(error.message());
  }
}

}  // namespace hearthwall
