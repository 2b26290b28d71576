#pragma once
// A view's refresh loop: run one step (a daemon refresh, a page load), and only once it has
// finished wait the period and run it again, for as long as the loop lives. A slow step therefore
// never piles up behind itself, and a view that leaves the screen destroys its loop, which stops
// it: the waiting tick is cancelled and a step still under way ends without re-arming. The step's
// own work (owned by a service) runs to its end either way. Main thread only.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/MainExecutor.h"

namespace hearthwall {

class PollLoop {
 public:
  // The step is handed the call that tells the loop it has finished; calling it more than once,
  // or after the loop is gone, does nothing.
  using Step = std::function<void(std::function<void()> finished)>;

  // `main` must outlive the loop. Nothing runs until start().
  PollLoop(MainExecutor& main, std::chrono::nanoseconds period, Step step);
  ~PollLoop();
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  // Runs the first step at once; a second call while the loop runs does nothing.
  void start();
  // Cancels the waiting tick and ignores the end of a step under way. start() may begin anew.
  void stop();
  bool isRunning() const { return running_; }

 private:
  void runStep();

  MainExecutor& main_;
  std::chrono::nanoseconds period_;
  Step step_;
  bool running_ = false;
  MainExecutor::TaskID tick_ = 0;
  // Names the current run; a finished() of an earlier run, or of a loop that has gone, sees a
  // different or expired token and does nothing.
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

}  // namespace hearthwall
