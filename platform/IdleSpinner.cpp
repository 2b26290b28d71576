#include "platform/IdleSpinner.h"

#include <pthread.h>
#include <sched.h>

#include "platform/ThisProcess.h"

namespace hearthwall {

IdleSpinner::IdleSpinner(Options options) : options_(options) {
  for (std::size_t index = 0; index < options_.threads; ++index) {
    threads_.emplace_back([this] {
      // Failure only leaves the normal policy, under which spinning would take time from real
      // work: then the thread does not spin at all.
      if (!runAtIdlePriority()) return;
      run();
    });
    pthread_setname_np(threads_.back().native_handle(), "hearthwall-spin");
  }
}

IdleSpinner::~IdleSpinner() {
  stopping_.store(true);
  generation_.fetch_add(1);
  generation_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void IdleSpinner::wokeUp(WakeDensity& loop, Clock::time_point now, std::size_t datagrams) {
  if (!loop.wake(now, datagrams)) return;
  const auto until = ticks(now) + options_.hold.count();
  // Every loop's wake-up moves the same deadline: write it only when it would move by a quarter of
  // the hold, so loops at full load do not pass its cache line between them on every batch.
  if (until - until_.load(std::memory_order_relaxed) < options_.hold.count() / 4) return;
  until_.store(until);
  // Sequentially consistent with the store above and the sleeper's count-then-check in run():
  // either we see the sleeper and wake it, or it sees the new deadline and does not sleep.
  if (sleeping_.load() > 0) {
    generation_.fetch_add(1);
    generation_.notify_all();
  }
}

void IdleSpinner::run() {
  while (!stopping_.load(std::memory_order_relaxed)) {
    if (ticks(Clock::now()) < until_.load(std::memory_order_relaxed)) {
      spinning_.fetch_add(1);
      while (!stopping_.load(std::memory_order_relaxed) &&
             ticks(Clock::now()) < until_.load(std::memory_order_relaxed)) {
        // Other idle-priority work (the query log's writer) gets the core at once: among threads
        // of that class the scheduler would otherwise leave the spinner its whole time slice.
        ::sched_yield();
      }
      spinning_.fetch_sub(1);
      continue;
    }
    const auto seen = generation_.load();
    sleeping_.fetch_add(1);
    if (!stopping_.load() && ticks(Clock::now()) >= until_.load()) generation_.wait(seen);
    sleeping_.fetch_sub(1);
  }
}

}  // namespace hearthwall
