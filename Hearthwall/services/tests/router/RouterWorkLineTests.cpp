// The router sync's line of work, by itself on virtual time: steps that stand for router calls
// taking a while, each writing down when it started and ended. One at a time and in the order
// asked; a step that failed ends its turn like any other; a push asked while one waits joins it
// (reading back if either asked); the switch to DNS-only goes ahead of waiting pushes and joins a
// switch that waits; a retry of the owed removals waits at most once; a line that is gone tells
// nobody. Below, the same rules through the service: pushes and a removal asked for while one is
// on its way, a keyring that never answers, and settings, switches and mistyped passwords in quick
// succession.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Hearthwall/services/RouterWorkLine.h"
#include "router/RouterServiceFixture.h"
#include "testing/FakeClock.h"
#include "testing/VirtualTimeExecutor.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using Check = RouterWorkLine::Check;

class WorkLine : public testing::Test {
 protected:
  // A step that takes `duration` of virtual time (a router call), then ends; `failing` ones end
  // the same way after writing down their failure, as a push whose router refused does.
  RouterWorkLine::Work step(std::string name, std::chrono::milliseconds duration = 1s, bool failing = false) {
    return [this, name, duration, failing](RouterWorkLine::Finish finish) {
      events.push_back(name + " starts at " + now());
      EXPECT_EQ(++underWay, 1) << name << " started while another step was under way";
      main.postAfter(duration, [this, name, failing, finish] {
        if (failing) events.push_back(name + " fails");
        --underWay;
        finish();
      });
    };
  }
  RouterWorkLine::PushWork push(std::string name) {
    return [this, name](Check check, RouterWorkLine::Finish finish) {
      step(name + (check == Check::always ? " (reading back)" : ""))(std::move(finish));
    };
  }
  RouterWorkLine::Done told(std::string name) {
    return [this, name] { events.push_back(name + " told at " + now()); };
  }
  std::string now() const {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(main.elapsed()).count()) + " s";
  }

  FakeClock clock;
  VirtualTimeExecutor main{&clock};
  std::unique_ptr<RouterWorkLine> line = std::make_unique<RouterWorkLine>();
  std::vector<std::string> events;
  int underWay = 0;
};

TEST_F(WorkLine, StepsRunOneAtATimeInTheOrderAskedAndAFailureOnlyEndsItsTurn) {
  line->add(step("connect", 2s), told("connect"));
  line->add(step("settings", 3s, true), told("settings"));
  line->addPush(Check::ifChanged, push("push"), told("push"));
  // A step with no router to ask ends at once; the next one starts then.
  line->add([this](RouterWorkLine::Finish finish) {
    events.push_back("check starts at " + now());
    finish();
  });
  line->add(step("drop"), told("drop"));
  EXPECT_TRUE(line->isBusy());
  EXPECT_EQ(line->waiting(), 4u);
  main.advance(10s);
  EXPECT_EQ(events, (std::vector<std::string>{"connect starts at 0 s", "connect told at 2 s", "settings starts at 2 s",
                                              "settings fails", "settings told at 5 s", "push starts at 5 s",
                                              "push told at 6 s", "check starts at 6 s", "drop starts at 6 s",
                                              "drop told at 7 s"}));
  EXPECT_FALSE(line->isBusy());
  EXPECT_EQ(line->waiting(), 0u);
}

TEST_F(WorkLine, APushAskedWhileOneWaitsJoinsItAndOneUnderWayIsWaitedFor) {
  line->addPush(Check::ifChanged, push("first push"), told("first"));
  // The first push is under way: these wait, and the later ones join the one waiting.
  line->addPush(Check::ifChanged, push("second push"), told("second"));
  line->addPush(Check::always, push("third push"), told("third"));
  line->addPush(Check::ifChanged, push("fourth push"), told("fourth"));
  EXPECT_EQ(line->waiting(), 1u);
  main.advance(5s);
  EXPECT_EQ(events, (std::vector<std::string>{"first push starts at 0 s", "first told at 1 s",
                                              "second push (reading back) starts at 1 s", "second told at 2 s",
                                              "third told at 2 s", "fourth told at 2 s"}));
}

