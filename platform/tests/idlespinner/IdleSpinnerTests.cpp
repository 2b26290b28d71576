#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/IdleSpinner.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using Clock = IdleSpinner::Clock;

TEST(WakeDensityTest, OnlyDatagramsAveragingWithinThePaceCount) {
  struct Case {
    const char* load;
    std::vector<Clock::duration> gaps;  // between wake-ups, after the first
    bool atPace;                        // after the last
    std::size_t datagrams = 1;          // found at each wake-up
  };
  const auto steady = [](Clock::duration gap) { return std::vector<Clock::duration>(20, gap); };
  const std::vector<Case> cases = {
      {"steady, every 200 us", steady(200us), true},
      {"a household's, every 20 ms", steady(20ms), false},
      {"a flood's, every 40 us", steady(40us), false},
      {"one short gap after a quiet spell", {2s, 200us}, false},
      // An hour's silence counts as a few long gaps: a steady load is soon at pace again.
      {"steady again after an hour", [] {
         std::vector<Clock::duration> gaps{1h};
         gaps.insert(gaps.end(), 30, 200us);
         return gaps;
       }(),
       true},
      {"just under the shortest", steady(99us), false},
      {"at the shortest", steady(100us), true},
      {"at the longest", steady(500us), false},
      // A loop busy enough to find several datagrams at each wake-up is past the pace.
      {"8 datagrams a wake-up every 400 us", steady(400us), false, 8},
      {"2 datagrams a wake-up every 400 us", steady(400us), true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.load);
    WakeDensity density(100us, 500us);
    auto now = Clock::time_point(10s);
    EXPECT_FALSE(density.wake(now, c.datagrams)) << "the first wake-up has no gap";
    bool atPace = false;
    for (const auto gap : c.gaps) atPace = density.wake(now += gap, c.datagrams);
    EXPECT_EQ(atPace, c.atPace);
  }
}

TEST(IdleSpinnerTest, OnlyWakeUpsAtPaceMoveTheDeadlineAndOnlyByAQuarterHoldOrMore) {
  IdleSpinner spinner({.threads = 0, .shortestGap = 0us, .longestGap = 500us, .hold = 2ms});
  auto loop = spinner.density();
  auto other = spinner.density();
  const auto t = Clock::time_point(100s);

  spinner.wokeUp(loop, t);
  spinner.wokeUp(loop, t + 10ms);  // a quiet household's pace
  EXPECT_EQ(spinner.spinUntil(), Clock::time_point());

  // The quiet gap counts as 2 ms (four times the longest); gaps of 20 us bring the mean under
  // 500 us within a dozen.
  auto now = t + 10ms;
  for (int i = 0; i < 30; ++i) spinner.wokeUp(loop, now += 20us);
  ASSERT_GT(spinner.spinUntil(), Clock::time_point()) << "a steady load after a while";
  const auto until = spinner.spinUntil();
  // Within a quarter hold of that, the deadline stays: no shared write per batch.
  spinner.wokeUp(loop, until - 2ms + 400us);
  EXPECT_EQ(spinner.spinUntil(), until);
  // Another loop's wake-ups at pace later on move it.
  spinner.wokeUp(other, until - 2ms + 300us);
  spinner.wokeUp(other, until - 2ms + 600us);
  EXPECT_EQ(spinner.spinUntil(), until + 600us);
}

// Waits, without a fixed sleep, for `done`; the threads run at idle priority, which a machine
// busy with other tests may leave them without for a while.
template <class Condition>
bool eventually(Condition done) {
  const auto deadline = Clock::now() + 60s;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(IdleSpinnerTest, ThreadsSpinWhileAskedAndStopWhenDestroyedMidSpin) {
  auto spinner =
      std::make_unique<IdleSpinner>(IdleSpinner::Options{.threads = 2, .shortestGap = 0us, .longestGap = 1h, .hold = 1h});
  EXPECT_EQ(spinner->spinningThreads(), 0u);
  auto loop = spinner->density();
  const auto now = Clock::now();
  spinner->wokeUp(loop, now);
  spinner->wokeUp(loop, now);
  EXPECT_TRUE(eventually([&] { return spinner->spinningThreads() == 2; }));
  spinner.reset();  // joins: the spinning threads see the stop
}

TEST(IdleSpinnerTest, ThreadsGoBackToSleepOnceTheHoldRunsOut) {
  IdleSpinner spinner({.threads = 1, .shortestGap = 0us, .longestGap = 1h, .hold = 1ms});
  auto loop = spinner.density();
  for (int round = 0; round < 3; ++round) {
    const auto now = Clock::now();
    spinner.wokeUp(loop, now);
    spinner.wokeUp(loop, now);
    EXPECT_TRUE(eventually([&] { return Clock::now() > spinner.spinUntil() && spinner.spinningThreads() == 0; }));
  }
}

}  // namespace
}  // namespace hearthwall
