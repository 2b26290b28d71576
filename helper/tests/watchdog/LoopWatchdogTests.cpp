// The daemon's answer to the service manager's watchdog: rounds driven by hand on loops the test
// runs (or holds), so a held loop is a loop whose queue the test does not run.
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <gtest/gtest.h>

#include "helper/LoopWatchdog.h"
#include "testing/FakeServiceWatchdog.h"
#include "testing/RecordingLogger.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using Time = LoopWatchdog::Clock::time_point;

struct Rig {
  asio::io_context dns;
  asio::io_context strand;
  FakeServiceWatchdog* manager = nullptr;
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::shared_ptr<LoopWatchdog> watchdog;
  Time now{};

  explicit Rig(std::optional<std::chrono::microseconds> timeout = 30s) {
    auto fake = std::make_unique<FakeServiceWatchdog>(timeout);
    manager = fake.get();
    std::vector<LoopWatchdog::Loop> loops;
    loops.push_back({"DNS loop 1", [this](std::function<void()> beat) { asio::post(dns, std::move(beat)); }});
    loops.push_back({"filter service", [this](std::function<void()> beat) { asio::post(strand, std::move(beat)); }});
    watchdog = std::make_shared<LoopWatchdog>(std::move(loops), std::move(fake), log);
  }

  // A round 10 s after the last, with the loops that are not held run first.
  void round(bool dnsHeld = false) {
    if (!dnsHeld) {
      dns.restart();
      dns.poll();
    }
    strand.restart();
    strand.poll();
    now += 10s;
    watchdog->round(now);
  }
};

TEST(LoopWatchdog, SaysAliveEachRoundWhileEveryLoopAnswers) {
  Rig rig;
  ASSERT_EQ(rig.watchdog->roundInterval(), std::chrono::duration_cast<LoopWatchdog::Clock::duration>(10s));
  for (int index = 0; index < 5; ++index) rig.round();
  EXPECT_EQ(rig.manager->words(), 5);
  EXPECT_TRUE(rig.log->lines().empty());
}

TEST(LoopWatchdog, AHeldLoopStopsTheWordsIsNamedOnceAndAnswersAgain) {
  Rig rig;
  rig.round();  // Beats posted to both loops.
  ASSERT_EQ(rig.manager->words(), 1);

  rig.round(/*dnsHeld=*/true);
  rig.round(/*dnsHeld=*/true);
  rig.round(/*dnsHeld=*/true);
  EXPECT_EQ(rig.manager->words(), 1) << "no word while a loop's beat waits";
  ASSERT_EQ(rig.log->lines().size(), 1u);
  EXPECT_EQ(rig.log->lines()[0].level, LogLevel::error);
  EXPECT_EQ(rig.log->lines()[0].message,
            "The DNS loop 1 hasn't answered for 10 s; the service manager restarts HearthwallHelper if it doesn't "
            "answer within 20 s");
  // One beat waits in the held loop, not one a round: a long stall piles nothing up.
  rig.dns.restart();
  EXPECT_EQ(rig.dns.poll(), 1u);

  rig.round();
  EXPECT_EQ(rig.manager->words(), 2);
  EXPECT_TRUE(rig.log->contains("The DNS loop 1 answers again"));
  rig.round();
  EXPECT_EQ(rig.manager->words(), 3);
  EXPECT_EQ(rig.log->lines().size(), 2u);
}

TEST(LoopWatchdog, AManagerThatCannotBeToldIsLoggedOncePerStretch) {
  Rig rig;
  rig.manager->setDeaf(true);
  rig.round();
  rig.round();
  EXPECT_EQ(rig.log->messages(),
            std::vector<std::string>{"Couldn't tell the service manager that HearthwallHelper answers; it restarts "
                                     "HearthwallHelper if that goes on"});
  rig.manager->setDeaf(false);
  rig.round();
  rig.manager->setDeaf(true);
  rig.round();
  EXPECT_EQ(rig.log->lines().size(), 2u);
}

TEST(LoopWatchdog, ALoopThatCannotTakeABeatIsAskedAgainNextRound) {
  Rig rig;
  int refusals = 1;
  std::vector<LoopWatchdog::Loop> loops;
  loops.push_back({"event loop", [&](std::function<void()> beat) {
                     if (refusals-- > 0) throw std::bad_alloc();
                     asio::post(rig.dns, std::move(beat));
                   }});
  auto manager = std::make_unique<FakeServiceWatchdog>();
  auto* words = manager.get();
  LoopWatchdog watchdog(std::move(loops), std::move(manager), rig.log);
  watchdog.round(Time{} + 10s);
  watchdog.round(Time{} + 20s);
  EXPECT_EQ(rig.dns.poll(), 1u);
  watchdog.round(Time{} + 30s);
  EXPECT_EQ(words->words(), 3);
  EXPECT_TRUE(rig.log->lines().empty());
}

TEST(LoopWatchdog, WithoutAWatchingManagerNothingRuns) {
  Rig rig(std::nullopt);
  EXPECT_FALSE(rig.watchdog->roundInterval());
  asio::io_context timers;
  rig.watchdog->start(timers.get_executor());
  EXPECT_EQ(timers.poll(), 0u);
  EXPECT_EQ(rig.dns.poll(), 0u);
}

}  // namespace
}  // namespace hearthwall
