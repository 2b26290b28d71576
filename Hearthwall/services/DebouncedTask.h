#pragma once
// A debounced request: one waiting task at a time on the main executor. A newer request cancels
// the waiting task and starts a new wait, so a burst of requests runs the action once, the last
// requested delay after the last request. The task holds its owner weakly: after its wait it acts
// only when it was not cancelled and its owner still exists. An action already running is not
// stopped by a newer request. Main thread only.
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "platform/MainExecutor.h"

namespace hearthwall {

class DebouncedTask {
 public:
  explicit DebouncedTask(MainExecutor& main) : main_(main) {}
  // Cancels the waiting task.
  ~DebouncedTask() { cancel(); }
  DebouncedTask(const DebouncedTask&) = delete;
  DebouncedTask& operator=(const DebouncedTask&) = delete;

  // Replaces the waiting task, if any, with one that calls `action(owner)` after `delay`.
  template <class Owner>
  void schedule(std::chrono::nanoseconds delay, std::weak_ptr<Owner> owner, std::function<void(Owner&)> action) {
    scheduleTask(delay, [owner = std::move(owner), action = std::move(action)] {
      if (const auto strong = owner.lock()) action(*strong);
    });
  }

  // Cancels the waiting task; nothing when none waits.
  void cancel();
  // Whether a task waits.
  bool isWaiting() const { return *waiting_ != 0; }

 private:
  void scheduleTask(std::chrono::nanoseconds delay, std::function<void()> task);

  MainExecutor& main_;
  // The waiting task's id (0: none); shared with the task, which clears it when it runs.
  std::shared_ptr<MainExecutor::TaskID> waiting_ = std::make_shared<MainExecutor::TaskID>(0);
};

}  // namespace hearthwall
