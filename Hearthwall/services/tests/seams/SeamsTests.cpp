// The services' seams: observable values, the debounced task on virtual time, and blocking work
// whose outcome comes back to the main thread.
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Hearthwall/services/BackgroundWork.h"
#include "Hearthwall/services/DebouncedTask.h"
#include "Hearthwall/services/Observable.h"
#include "testing/ManualWorker.h"
#include "testing/VirtualTimeExecutor.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;

TEST(Observable, TellsObserversOnlyOfRealChangesUntilTheyCancel) {
  Observable<std::string> value("a");
  std::vector<std::string> first, second;
  // The value already held is not reported on subscribing, so "a" never appears in what this
  // observer collects.
  auto one = value.observe([&](const std::string& v) { first.push_back(v); });
  {
    // The observation lasts only as long as this handle: leaving the block destroys it and so
    // cancels it, which is why "c" reaches the first observer alone.
    auto two = value.observe([&](const std::string& v) { second.push_back(v); });
    EXPECT_TRUE(value.set("b"));
    EXPECT_FALSE(value.set("b")) << "an unchanged value is no change";
  }
  value.set("c");
  EXPECT_EQ(first, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(second, (std::vector<std::string>{"b"})) << "a cancelled observation hears nothing more";
  EXPECT_EQ(value.get(), "c");
}

TEST(Observable, AnObserverMayCancelAnotherWhileTheyAreTold) {
  Observable<int> value(0);
  // Declared before the first observer so that its callback can capture it by reference, and
  // filled in afterwards. The order of subscribing matters: the canceller has to be told first, or
  // the other would already have counted the change.
  Observation later;
  int laterCalls = 0;
  auto first = value.observe([&](int) { later.cancel(); });
  later = value.observe([&](int) { ++laterCalls; });
  value.set(1);
  EXPECT_EQ(laterCalls, 0);
}

// Held by shared_ptr in the tests, because a scheduled task reaches its owner only if somebody
// else still keeps it alive.
struct Owner {
  int runs = 0;
};

TEST(DebouncedTask, ABurstRunsOnceTheLastDelayAfterTheLastRequest) {
  VirtualTimeExecutor main;
  DebouncedTask task(main);
  auto owner = std::make_shared<Owner>();
  const auto request = [&](std::chrono::nanoseconds delay) {
    task.schedule<Owner>(delay, owner, [](Owner& o) { ++o.runs; });
  };

  request(400ms);
  main.advance(200ms);
  request(400ms);
  // The second request came at 200 ms, so the run is due at 600 ms. This stops at 599 ms, well
  // past the 400 ms at which the first request would have run.
  main.advance(399ms);
  EXPECT_EQ(owner->runs, 0) << "the second request restarted the wait";
  EXPECT_TRUE(task.isWaiting());
  main.advance(1ms);
  EXPECT_EQ(owner->runs, 1);
  EXPECT_FALSE(task.isWaiting());

  request(400ms);
  request(0ms);  // the last requested delay counts
  main.runReady();
  EXPECT_EQ(owner->runs, 2);
  // Goes past the 400 ms of the replaced request, which would raise the count to 3 if it were
  // still waiting.
  main.advance(1s);
  EXPECT_EQ(owner->runs, 2) << "the replaced task never runs";
}

TEST(DebouncedTask, DoesNothingOnceCancelledOrOnceItsOwnerIsGone) {
  VirtualTimeExecutor main;
  DebouncedTask task(main);
  auto owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> watch = owner;
  int calls = 0;
  task.schedule<Owner>(1s, owner, [&](Owner&) { ++calls; });
  task.cancel();
  // Twice the delay, so a count of zero means cancelled and not merely early.
  main.advance(2s);
  EXPECT_EQ(calls, 0);

  // A cancelled task can be scheduled again; this time it is the owner's end that stops the run.
  task.schedule<Owner>(1s, owner, [&](Owner&) { ++calls; });
  owner.reset();
  EXPECT_TRUE(watch.expired()) << "the waiting task does not keep its owner";
  main.advance(2s);
  EXPECT_EQ(calls, 0);
}

TEST(BackgroundWork, RunsOnTheWorkerAndHandsTheOutcomeBackOnTheMainThread) {
  VirtualTimeExecutor main;
  ManualWorker worker;
  BackgroundWork work(worker, main);
  std::vector<std::string> seen;
  work.run([] { return 42; }, [&](Outcome<int> outcome) { seen.push_back(std::to_string(outcome.value())); });
  // The return type is spelled out because a lambda that only throws would be deduced as void,
  // which doesn't fit a completion taking Outcome<int>. The exception's text becomes the error
  // description.
  work.run([]() -> int { throw std::runtime_error("disk on fire"); },
           [&](Outcome<int> outcome) { seen.push_back(outcome.errorDescription()); });
  work.run([] {}, [&](Outcome<void> outcome) { seen.push_back(outcome.ok() ? "done" : "failed"); });

  main.runReady();
  EXPECT_TRUE(seen.empty()) << "nothing comes back before the worker ran";
  worker.runAll();
  EXPECT_TRUE(seen.empty()) << "completions wait for the main thread";
  main.runReady();
  EXPECT_EQ(seen, (std::vector<std::string>{"42", "disk on fire", "done"}));
}

TEST(BackgroundWork, ResultsFromAWorkerPoolArriveOnTheThreadThatRunsTheMainExecutor) {
  VirtualTimeExecutor main;
  WorkerPool pool(2);
  BackgroundWork work(pool, main);
  std::thread::id ranOn;
  // A default-constructed id belongs to no running thread, so it marks "not completed yet" for the
  // wait below.
  std::thread::id completedOn;
  work.run([&] { ranOn = std::this_thread::get_id(); },
           [&](Outcome<void>) { completedOn = std::this_thread::get_id(); });
  ASSERT_TRUE(main.runUntil([&] { return completedOn != std::thread::id(); }));
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_EQ(completedOn, std::this_thread::get_id());
}

TEST(VirtualTimeExecutor, RunsTasksInTimeOrderAndMovesTheClockToEach) {
  FakeClock clock;
  VirtualTimeExecutor main(&clock);
  const double start = clock.uptime();
  std::vector<std::pair<std::string, double>> ran;
  // The name is copied into the task, since the parameter is gone by the time the task runs.
  const auto note = [&](std::string name) { return [&, name] { ran.emplace_back(name, clock.uptime() - start); }; };
  main.postAfter(2s, note("late"));
  const auto dropped = main.postAfter(1s, note("dropped"));
  main.postAfter(1s, [&] {
    note("early")();
    main.post(note("posted by early"));
  });
  EXPECT_TRUE(main.cancel(dropped));
  EXPECT_FALSE(main.cancel(dropped));
  // Ends one second after the last task, so the clock must reach 3.0 and not stop at the 2.0 where
  // "late" ran.
  main.advance(3s);
  EXPECT_EQ(ran,
            (std::vector<std::pair<std::string, double>>{{"early", 1.0}, {"posted by early", 1.0}, {"late", 2.0}}));
  EXPECT_DOUBLE_EQ(clock.uptime() - start, 3.0);
}

}  // namespace
}  // namespace hearthwall
