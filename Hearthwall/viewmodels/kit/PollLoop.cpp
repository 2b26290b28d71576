/*
 * Runs step, wait, step as a chain: runStep() hands the step a callback, whose first valid call
 * arms the timer that leads back to runStep(). stop() breaks the chain by raising the generation,
 * which both lambdas compare with the number they started under.
 */
#include "Hearthwall/viewmodels/kit/PollLoop.h"

#include <utility>

namespace hearthwall {

PollLoop::PollLoop(MainExecutor& main, std::chrono::nanoseconds period, Step step)
    : main_(main), period_(period), step_(std::move(step)) {}

PollLoop::~PollLoop() { stop(); }

void PollLoop::start() {
  if (running_) return;
  running_ = true;
  runStep();
}

void PollLoop::stop() {
  if (tick_ != 0) main_.cancel(tick_);
  tick_ = 0;
  running_ = false;
  ++*generation_;
}

void PollLoop::runStep() {
  tick_ = 0;
  const std::weak_ptr<int> token = generation_;
  const int run = *generation_;
  auto done = std::make_shared<bool>(false);
  step_([this, token, run, done] {
    // The token is checked before any member is touched, since the loop may be gone by now.
    const auto alive = token.lock();
    if (!alive || *alive != run || *done) return;
    *done = true;
    tick_ = main_.postAfter(period_, [this, token, run] {
      const auto still = token.lock();
      if (!still || *still != run) return;
      runStep();
    });
  });
}

}  // namespace hearthwall
