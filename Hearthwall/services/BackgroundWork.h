#pragma once
// Blocking work for the app's services: the control socket, D-Bus calls, tool runs and the like
// run on a worker (platform/Offload.h's WorkerPool in the app) and their Outcome comes back as a
// task on the main executor, so a service object is only ever touched on the main thread. The
// completion holds whatever it captured until it runs; services capture themselves weakly.
#include <atomic>
#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>

#include "Hearthwall/services/Outcome.h"
#include "platform/MainExecutor.h"
#include "platform/Offload.h"

namespace hearthwall {

class BackgroundWork {
 public:
  // Both must outlive this object and every job it starts.
  BackgroundWork(BlockingWorker& worker, MainExecutor& main) : worker_(worker), main_(main) {}

  MainExecutor& main() const { return main_; }
  BlockingWorker& worker() const { return worker_; }

  // Runs `job` on the worker, then `done(Outcome<result>)` on the main thread, exactly once.
  template <class Job, class Done>
  void run(Job job, Done done) {
    using Result = std::invoke_result_t<Job&>;
    // Shared, so the queued std::function stays copyable whatever the job and completion hold.
    auto work = std::make_shared<Job>(std::move(job));
    auto finish = std::make_shared<Done>(std::move(done));
    worker_.submit([work, finish, &main = main_] {
      auto outcome = std::make_shared<Outcome<Result>>(Outcome<Result>::capture(*work));
      main.post([finish, outcome] { (*finish)(std::move(*outcome)); });
    });
  }

  // Runs `job` on `worker` (one that may hang: a keyring waiting for its unlock prompt, say), then
  // `done(Outcome<result>)` on the main thread, exactly once: with the job's outcome, or, when
  // `deadline` passes first, with `lateError()`'s error, after `onLate()` (which may cut the job
  // short). A job still queued at its deadline never runs; one under way runs on and its outcome
  // is dropped. The main thread never waits for the job.
  template <class Job, class Done, class LateError, class OnLate>
  void runWithin(BlockingWorker& worker, std::chrono::nanoseconds deadline, Job job, Done done, LateError lateError,
                 OnLate onLate) {
    using Result = std::invoke_result_t<Job&>;
    struct Call {
      explicit Call(Done done) : done(std::move(done)) {}
      // Set once, by whichever comes first: the job's outcome or the deadline (main thread); read
      // by the worker before it starts the job.
      std::atomic<bool> over{false};
      MainExecutor::TaskID timer = 0;
      Done done;
    };
    auto call = std::make_shared<Call>(std::move(done));
    auto work = std::make_shared<Job>(std::move(job));
    call->timer = main_.postAfter(deadline, [call, lateError = std::move(lateError), onLate = std::move(onLate)] {
      if (call->over.exchange(true)) return;
      onLate();
      call->done(Outcome<Result>::failure(std::make_exception_ptr(lateError())));
    });
    worker.submit([call, work, &main = main_] {
      if (call->over.load()) return;
      auto outcome = std::make_shared<Outcome<Result>>(Outcome<Result>::capture(*work));
      main.post([call, outcome, &main] {
        if (call->over.exchange(true)) return;
        main.cancel(call->timer);
        call->done(std::move(*outcome));
      });
    });
  }

 private:
  BlockingWorker& worker_;
  MainExecutor& main_;
};

}  // namespace hearthwall
