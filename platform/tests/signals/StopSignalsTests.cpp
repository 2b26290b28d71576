// Stop signals arrive on a descriptor instead of ending the process.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>

#include "platform/StopSignals.h"

namespace hearthwall {
namespace {

bool readable(int descriptor) {
  pollfd entry{descriptor, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1;
}

TEST(StopSignals, EachStopSignalWaitsOnTheDescriptorUntilTaken) {
  StopSignals stops;
  EXPECT_FALSE(readable(stops.descriptor()));
  EXPECT_EQ(stops.take(), std::nullopt);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // Sent to this thread, which blocks it: pending, not delivered.
    ASSERT_EQ(pthread_kill(pthread_self(), signal), 0);
    EXPECT_TRUE(readable(stops.descriptor()));
    EXPECT_EQ(stops.take(), signal);
    EXPECT_EQ(stops.take(), std::nullopt);
  }
}

TEST(StopSignals, TheEarlierMaskComesBackWhenItGoes) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  { StopSignals stops; }
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal));
}

}  // namespace
}  // namespace hearthwall
