#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "HearthwallDNS/SleepSupervisor.h"
#include "LoopDriver.h"
#include "testing/FakeSleepInhibitor.h"
#include "testing/InlineWorker.h"
#include "testing/RecordingLogger.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using testsupport::runFor;
using testsupport::runTask;
using testsupport::runUntil;

// One supervisor on a loop the test runs, asking a fake logind after 1, 2, 4, 4, ... ms.
struct SleepRig {
  SleepRig() {
    SleepSupervisor::Settings settings;
    settings.retryInterval = 1ms;
    settings.retryLimit = 4ms;
    supervisor = SleepSupervisor::create(io.get_executor(), std::make_shared<InlineWorker>(), inhibitor, logger,
                                         settings, [this] { return wanted.load(); });
  }
  void follow(bool lock, bool superseded = false) {
    runTask(io, supervisor->follow(lock, [superseded] { return superseded; }));
  }
  // Whether logind is asked nothing more over a span longer than the longest wait.
  bool askedNoMore() {
    const int before = inhibitor->requests();
    runFor(io, 30ms);
    return inhibitor->requests() == before;
  }

  asio::io_context io;
  std::shared_ptr<FakeSleepInhibitor> inhibitor = std::make_shared<FakeSleepInhibitor>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::atomic<bool> wanted{true};
  std::shared_ptr<SleepSupervisor> supervisor;
};

TEST(SleepSupervisor, ARefusedLockIsAskedForAgainUntilTaken) {
  SleepRig rig;
  rig.inhibitor->setRefusing(true, "Access denied");
  rig.follow(true);
  EXPECT_FALSE(rig.supervisor->isPreventingSleep());
  ASSERT_TRUE(runUntil(rig.io, [&] { return rig.inhibitor->requests() >= 4; }));

  rig.inhibitor->setRefusing(false);
  ASSERT_TRUE(runUntil(rig.io, [&] { return rig.supervisor->isPreventingSleep(); }));
  EXPECT_EQ(rig.inhibitor->heldCount(), 1u);
  EXPECT_TRUE(rig.askedNoMore());
  EXPECT_EQ(rig.logger->messages(), std::vector<std::string>{"Couldn't keep the computer awake: Access denied"});

  // A stop gives the lock back.
  runTask(rig.io, rig.supervisor->stop());
  EXPECT_FALSE(rig.supervisor->isPreventingSleep());
  EXPECT_EQ(rig.inhibitor->heldCount(), 0u);
}

// After a refusal, the retries end as soon as the lock is no longer wanted, however that is said;
// and a newer activation's word replaces this one's, so a superseded step starts none.
TEST(SleepSupervisor, RetriesEndOnceTheLockIsNoLongerWanted) {
  struct Case {
    const char* name;
    std::function<void(SleepRig&)> change;
    bool superseded = false;
  };
  const Case cases[] = {
      {"the next activation turns it off", [](SleepRig& rig) { rig.follow(false); }},
      {"the configuration no longer asks for it", [](SleepRig& rig) { rig.wanted = false; }},
      {"the daemon stops", [](SleepRig& rig) { runTask(rig.io, rig.supervisor->stop()); }},
      {"a newer activation decides", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SleepRig rig;
    rig.inhibitor->setRefusing(true);
    rig.follow(true, c.superseded);
    if (c.change) {
      ASSERT_TRUE(runUntil(rig.io, [&] { return rig.inhibitor->requests() >= 2; }));
      c.change(rig);
    }
    EXPECT_TRUE(rig.askedNoMore());
    EXPECT_FALSE(rig.supervisor->isPreventingSleep());
    if (c.superseded) {
      EXPECT_EQ(rig.inhibitor->requests(), 1);
    }
  }
}

}  // namespace
}  // namespace hearthwall
