// The intake's own policy, without a database: the pending limits, the hand-over of a due batch
// to a writer that may be slow to take it, and the report of dropped entries.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDNS/QueryLogIntake.h"
#include "testing/RecordingLogger.h"

namespace hearthwall {
namespace {

using Batch = QueryLogIntake::Batch;

QueryLogEntry entry(std::string domain) {
  return QueryLogEntry{Moment{700000000.0},  std::nullopt, "192.168.1.20", std::move(domain),
                       QueryResult::blocked, std::nullopt, std::nullopt};
}

std::vector<std::string> domains(const Batch& batch) {
  std::vector<std::string> out;
  for (const auto& e : batch) out.push_back(e.domain);
  return out;
}

// Polls `condition` for up to ten seconds.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

class QueryLogIntakeTest : public ::testing::Test {
 protected:
  // Settings under which nothing is sealed unless a test waits for it.
  static QueryLogIntake::Settings settings() {
    QueryLogIntake::Settings settings;
    settings.flushDelay = 3600;
    return settings;
  }

  // A fresh intake on a fresh queue; the previous one's queue stops before the intake goes.
  void start(const QueryLogIntake::Settings& settings) {
    queue.reset();
    intake.reset();
    seals = 0;
    queue = std::make_unique<SerialQueue>("intake-test");
    intake = std::make_unique<QueryLogIntake>(settings, *queue, [this] { ++seals; });
  }

  std::atomic<int> seals{0};
  std::unique_ptr<QueryLogIntake> intake;
  // Last, so it stops (running what is due) while the intake it runs for is still there.
  std::unique_ptr<SerialQueue> queue = std::make_unique<SerialQueue>("intake-test");
};

TEST_F(QueryLogIntakeTest, PastEitherLimitAThreadsOldestEntriesGoAndAreCounted) {
  // Five entries with long names; room for three of them by count, or by bytes.
  const auto name = [](int i) { return std::string(200, 'a') + std::to_string(i) + ".example"; };
  const std::size_t threeEntries = 3 * QueryLogIntake::entryBytes(entry(name(0)));
  for (const auto& [limit, count, bytes] : std::vector<std::tuple<std::string, std::size_t, std::size_t>>{
           {"by count", 3, 4 * 1024 * 1024}, {"by bytes", 100000, threeEntries}}) {
    SCOPED_TRACE(limit);
    auto limited = settings();
    limited.maxPending = count;
    limited.maxPendingBytes = bytes;
    start(limited);
    for (int i = 0; i < 5; ++i) intake->append(entry(name(i)));
    EXPECT_EQ(intake->droppedEntries(), 2u);
    EXPECT_EQ(intake->pendingEntries(), 3u);
    const auto pending = intake->takeAll();
    EXPECT_FALSE(pending.sealed);
    EXPECT_EQ(domains(pending.rest), (std::vector<std::string>{name(2), name(3), name(4)}));
    EXPECT_EQ(intake->pendingEntries(), 0u);
  }
}

// The daemon's writer runs at low priority and may not come for a batch for a long while: a due
// batch is handed over without it, what arrives meanwhile waits in the slots within the limits
// (never a second batch), and the intake says the writer is behind until it has caught up.
TEST_F(QueryLogIntakeTest, ADueBatchWaitsForASlowWriterWhileNewEntriesKeepTheirLimit) {
  auto quick = settings();
  quick.flushDelay = 0.01;
  quick.maxPending = 3;
  start(quick);

  intake->append(entry("a0.example"));
  intake->append(entry("a1.example"));
  ASSERT_TRUE(eventually([&] { return seals == 1; }));
  EXPECT_EQ(intake->pendingEntries(), 0u);
  EXPECT_FALSE(intake->behind());

  for (int i = 0; i < 5; ++i) intake->append(entry("b" + std::to_string(i) + ".example"));
  EXPECT_EQ(intake->droppedEntries(), 2u);
  ASSERT_TRUE(eventually([&] { return intake->behind(); }));
  EXPECT_EQ(seals.load(), 1) << "no second batch while the first waits";
  EXPECT_EQ(intake->pendingEntries(), 3u);

  const auto first = intake->takeSealed();
  ASSERT_TRUE(first);
  EXPECT_EQ(domains(*first), (std::vector<std::string>{"a0.example", "a1.example"}));
  ASSERT_TRUE(eventually([&] { return seals == 2; }));
  intake->doneWriting();
  const auto second = intake->takeSealed();
  ASSERT_TRUE(second);
  EXPECT_EQ(domains(*second), (std::vector<std::string>{"b2.example", "b3.example", "b4.example"}));
  intake->doneWriting();
  EXPECT_FALSE(intake->behind()) << "caught up once nothing waits";
  EXPECT_FALSE(intake->takeSealed());
}

// A read takes everything, the sealed batch apart from (and older than) what is still in the slots.
TEST_F(QueryLogIntakeTest, AReadTakesTheSealedBatchAndThenTheRest) {
  auto quick = settings();
  quick.flushDelay = 0.01;
  start(quick);
  intake->append(entry("sealed.example"));
  ASSERT_TRUE(eventually([&] { return seals == 1; }));
  intake->append(entry("pending.example"));
  const auto pending = intake->takeAll();
  ASSERT_TRUE(pending.sealed);
  EXPECT_EQ(domains(*pending.sealed), std::vector<std::string>{"sealed.example"});
  EXPECT_EQ(domains(pending.rest), std::vector<std::string>{"pending.example"});
  EXPECT_FALSE(intake->takeSealed());
}

TEST_F(QueryLogIntakeTest, DropsAreReportedOncePerIntervalWhileTheyHappenTheWritersLossesWithThem) {
  auto logger = std::make_shared<RecordingLogger>();
  auto reporting = settings();
  reporting.maxPending = 3;
  reporting.logger = logger;
  reporting.dropReportInterval = std::chrono::milliseconds(100);
  start(reporting);
  intake->start();
  for (int i = 0; i < 5; ++i) intake->append(entry("d" + std::to_string(i)));
  EXPECT_EQ(intake->recentlyDropped(), 2u) << "named at once";
  ASSERT_TRUE(eventually([&] { return !logger->lines().empty(); }));
  EXPECT_EQ(logger->messages(), std::vector<std::string>{"Query log dropped 2 entries in the last minute"});
  // An interval without drops ends the report, and nothing more is logged.
  EXPECT_TRUE(eventually([&] { return intake->recentlyDropped() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(logger->lines().size(), 1u);

  // Entries the writer lost are dropped entries too, reported alike.
  intake->lose(4);
  EXPECT_EQ(intake->droppedEntries(), 6u);
  ASSERT_TRUE(eventually([&] { return logger->lines().size() == 2; }));
  EXPECT_EQ(logger->messages().back(), "Query log dropped 4 entries in the last minute");
}

}  // namespace
}  // namespace hearthwall
