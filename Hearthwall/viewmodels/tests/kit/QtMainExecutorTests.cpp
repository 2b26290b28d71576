// The real main executor on the Qt event loop: order, threads, boot-clock delays, cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include "Hearthwall/viewmodels/kit/QtMainExecutor.h"
#include "testing/FakeClock.h"
#include "testing/QtTests.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;

// Drives the executor through a real Qt event loop. The test body occupies the main thread, so
// posted tasks wait until runEventsUntil() or runEventsFor() turns the loop. Tests of long delays
// hand in a FakeClock and a 5 ms check interval: they advance the clock by hand, then turn the
// loop so that a check can notice the new time.
TEST(QtMainExecutor, PostedTasksRunLaterOnTheLoopInPostingOrder) {
  QtMainExecutor executor;
  std::vector<int> ran;
  executor.post([&] { ran.push_back(1); });
  executor.post([&] {
    ran.push_back(2);
    // Posted while the loop is running, so it lands behind 3, which was queued beforehand; the
    // zero delay of 3 keeps its place among plain posts.
    executor.post([&] { ran.push_back(4); });
  });
  executor.postAfter(0s, [&] { ran.push_back(3); });
  EXPECT_TRUE(ran.empty()) << "post never runs the task inside the call";
  ASSERT_TRUE(runEventsUntil([&] { return ran.size() == 4; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST(QtMainExecutor, TasksFromWorkersRunOnTheMainThread) {
  QtMainExecutor executor;
  std::atomic<int> ran = 0;
  std::atomic<bool> onMain = true;
  QThread* const main = QThread::currentThread();
  std::thread worker([&] {
    executor.post([&] {
      // Once false the flag stays false, so a later task on the right thread cannot hide an
      // earlier one on the wrong thread. The count goes up afterwards, so ran == 2 means both
      // checks are done.
      onMain = onMain && QThread::currentThread() == main;
      ++ran;
    });
    executor.postAfter(1ms, [&] {
      onMain = onMain && QThread::currentThread() == main;
      ++ran;
    });
  });
  worker.join();
  ASSERT_TRUE(runEventsUntil([&] { return ran == 2; }));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(executor.waitingCount(), 0u);
}

// The loop's own timers stop while the machine sleeps; the delay counts on the boot clock, which
// the test holds still and then moves as a sleep would.
TEST(QtMainExecutor, DelaysCountOnTheBootClockAndEndSoonAfterASleep) {
  FakeClock clock;
  QtMainExecutor executor(clock, 5ms);
  bool ran = false;
  executor.postAfter(1h, [&] { ran = true; });

  runEventsFor(50ms);  // many checks, and the boot clock has not moved
  EXPECT_FALSE(ran);
  // Counted in seconds: 3599 here and 1 below make up the hour.
  clock.advance(3599);
  runEventsFor(50ms);
  EXPECT_FALSE(ran) << "a second still to go";

  clock.advance(1);  // the machine slept through the rest of the hour
  EXPECT_TRUE(runEventsUntil([&] { return ran; })) << "runs at the next check, not an hour later";
  EXPECT_EQ(executor.waitingCount(), 0u);
}

TEST(QtMainExecutor, ShortDelaysRunOnTheRealClock) {
  QtMainExecutor executor;
  std::vector<int> ran;
  // The longer delay is posted first, so the order seen comes from due times, not from posting.
  executor.postAfter(20ms, [&] { ran.push_back(2); });
  executor.postAfter(1ms, [&] { ran.push_back(1); });
  ASSERT_TRUE(runEventsUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(QtMainExecutor, CancelDropsOnlyTasksThatHaveNotRun) {
  FakeClock clock;
  QtMainExecutor executor(clock, 5ms);
  int ran = 0;
  // Both tasks are due together, and the sum tells which ran: 10 is the kept one alone, 11 would
  // be both.
  const auto dropped = executor.postAfter(10s, [&] { ++ran; });
  const auto kept = executor.postAfter(10s, [&] { ran += 10; });
  EXPECT_EQ(executor.waitingCount(), 2u);
  EXPECT_TRUE(executor.cancel(dropped));
  EXPECT_FALSE(executor.cancel(dropped)) << "a second cancel finds nothing";

  clock.advance(10);
  ASSERT_TRUE(runEventsUntil([&] { return ran != 0; }));
  EXPECT_EQ(ran, 10);
  EXPECT_FALSE(executor.cancel(kept)) << "a task that ran is not cancelled";
  EXPECT_FALSE(executor.cancel(12345));
}

TEST(QtMainExecutor, ATaskMayCancelAnotherAndPostAgain) {
  FakeClock clock;
  QtMainExecutor executor(clock, 5ms);
  std::vector<int> ran;
  // Declared ahead of the first task, which reads it by reference; the id is filled in before the
  // loop turns.
  MainExecutor::TaskID second = 0;
  executor.postAfter(1s, [&] {
    ran.push_back(1);
    executor.cancel(second);
    // Due at 1 + 1 = 2 seconds, the same moment as the cancelled task, which would therefore show
    // up in the list if it had survived.
    executor.postAfter(1s, [&] { ran.push_back(3); });
  });
  second = executor.postAfter(2s, [&] { ran.push_back(2); });
  clock.advance(1);
  ASSERT_TRUE(runEventsUntil([&] { return ran.size() == 1; }));
  clock.advance(1);
  ASSERT_TRUE(runEventsUntil([&] { return ran.size() == 2; }));
  runEventsFor(20ms);
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST(QtMainExecutor, TasksStillWaitingWhenTheExecutorGoesNeverRun) {
  FakeClock clock;
  int ran = 0;
  {
    QtMainExecutor executor(clock, 5ms);
    // The executor is destroyed before the loop turns, so even a task without a delay is dropped.
    executor.post([&] { ++ran; });
    executor.postAfter(1s, [&] { ++ran; });
  }
  clock.advance(5);
  runEventsFor(30ms);
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace hearthwall
