#pragma once
// What the query log's tests share: a store on a file of its own in a temporary folder, on a fake
// clock, and a second connection to arrange rows and inspect what the store wrote.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "HearthwallDNS/QueryLogNameBuckets.h"
#include "HearthwallDNS/QueryLogStore.h"
#include "testing/FakeClock.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {

namespace fs = std::filesystem;
using StoreErrorKind = QueryLogStore::StoreErrorKind;

constexpr double day = 86400;
constexpr double retention = 30 * day;

const UUID phone = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const UUID laptop = *UUID::parse("0B7E1C5D-7F0A-4C6B-9E3D-2A1B0C9D8E7F");
const UUID rule = *UUID::parse("11111111-2222-4333-8444-555555555555");

// A second connection for arranging rows and inspecting what the store wrote.
class RawDatabase {
 public:
  explicit RawDatabase(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~RawDatabase() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* message = nullptr;
    const int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    ASSERT_EQ(result, SQLITE_OK) << sql << ": " << text;
  }

  std::vector<std::string> column(const std::string& sql, int index = 0) {
    std::vector<std::string> values;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(statement, index);
      values.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(statement);
    return values;
  }

  long count(const std::string& where = "") {
    const auto values = column("SELECT COUNT(*) FROM query_log " + where);
    return values.empty() ? -1 : std::stol(values.front());
  }

  // The names' kept counts, read from their buckets as the store reads them; a broken bucket fails
  // the test.
  std::map<std::string, long> keptNames() {
    std::map<std::string, long> names;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "SELECT names FROM query_log_name_counts", -1, &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
      const auto decoded = querylog::decodeBucket(
          std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, 0))));
      EXPECT_TRUE(decoded.has_value());
      if (decoded) {
        for (const auto& [name, count] : *decoded) names.emplace(name, count);
      }
    }
    sqlite3_finalize(statement);
    return names;
  }

  // The counts' stamp: the log's highest row number when they last matched, -1 while they lag.
  std::vector<std::string> stamp() { return column("SELECT last_rowid FROM query_log_counts_stamp"); }

 private:
  sqlite3* db_ = nullptr;
};

class QueryLogStoreTest : public ::testing::Test {
 protected:
  // Writes happen only when a test asks (flush delay of an hour) and never purge after a flush
  // unless the test says so.
  std::shared_ptr<QueryLogStore> open(bool purgeAfterFlush = false, std::size_t maxPending = 100000,
                                      std::size_t maxPendingBytes = 4 * 1024 * 1024) {
    QueryLogStore::Options options;
    options.retention = retention;
    options.flushDelay = 3600;
    options.maxPending = maxPending;
    options.maxPendingBytes = maxPendingBytes;
    options.clock = &clock;
    options.purgeAfterFlush = [purgeAfterFlush] { return purgeAfterFlush; };
    return QueryLogStore::openDatabase(path, options);
  }

  // The store's options as open() sets them, for tests that change more.
  QueryLogStore::Options options() {
    QueryLogStore::Options options;
    options.retention = retention;
    options.flushDelay = 3600;
    options.clock = &clock;
    options.purgeAfterFlush = [] { return false; };
    return options;
  }

  // The bytes the log's files take on disk: the database and its write-ahead file.
  std::uintmax_t fileBytes() const {
    std::uintmax_t total = 0;
    for (const auto* suffix : {"", "-wal"}) {
      std::error_code error;
      const auto size = fs::file_size(path + suffix, error);
      if (!error) total += size;
    }
    return total;
  }

  QueryLogEntry entry(double offset, std::string domain, std::optional<UUID> device = phone,
                      QueryResult result = QueryResult::blocked, std::string clientIP = "192.168.1.20") {
    return QueryLogEntry{now().adding(offset), device,      std::move(clientIP), std::move(domain), result,
                         std::nullopt,         std::nullopt};
  }

  Moment now() const { return clock.now(); }

  static QueryLogRequest request(std::int64_t limit = 1000) {
    QueryLogRequest r;
    r.limit = limit;
    return r;
  }

  static std::vector<std::string> domains(const std::vector<QueryLogEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.domain);
    return out;
  }

  FakeClock clock{Moment{700000000.0}};
  TemporaryDirectory folder{"querylog-"};
  std::string directory = folder.path().string();
  std::string path = folder.file("querylog.sqlite");
};

}  // namespace hearthwall
