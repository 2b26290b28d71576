#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "platform/BootTimer.h"
#include "platform/Offload.h"
#include "platform/SerialQueue.h"
#include "testing/FakeClock.h"
#include "testing/TaskLimit.h"
#include "testing/TestEventLoop.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;

// Where the job ran and where the caller was resumed.
struct Threads {
  std::thread::id job;
  bool resumedOnStrand = false;
};

asio::awaitable<Threads> valueOnWorker(BlockingWorker& worker, asio::strand<asio::any_io_executor> strand) {
  Threads seen;
  auto job = offload(worker, [&seen] {
    seen.job = std::this_thread::get_id();
    return std::string("done");
  });
  const std::string result = co_await std::move(job);
  EXPECT_EQ(result, "done");
  seen.resumedOnStrand = strand.running_in_this_thread();
  co_return seen;
}

asio::awaitable<std::string> failureOnWorker(BlockingWorker& worker) {
  auto job = offload(worker, []() -> int { throw std::runtime_error("disk full"); });
  try {
    co_await std::move(job);
  } catch (const std::runtime_error& error) {
    co_return error.what();
  }
  co_return "no failure";
}

asio::awaitable<int> voidOnWorker(BlockingWorker& worker, std::atomic<int>& runs) {
  auto job = offload(worker, [&runs] { ++runs; });
  co_await std::move(job);
  co_return runs.load();
}

TEST(Offload, RunsOnTheWorkerAndResumesTheCallerOnItsStrand) {
  TestEventLoop loop;
  auto strand = asio::make_strand(loop.executor());
  for (int kind = 0; kind < 2; ++kind) {
    std::unique_ptr<BlockingWorker> worker;
    if (kind == 0) worker = std::make_unique<WorkerPool>(1);
    else
      worker = std::make_unique<SerialQueue>("offload-test");
    const auto seen = asio::co_spawn(strand, valueOnWorker(*worker, strand), asio::use_future).get();
    EXPECT_NE(seen.job, std::this_thread::get_id());
    EXPECT_TRUE(seen.resumedOnStrand) << kind;

    EXPECT_EQ(loop.run(failureOnWorker(*worker)), "disk full") << kind;
    std::atomic<int> runs{0};
    EXPECT_EQ(loop.run(voidOnWorker(*worker, runs)), 1) << kind;
  }
}

asio::awaitable<bool> waitFor(BootTimer& timer, std::chrono::nanoseconds duration) {
  co_return co_await timer.wait(duration);
}

// Runs each job at once and keeps it afterwards, as a worker thread does until its queue entry
// is released, which may be after the caller's event loop is gone.
class RetainingWorker final : public BlockingWorker {
 public:
  void submit(std::function<void()> job) override {
    job();
    kept.push_back(std::move(job));
  }
  std::vector<std::function<void()>> kept;
};

TEST(Offload, AFinishedJobHoldsNothingOfTheCallerOnceItsResultIsQueued) {
  RetainingWorker worker;
  {
    asio::io_context io;
    asio::co_spawn(
        io,
        [](BlockingWorker& on) -> asio::awaitable<void> {
          auto job = offload(on, [] { return 1; });
          co_await std::move(job);
        }(worker),
        asio::detached);
    // The caller starts and hands its job over; its result is queued but never delivered, as when
    // the daemon stops while a list job ends.
    io.poll_one();
    ASSERT_EQ(worker.kept.size(), 1u);
  }
  // The loop is gone. Releasing the job must not touch it (AddressSanitizer sees a use after
  // free if the job still held the caller, whose release reaches back into the loop).
  worker.kept.clear();
}

// A pool whose threads the system refuses partway through its start throws the refusal rather
// than waiting for ever on the threads it made. In a child process serving as a user of its own,
// allowed two tasks: itself and the pool's first thread.
TEST(Offload, APoolRefusedAThreadThrowsInsteadOfWaitingForever) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve as a user of its own";
  const int status = runWithTaskLimit(2, [] {
    try {
      WorkerPool pool(3);
      return 1;
    } catch (const std::system_error&) {
      return 0;
    } catch (...) {
      return 2;
    }
  });
  ASSERT_FALSE(WIFSIGNALED(status)) << "the pool's start never returned";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: every thread started; 2: another exception; 125: no user of its own";
}

TEST(BootTimer, CountsTheBootClockAndStopsWhenCancelled) {
  TestEventLoop loop;
  auto strand = asio::make_strand(loop.executor());
  FakeClock clock;
  BootTimer timer(strand, clock, 1ms);
  auto waiting = asio::co_spawn(strand, waitFor(timer, std::chrono::hours(1)), asio::use_future);
  // The wall clock of the test moves a little; the boot clock jumps an hour, as after a sleep.
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  clock.advance(3600);
  EXPECT_TRUE(waiting.get());

  auto cancelled = asio::co_spawn(strand, waitFor(timer, std::chrono::hours(1)), asio::use_future);
  asio::post(strand, [&timer] { timer.cancel(); });
  EXPECT_FALSE(cancelled.get());
  EXPECT_FALSE(asio::co_spawn(strand, waitFor(timer, 1ms), asio::use_future).get())
      << "a cancelled timer stays cancelled";
}

}  // namespace
}  // namespace hearthwall
