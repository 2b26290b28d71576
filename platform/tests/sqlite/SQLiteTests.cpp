// The statement wrapper's one error convention: every failure, whatever the call, is an
// sqlite::Error naming the step and carrying SQLite's own message and code.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/SQLite.h"

namespace hearthwall {
namespace {

using sqlite::ErrorKind;

class SQLiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db.reset(raw);
    sqlite::execute(db.get(), "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL, score REAL)");
  }

  struct Closer {
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
  };
  std::unique_ptr<sqlite3, Closer> db;
};

TEST_F(SQLiteTest, ValuesGoInBoundAndComeBackTyped) {
  sqlite::Statement insert(db.get(), "INSERT INTO t (id, name, score) VALUES (?, ?, ?)", true);
  const std::string kept = "static text";
  insert.bind(1, std::int64_t{1});
  insert.bindStatic(2, kept);
  insert.bind(3, 2.5);
  insert.run();
  // run() leaves the statement ready for the next row, its values cleared.
  insert.bind(1, std::int64_t{2});
  insert.bind(2, std::string_view("it's; DROP TABLE t"));
  insert.bindNull(3);
  insert.run();

  sqlite::Statement select(db.get(), "SELECT id, name, score FROM t ORDER BY id");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.integer(0), 1);
  EXPECT_EQ(select.text(1), kept);
  EXPECT_EQ(select.type(2), SQLITE_FLOAT);
  EXPECT_EQ(select.real(2), 2.5);
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.textView(1), std::optional<std::string_view>("it's; DROP TABLE t"));
  EXPECT_EQ(select.type(2), SQLITE_NULL);
  EXPECT_EQ(select.text(2), std::nullopt);
  EXPECT_FALSE(select.step());
}

TEST_F(SQLiteTest, EveryFailureIsAnErrorWithSQLitesMessageAndCode) {
  const auto expectError = [](auto call, ErrorKind kind, int code, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "no error for " << message;
    } catch (const sqlite::Error& error) {
      EXPECT_EQ(error.kind(), kind);
      EXPECT_EQ(error.code() & 0xff, code);
      EXPECT_EQ(error.message(), message);
    }
  };
  expectError([&] { sqlite::Statement(db.get(), "SELECT absent FROM t"); }, ErrorKind::prepare, SQLITE_ERROR,
              "no such column: absent");
  expectError([&] { sqlite::execute(db.get(), "INSERT INTO missing VALUES (1)"); }, ErrorKind::execute, SQLITE_ERROR,
              "no such table: missing");
  sqlite::Statement insert(db.get(), "INSERT INTO t (id, name) VALUES (?, ?)");
  expectError([&] { insert.bind(3, std::int64_t{1}); }, ErrorKind::bind, SQLITE_RANGE, "column index out of range");
  insert.bind(1, std::int64_t{1});
  expectError([&] { insert.run(); }, ErrorKind::step, SQLITE_CONSTRAINT, "NOT NULL constraint failed: t.name");
  // A failed run leaves the statement usable.
  insert.bind(1, std::int64_t{1});
  insert.bind(2, std::string_view("one"));
  insert.run();
  sqlite::Statement again(db.get(), "INSERT INTO t (id, name) VALUES (1, 'again')");
  expectError([&] { again.step(); }, ErrorKind::step, SQLITE_CONSTRAINT, "UNIQUE constraint failed: t.id");

  sqlite::executeBestEffort(db.get(), "ROLLBACK");  // no transaction: nothing to say
  EXPECT_EQ(sqlite::message(nullptr), "out of memory");
}

// The helpers the household store and the query log share: a list of values bound in order and
// read back as the same values, a statement's or a pragma's number, and a failure for lack of room.
TEST_F(SQLiteTest, SharedHelpersBindReadAndTellAFullDisk) {
  sqlite::execute(db.get(), "CREATE TABLE v (a, b, c, d)");
  const std::vector<sqlite::Value> values{std::int64_t{-7}, 0.25, std::string("text'); --"), std::monostate{}};
  sqlite::Statement insert(db.get(), "INSERT INTO v VALUES (?, ?, ?, ?)");
  sqlite::bindAll(insert, values);
  insert.run();
  sqlite::Statement select(db.get(), "SELECT a, b, c, d FROM v");
  ASSERT_TRUE(select.step());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sqlite::columnValue(select, i), values[static_cast<std::size_t>(i)]) << i;

  EXPECT_EQ(sqlite::firstInteger(db.get(), "SELECT count(*) FROM v"), 1);
  EXPECT_EQ(sqlite::firstInteger(db.get(), "SELECT a FROM v WHERE 0"), 0) << "no row";
  EXPECT_EQ(sqlite::pragmaInteger(db.get(), "user_version"), 0);
  sqlite::execute(db.get(), "PRAGMA user_version = 3");
  EXPECT_EQ(sqlite::pragmaInteger(db.get(), "user_version"), 3);

  EXPECT_TRUE(sqlite::failedForSpace(nullptr, SQLITE_FULL));
  EXPECT_TRUE(sqlite::failedForSpace(db.get(), SQLITE_FULL));
  EXPECT_FALSE(sqlite::failedForSpace(nullptr, SQLITE_IOERR_WRITE));
  EXPECT_FALSE(sqlite::failedForSpace(db.get(), SQLITE_CONSTRAINT_UNIQUE));
}

}  // namespace
}  // namespace hearthwall
