#pragma once
// The SQLite side of the household store: one connection to "Hearthwall.store" (write-ahead
// logging, foreign keys on) or to a private in-memory database, the schema, reading every row of
// a table in insertion order, and writing one save's changes in one transaction. It knows rows,
// not records (RecordRows maps between them). Every statement binds its values; table and column
// names are constants of this library. Used by one ModelContext on the main thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/UUID.h"

struct sqlite3;

namespace hearthwall {

// One column's value: NULL, an integer, a double (moments, stored exactly) or text.
using StoredValue = std::variant<std::monostate, std::int64_t, double, std::string>;
// A table row, column by column in the order of its TableSchema.
using StoredRow = std::vector<StoredValue>;

struct TableSchema {
  std::string_view name;
  // Every column; the first two are always "position" (insertion order) and "id".
  std::vector<std::string_view> columns;
  // The CREATE TABLE statement (with its foreign keys) and its indexes.
  std::string_view createStatements;
};

// What one save changes in one table.
struct TableChanges {
  const TableSchema* table = nullptr;
  std::vector<UUID> deleted;
  std::vector<StoredRow> inserted;
  // Whole rows, matched by their id.
  std::vector<StoredRow> updated;
};

class StoreDatabase {
 public:
  // The schema version this library reads and writes, kept in the file's user_version: 1 (1.0.0)
  // for the six household records, 2 since the routers' owed removals have a table of their own.
  // A store of an older version is brought up to this one when it opens (the tables added since
  // are made, nothing else changes); an older app refuses a store of this version.
  static constexpr int schemaVersion = 2;

  // Opens (creating when missing) the store file in write-ahead-log mode and makes sure it holds
  // this schema, adding the tables an older schema lacks; a store of a newer schema or a file that
  // is no store is refused. A store (or "-wal", "-shm") this process may not write is refused
  // before SQLite touches it, naming the file; "-wal" and "-shm" left with other permissions than
  // the store's own (by a read-only spell) get the store's. A full disk says so. Waits up to
  // `busyTimeout` for another connection's lock. Throws StoreError (open).
  static std::unique_ptr<StoreDatabase> openFile(const std::string& path, std::chrono::milliseconds busyTimeout,
                                                 const std::vector<const TableSchema*>& tables);
  // A private database in memory: no file is read, created or written.
  static std::unique_ptr<StoreDatabase> openInMemory(const std::vector<const TableSchema*>& tables);

  ~StoreDatabase();
  StoreDatabase(const StoreDatabase&) = delete;
  StoreDatabase& operator=(const StoreDatabase&) = delete;

  // Every row of the table in insertion order. Throws StoreError (open).
  std::vector<StoredRow> readAll(const TableSchema& table);
  // Inserts and updates (table by table in the order given), then deletes (in the order given),
  // in one transaction. An update that finds no row is a failure too. On any failure the
  // transaction is rolled back and StoreError (save) thrown.
  void write(const std::vector<TableChanges>& upserts, const std::vector<TableChanges>& deletions);

 private:
  explicit StoreDatabase(sqlite3* connection, std::string folder = {})
      : connection_(connection), folder_(std::move(folder)) {}
  void prepareSchema(const std::vector<const TableSchema*>& tables);
  void openFileSchema(std::chrono::milliseconds busyTimeout, const std::vector<const TableSchema*>& tables);
  // Whether the connection's last failure was a full disk (on file stores only).
  bool diskFull() const;

  sqlite3* connection_;
  // The folder of the store file; empty in memory.
  std::string folder_;
};

}  // namespace hearthwall