TEST_F(WorkLine, TheSwitchGoesAheadOfWaitingPushesAndJoinsASwitchThatWaits) {
  line->add(step("settings"));
  line->addPush(Check::ifChanged, push("push"), told("push"));
  line->add(step("typed password"));
  line->addSwitch(step("switch"), told("switch"));
  line->addSwitch(step("second switch"), told("second switch"));
  line->addPush(Check::ifChanged, push("later push"), told("later push"));
  main.advance(10s);
  EXPECT_EQ(events, (std::vector<std::string>{"settings starts at 0 s", "typed password starts at 1 s",
                                              "switch starts at 2 s", "switch told at 3 s", "second switch told at 3 s",
                                              "push starts at 3 s", "push told at 4 s", "later push told at 4 s"}))
      << "no push reaches the router being left before the switch";
}

TEST_F(WorkLine, ARetryOfTheOwedRemovalsWaitsAtMostOnce) {
  line->add(step("connect"));
  line->addRemovalRetry(step("removals"));
  line->addRemovalRetry(step("removals again"));
  EXPECT_EQ(line->waiting(), 1u);
  main.advance(1500ms);
  // Under way now: a retry asked for meanwhile waits for it.
  line->addRemovalRetry(step("removals after"));
  main.advance(5s);
  EXPECT_EQ(events, (std::vector<std::string>{"connect starts at 0 s", "removals starts at 1 s",
                                              "removals after starts at 2 s"}));
}

TEST_F(WorkLine, AStepThatEndsTwiceOrAfterItsLineIsGoneChangesNothing) {
  RouterWorkLine::Finish kept;
  const auto keep = [this, &kept](std::string name) {
    return [this, &kept, name](RouterWorkLine::Finish finish) {
      events.push_back(name + " starts");
      kept = std::move(finish);
    };
  };
  line->add(keep("first"), told("first"));
  line->add(keep("second"), told("second"));
  const RouterWorkLine::Finish first = kept;
  first();
  first();  // a second end is no end of the step under way
  EXPECT_EQ(events, (std::vector<std::string>{"first starts", "first told at 0 s", "second starts"}));
  EXPECT_TRUE(line->isBusy()) << "the second step is still under way";

  line.reset();
  kept();
  EXPECT_EQ(events.size(), 3u) << "a line that is gone tells nobody";
}

}  // namespace

