/*
 * Checks a task queue that runs everything on one worker thread: order, results and exceptions,
 * delays, what happens on destruction, and the worker's scheduling priority. Many tests use sync
 * as a barrier: it returns once the tasks queued before it have run, so the test thread can then
 * look at what they left behind.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SerialQueue.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueueTest, RunsTasksInOrderOnOneWorkerThread) {
  SerialQueue queue("test.serial");
  std::vector<int> order;  // touched only on the worker
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 500; ++i) {
    queue.async([&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  }
  // Waits for the 500 tasks ahead of it, so the vectors can be read below without a lock.
  const auto worker = queue.sync([] { return std::this_thread::get_id(); });
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  for (const auto& id : threads) EXPECT_EQ(id, worker);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueueTest, SyncReturnsResultsAndRethrowsAndRunsInlineOnTheWorker) {
  SerialQueue queue("test.serial");
  EXPECT_EQ(queue.sync([] { return 42; }), 42);
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  // Waiting on itself would never return; the nested call runs in place.
  EXPECT_EQ(queue.sync([&] { return queue.sync([&] { return queue.isCurrent() ? 7 : 0; }); }), 7);
}

TEST(SerialQueueTest, AThrowingTaskDoesNotStopTheQueue) {
  SerialQueue queue("test.serial");
  queue.async([] { throw std::runtime_error("dropped"); });
  // An answer shows that the worker outlived the exception.
  EXPECT_EQ(queue.sync([] { return 1; }), 1);
}

TEST(SerialQueueTest, DelayedTasksWaitForTheirTimeWithoutHoldingUpOthers) {
  SerialQueue queue("test.serial");
  std::promise<void> delayedRan;
  std::atomic<bool> immediateRan{false};
  std::atomic<bool> immediateFirst{false};
  // Queued first on purpose: if the delay held up the worker, immediateRan would still be false
  // when this task runs.
  queue.asyncAfter(20ms, [&] {
    immediateFirst = immediateRan.load();
    delayedRan.set_value();
  });
  queue.async([&] { immediateRan = true; });
  ASSERT_EQ(delayedRan.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(immediateFirst);
}

TEST(SerialQueueTest, DestructionRunsDueTasksAndDropsOnesNotYetDue) {
  std::atomic<int> ran{0};
  bool lateRan = false;
  {
    SerialQueue queue("test.serial");
    // An hour's delay shows that the destructor does not wait for tasks that are not due.
    queue.asyncAfter(1h, [&] { lateRan = true; });
    for (int i = 0; i < 50; ++i) queue.async([&] { ++ran; });
  }
  EXPECT_EQ(ran, 50);
  EXPECT_FALSE(lateRan);
}

TEST(SerialQueue, BackgroundWorkerRunsOnlyOnIdleCores) {
  const auto policyOf = [](SerialQueue& queue) {
    return queue.sync([] {
      // Scheduling belongs to a thread, so the worker has to ask about itself. The -1 matches no
      // expected policy, should the call fail.
      int policy = -1;
      sched_param param{};
      pthread_getschedparam(pthread_self(), &policy, &param);
      return policy;
    });
  };
  SerialQueue background("test.background", SerialQueue::Priority::background);
  SerialQueue low("test.low", SerialQueue::Priority::low);
  SerialQueue normal("test.normal");
  EXPECT_EQ(policyOf(background), SCHED_IDLE);
  EXPECT_EQ(policyOf(low), SCHED_OTHER);
  // Linux keeps nice values per thread, so the worker's thread id gives its own value, not that of
  // the whole process.
  EXPECT_EQ(low.sync([] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }), 10);
  EXPECT_EQ(policyOf(normal), SCHED_OTHER);
}

}  // namespace
}  // namespace hearthwall
