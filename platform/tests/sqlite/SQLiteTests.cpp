// The statement wrapper's one error convention: every failure, whatever the call, is an
// sqlite::Error naming the step and carrying SQLite's own message and code.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace hearthwall