namespace routertests {
namespace {

TEST_F(RouterServiceTest, PushesWaitForEachOtherAndTheNewestSetGoesLast) {
  storeOpenWrtRouter();
  auto phone = home.device({"aa:bb:cc:00:00:01"});
  auto tablet = home.device({"aa:bb:cc:00:00:02"});
  service->start();
  rig.main.runReady();
  rig.worker.runAll();  // the keyring lookup
  rig.main.runReady();
  rig.worker.runAll();  // the check and the first push
  rig.main.runReady();
  ASSERT_EQ(pushes(), 1u);

  repository().setBlocked(*phone, true);
  rig.main.advance(300ms);  // the push leaves for the router: its job waits on the worker
  ASSERT_EQ(rig.worker.queued(), 1u);
  repository().setBlocked(*tablet, true);
  rig.main.advance(300ms);  // a newer plan while the push is under way
  EXPECT_EQ(rig.worker.queued(), 1u) << "no second push while the first is on its way";
  rig.main.advance(30s);
  EXPECT_EQ(rig.worker.queued(), 1u);

  rig.settle();
  ASSERT_EQ(pushes(), 3u) << "the first push finished, then the newest plan went out";
  EXPECT_EQ(router.synced[1].size(), 1u);
  EXPECT_EQ(router.synced[2].size(), 2u);
  EXPECT_EQ(service->lastApplied()->size(), 2u);
}

TEST_F(RouterServiceTest, ARemovalAskedWhileAPushIsOnItsWayFollowsItAndNothingFollowsTheRemoval) {
  auto phone = startWithABlockedPhone();
  auto tablet = home.device({"aa:bb:cc:00:00:02"});
  repository().setBlocked(*tablet, true);
  rig.main.advance(300ms);  // the push leaves for the router: its job waits on the worker
  ASSERT_EQ(rig.worker.queued(), 1u);
  service->removeRouter();
  EXPECT_EQ(rig.worker.queued(), 1u) << "the removal waits for the push's answer";
  repository().setBlocked(*phone, false);
  rig.main.advance(300ms);
  EXPECT_EQ(rig.worker.queued(), 1u);

  rig.settle();
  ASSERT_EQ(pushes(), 3u) << "the push, then the removal, and nothing after it";
  EXPECT_EQ(router.synced[1].size(), 2u);
  EXPECT_TRUE(router.synced[2].empty());
  EXPECT_EQ(service->connection().get(), RouterService::Connection::dnsOnly());
  EXPECT_EQ(service->applyError().get(), std::nullopt);
  after(120s);
  EXPECT_EQ(pushes(), 3u);
}

// A keyring that stops answering (locked, its unlock prompt left alone) while settings are saved:
// the push asked for meanwhile waits no longer than the keyring's deadline, and the settings say
// what happened. A keyring silent at start is said so, and asked again at the next tick.
TEST_F(RouterServiceTest, AKeyringThatNeverAnswersHoldsNothingUpPastItsDeadline) {
  auto phone = startWithABlockedPhone();
  ASSERT_EQ(service->connection().get().kind(), Kind::connected);
  auto tablet = home.device({"aa:bb:cc:00:00:02"});
  keyringAnswers = false;

  std::optional<Outcome<void>> saved;
  service->saveSettings({"192.168.1.1", false, "root", router.password},
                        [&saved](Outcome<void> outcome) { saved.emplace(std::move(outcome)); });
  repository().setBlocked(*tablet, true);
  rig.settle();  // the router's check; the keyring's save is asked
  after(RouterService::keyringDeadline - 1ms);
  EXPECT_FALSE(saved.has_value());
  EXPECT_EQ(lastPushed().size(), 1u) << "the push waits in line behind the settings";
  after(1ms);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->errorDescription(), "The keyring didn't answer: unlock it and try again");
  EXPECT_EQ(lastPushed().size(), 2u) << "the push went out at the deadline";
  EXPECT_EQ(service->connection().get().kind(), Kind::connected);

