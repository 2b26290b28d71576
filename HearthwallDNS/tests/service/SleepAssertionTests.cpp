#include <memory>

#include <gtest/gtest.h>

#include "HearthwallDNS/SleepAssertion.h"
#include "testing/FakeSleepInhibitor.h"

namespace hearthwall {
namespace {

TEST(SleepAssertion, RepeatedRequestsHoldOneLockAndOneReleaseEndsIt) {
  auto inhibitor = std::make_shared<FakeSleepInhibitor>();
  SleepAssertion assertion(inhibitor);
  EXPECT_FALSE(assertion.isPreventingSleep());

  assertion.setPreventingSleep(true);
  assertion.setPreventingSleep(true);
  EXPECT_TRUE(assertion.isPreventingSleep());
  EXPECT_EQ(inhibitor->requests(), 1);
  EXPECT_EQ(inhibitor->lastReason(), "Hearthwall DNS filter is serving your network");

  assertion.setPreventingSleep(false);
  EXPECT_FALSE(assertion.isPreventingSleep());
  EXPECT_EQ(inhibitor->heldCount(), 0u);

  // Nothing held: a release asks nothing of the system.
  assertion.setPreventingSleep(false);
  EXPECT_EQ(inhibitor->releases(), 1);
}

TEST(SleepAssertion, RefusalLeavesNothingHeldAndTheNextRequestAsksAgain) {
  auto inhibitor = std::make_shared<FakeSleepInhibitor>();
  SleepAssertion assertion(inhibitor);
  inhibitor->setRefusing(true);
  assertion.setPreventingSleep(true);
  EXPECT_FALSE(assertion.isPreventingSleep());

  inhibitor->setRefusing(false);
  assertion.setPreventingSleep(true);
  EXPECT_TRUE(assertion.isPreventingSleep());
  EXPECT_EQ(inhibitor->requests(), 2);
}

TEST(SleepAssertion, EndingTheObjectGivesBackAHeldLock) {
  auto inhibitor = std::make_shared<FakeSleepInhibitor>();
  {
    SleepAssertion assertion(inhibitor);
    assertion.setPreventingSleep(true);
    EXPECT_EQ(inhibitor->heldCount(), 1u);
  }
  EXPECT_EQ(inhibitor->heldCount(), 0u);
}

TEST(LogindSleepInhibitor, WithoutLogindARequestIsRefusedQuietly) {
  // On a machine with logind this takes and returns a real lock; elsewhere it is refused. Either
  // way the call returns and nothing stays held after the assertion ends.
  SleepAssertion assertion(makeLogindSleepInhibitor());
  assertion.setPreventingSleep(true);
  assertion.setPreventingSleep(false);
  EXPECT_FALSE(assertion.isPreventingSleep());
}

}  // namespace
}  // namespace hearthwall
