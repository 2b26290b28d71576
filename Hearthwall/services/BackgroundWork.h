#pragma once
// Blocking work for the app's services: the daemon's socket, D-Bus calls, tool runs and the like
// run on a worker (platform/Offload.h's WorkerPool in the app) and their Outcome comes back as a
// task on the main executor, so a service object is only ever touched on the main thread. The
// completion holds whatever it captured until it runs; services capture themselves weakly.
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

 private:
  BlockingWorker& worker_;
  MainExecutor& main_;
};

}  // namespace hearthwall
