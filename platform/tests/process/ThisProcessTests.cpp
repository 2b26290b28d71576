// Settings a thread makes of itself: a short time slice keeps the thread's policy and nice value.
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ThisProcess.h"

namespace hearthwall {
namespace {

// The kernel's record of a thread's scheduling, read here on its own rather than through the code
// under test. Declared again because the kernel's header clashes with glibc's <sched.h>.
struct ThreadScheduling {
  std::uint32_t size = sizeof(ThreadScheduling);
  std::uint32_t policy = 0;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  std::uint64_t runtime = 0;
  std::uint64_t deadline = 0;
  std::uint64_t period = 0;
};

ThreadScheduling schedulingOfThisThread() {
  ThreadScheduling scheduling;
  EXPECT_EQ(::syscall(SYS_sched_getattr, 0, &scheduling, sizeof scheduling, 0), 0);
  return scheduling;
}

TEST(ThisProcess, AShortTimeSliceKeepsTheThreadsNiceValueAndPolicy) {
  // On its own thread: the nice value set here must not stay with the test runner.
  std::thread([] {
    ASSERT_TRUE(runAtLowPriority());
    const auto before = schedulingOfThisThread();
    EXPECT_TRUE(askForShortTimeSlices());
    const auto after = schedulingOfThisThread();
    EXPECT_EQ(after.policy, static_cast<std::uint32_t>(SCHED_OTHER));
    EXPECT_EQ(after.nice, 10);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), 10);
    // A kernel that gives slices says how long this thread's is; older ones say nothing.
    if (before.runtime != 0) {
      EXPECT_EQ(after.runtime, 100'000u);
    }
  }).join();
}

TEST(ThisProcess, AThreadAtIdlePriorityIsLeftAsItIs) {
  std::thread([] {
    ASSERT_TRUE(runAtIdlePriority());
    EXPECT_FALSE(askForShortTimeSlices());
    EXPECT_EQ(schedulingOfThisThread().policy, static_cast<std::uint32_t>(SCHED_IDLE));
  }).join();
}

}  // namespace
}  // namespace hearthwall
