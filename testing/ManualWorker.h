#pragma once
// A worker whose jobs run only when the test says so, on the test's thread: blocking work (daemon
// calls, D-Bus, tool runs) is then as deterministic as the virtual-time main thread, and a job the
// test never runs is a call that hangs. Jobs still queued when it goes are dropped unrun. Jobs may
// be queued from any thread.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/Offload.h"

namespace hearthwall {

class ManualWorker final : public BlockingWorker {
 public:
  void submit(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }

  // Jobs waiting to run.
  std::size_t queued() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
  }

  // Runs the oldest waiting job; false when there is none.
  bool runNext() { return runOne(false); }
  // Runs the most recently queued job ahead of the others (a reply that overtakes an older
  // one); false when there is none.
  bool runNewest() { return runOne(true); }

  // Runs waiting jobs, and those they queue, until none is left; how many ran.
  std::size_t runAll() {
    std::size_t count = 0;
    while (runNext()) ++count;
    return count;
  }

  // Forgets the waiting jobs without running them.
  void dropAll() {
    std::lock_guard lock(mutex_);
    jobs_.clear();
  }

 private:
  bool runOne(bool newest) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return false;
      job = std::move(newest ? jobs_.back() : jobs_.front());
      if (newest) {
        jobs_.pop_back();
      } else {
        jobs_.pop_front();
      }
    }
    job();
    return true;
  }

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace hearthwall