  // The app starts again while the keyring is still silent.
  service = makeService();
  service->start();
  rig.settle();
  after(RouterService::keyringDeadline);
  EXPECT_EQ(service->connection().get(),
            RouterService::Connection::failed("The keyring didn't answer: unlock it and try again",
                                              RouterService::Connection::Reason::keyringSilent));
  keyringAnswers = true;
  after(3 * RouterService::tickerPeriod);
  EXPECT_EQ(service->connection().get().reason(), RouterService::Connection::Reason::keyringSilent)
      << "a tick doesn't ask a locked keyring again: its unlock prompt would come back every minute";
  service->refreshConnection();  // Retry
  rig.settle();
  EXPECT_EQ(service->connection().get().kind(), Kind::connected) << "asked again on Retry";
  (void)phone;
}

// "DNS only", "Connect" and "Save" pressed one after another, faster than the router and the
// keyring answer, in either order of their answers: each is applied in turn, so the record, the
// keyring and the connection end as the last of them left them, and a password is never deleted
// by an older step after a newer one saved it.
struct Sequence {
  const char* name;
  // "dns only", or the host to save settings for ("wrong" for a mistyped password at 192.168.1.1).
  std::vector<std::string> actions;
  RouterAdapterType endsAs;
  // The keyring's accounts at the end.
  std::set<std::string> accounts;
};

class RouterWorkInLine : public RouterServiceTest, public testing::WithParamInterface<std::tuple<Sequence, bool>> {};

TEST_P(RouterWorkInLine, EndsAsTheLastActionLeftItWithItsPassword) {
  const auto& [sequence, newestFirst] = GetParam();
  startWithABlockedPhone();
  otherRouter.password = router.password;
  std::vector<std::optional<Outcome<void>>> outcomes(sequence.actions.size());
  for (std::size_t index = 0; index < sequence.actions.size(); ++index) {
    const std::string& action = sequence.actions[index];
    if (action == "dns only") {
      service->removeRouter([&outcomes, index] { outcomes[index] = Outcome<void>::success(); });
      continue;
    }
    const bool wrong = action == "wrong";
    service->saveSettings({wrong ? "192.168.1.1" : action, false, "root", wrong ? "mistyped" : router.password},
                          [&outcomes, index](Outcome<void> outcome) { outcomes[index] = std::move(outcome); });
  }
  if (newestFirst) {
    while (rig.main.runReady() + (rig.worker.runNewest() ? 1 : 0) > 0) {
    }
  } else {
    rig.settle();
  }
  for (std::size_t index = 0; index < outcomes.size(); ++index) {
    ASSERT_TRUE(outcomes[index].has_value()) << "action " << index << " was never answered";
    EXPECT_EQ(outcomes[index]->ok(), sequence.actions[index] != "wrong") << "action " << index;
  }
  const auto record = home.context.fetch<Router>().front();
  EXPECT_EQ(record->adapterType(), sequence.endsAs);
  std::set<std::string> accounts;
  for (const std::string host : {"192.168.1.1", "10.0.0.1"}) {
    if (secrets->item("com.velm.Hearthwall.router", "openwrt@" + host)) accounts.insert("openwrt@" + host);
  }
  EXPECT_EQ(accounts, sequence.accounts);
  if (sequence.endsAs == RouterAdapterType::openWrt) {
    EXPECT_EQ(record->keyringRef, std::optional<std::string>(*sequence.accounts.begin()));
    EXPECT_EQ(service->connection().get().kind(), Kind::connected);
    EXPECT_EQ(service->applyError().get(), std::nullopt);
    FakeRouter& last = routerAt(record->gatewayIP);
    ASSERT_FALSE(last.synced.empty());
    EXPECT_EQ(last.synced.back().size(), 1u) << "the router now controlled carries the set";
  } else {
    EXPECT_EQ(service->connection().get(), RouterService::Connection::dnsOnly());
    EXPECT_EQ(record->keyringRef, std::nullopt);
  }
}

const Sequence sequences[] = {
    {"dns only, then connect", {"dns only", "192.168.1.1"}, RouterAdapterType::openWrt, {"openwrt@192.168.1.1"}},
    {"connect, then dns only", {"192.168.1.1", "dns only"}, RouterAdapterType::dnsOnly, {}},
    {"dns only, then another router", {"dns only", "10.0.0.1"}, RouterAdapterType::openWrt, {"openwrt@10.0.0.1"}},
    {"another router, then back", {"10.0.0.1", "192.168.1.1"}, RouterAdapterType::openWrt, {"openwrt@192.168.1.1"}},
    {"dns only, then a mistyped password", {"dns only", "wrong"}, RouterAdapterType::dnsOnly, {}},
    {"a mistyped password, then dns only", {"wrong", "dns only"}, RouterAdapterType::dnsOnly, {}},
    {"dns only twice around a save",
     {"dns only", "10.0.0.1", "dns only", "192.168.1.1"},
     RouterAdapterType::openWrt,
     {"openwrt@192.168.1.1"}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, RouterWorkInLine, testing::Combine(testing::ValuesIn(sequences), testing::Bool()),
                         [](const auto& info) {
                           const std::string words = std::string(std::get<0>(info.param).name) +
                                                     (std::get<1>(info.param) ? " newest first" : " oldest first");
                           std::string name;
                           for (const char c : words) {
                             if (std::isalnum(static_cast<unsigned char>(c))) {
                               name += c;
                             } else if (!name.empty() && name.back() != '_') {
                               name += '_';
                             }
                           }
                           return name;
                         });

}  // namespace
}  // namespace routertests
}  // namespace hearthwall
