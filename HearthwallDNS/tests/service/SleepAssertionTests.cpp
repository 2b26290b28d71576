#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDNS/SleepAssertion.h"
#include "testing/FakeSleepInhibitor.h"
#include "testing/RecordingLogger.h"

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

TEST(SleepAssertion, ALastingRefusalIsLoggedOnceWithItsReason) {
  auto inhibitor = std::make_shared<FakeSleepInhibitor>();
  auto log = std::make_shared<RecordingLogger>();
  SleepAssertion assertion(inhibitor, log);
  inhibitor->setRefusing(true, "Access denied");
  for (int i = 0; i < 3; ++i) assertion.setPreventingSleep(true);
  EXPECT_EQ(inhibitor->requests(), 3);
  EXPECT_EQ(log->messages(), (std::vector<std::string>{"Couldn't keep the computer awake: Access denied"}));

  // Another reason is news; so is the same reason again after a lock was held in between.
  inhibitor->setRefusing(true, "no system bus: No such file or directory");
  assertion.setPreventingSleep(true);
  inhibitor->setRefusing(false);
  assertion.setPreventingSleep(true);
  assertion.setPreventingSleep(false);
  inhibitor->setRefusing(true, "Access denied");
  assertion.setPreventingSleep(true);
  EXPECT_EQ(log->messages(),
            (std::vector<std::string>{"Couldn't keep the computer awake: Access denied",
                                      "Couldn't keep the computer awake: no system bus: No such file or directory",
                                      "Couldn't keep the computer awake: Access denied"}));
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
