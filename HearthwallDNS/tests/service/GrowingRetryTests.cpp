#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "HearthwallDNS/GrowingRetry.h"
#include "LoopDriver.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using testsupport::runFor;
using testsupport::runUntil;
using Clock = std::chrono::steady_clock;

// What the tries of one loop saw.
struct Tries {
  std::vector<Clock::time_point> at;
  // The try (counted from 1) that says the retries are over; 0: none does.
  std::size_t overAt = 0;
  // Called during each try, before it answers.
  std::function<void()> during;
};

asio::awaitable<bool> attempt(std::shared_ptr<Tries> tries) {
  tries->at.push_back(Clock::now());
  if (tries->during) tries->during();
  co_return tries->at.size() == tries->overAt;
}

GrowingRetry::Attempt counting(const std::shared_ptr<Tries>& tries) {
  return [tries] { return attempt(tries); };
}

TEST(GrowingRetry, EachWaitIsTwiceTheLastUpToTheLimit) {
  struct Case {
    std::chrono::nanoseconds wait, limit, next;
  };
  const Case cases[] = {
      {2s, 5min, 4s}, {128s, 5min, 256s}, {256s, 5min, 5min}, {5min, 5min, 5min}, {30s, 30min, 60s},
  };
  for (const auto& c : cases) EXPECT_EQ(GrowingRetry::nextWait(c.wait, c.limit), c.next);
}

// Tries after 1, 2, 4 and 4 ms (the limit), and no more once a try says it is over.
TEST(GrowingRetry, TriesAfterGrowingWaitsUntilATrySaysItIsOver) {
  asio::io_context io;
  GrowingRetry retry(io.get_executor(), 1ms, 4ms);
  auto tries = std::make_shared<Tries>();
  tries->overAt = 4;
  const auto started = Clock::now();
  retry.start(counting(tries));
  EXPECT_TRUE(retry.running());
  ASSERT_TRUE(runUntil(io, [&] { return !retry.running(); }));

  ASSERT_EQ(tries->at.size(), 4u);
  const std::chrono::nanoseconds waits[] = {1ms, 2ms, 4ms, 4ms};
  auto previous = started;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_GE(tries->at[i] - previous, waits[i]) << "try " << i + 1;
    previous = tries->at[i];
  }
  runFor(io, 20ms);
  EXPECT_EQ(tries->at.size(), 4u);
}

TEST(GrowingRetry, AStartWhileALoopRunsAddsNone) {
  asio::io_context io;
  GrowingRetry retry(io.get_executor(), 1ms, 1ms);
  auto first = std::make_shared<Tries>();
  first->overAt = 2;
  auto second = std::make_shared<Tries>();
  retry.start(counting(first));
  retry.start(counting(second));
  ASSERT_TRUE(runUntil(io, [&] { return !retry.running(); }));
  EXPECT_EQ(first->at.size(), 2u);
  EXPECT_TRUE(second->at.empty());

  // Once over, a start begins a loop again.
  second->overAt = 1;
  retry.start(counting(second));
  ASSERT_TRUE(runUntil(io, [&] { return !retry.running(); }));
  EXPECT_EQ(second->at.size(), 1u);
}

// A stop ends the wait at once and leaves no further try, whether it comes before the loop first
// ran, during a wait or during a try.
TEST(GrowingRetry, AStopEndsTheLoopWithoutAnotherTry) {
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "during the wait" : "before the loop ran");
    asio::io_context io;
    GrowingRetry retry(io.get_executor(), std::chrono::hours(1), std::chrono::hours(1));
    auto tries = std::make_shared<Tries>();
    retry.start(counting(tries));
    if (waiting) runFor(io, 5ms);
    retry.stop();
    EXPECT_FALSE(retry.running());
    // The hour's wait is cancelled: the loop ends, and with it the loop's work.
    const auto stopped = Clock::now();
    io.run_for(5s);
    EXPECT_LT(Clock::now() - stopped, 1s);
    EXPECT_TRUE(tries->at.empty());
  }
  {
    asio::io_context io;
    GrowingRetry retry(io.get_executor(), 1ms, 1ms);
    auto tries = std::make_shared<Tries>();
    tries->during = [&] { retry.stop(); };
    retry.start(counting(tries));
    ASSERT_TRUE(runUntil(io, [&] { return !tries->at.empty(); }));
    runFor(io, 20ms);
    EXPECT_EQ(tries->at.size(), 1u);
    EXPECT_FALSE(retry.running());
  }
}

}  // namespace
}  // namespace hearthwall
