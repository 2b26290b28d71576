#pragma once
// The app's main thread on virtual time, for tests: delayed tasks run only when the test moves
// time forward, so debounces, time limits and retries are tested exactly and without sleeping.
// The test's own thread is the main thread: tasks run inside runReady(), advance() and runUntil().
// Workers may post from any thread; runUntil() waits (in real time, with a generous limit that
// only a broken test reaches) for their results to arrive. A FakeClock handed in moves with it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/MainExecutor.h"
#include "testing/FakeClock.h"

namespace hearthwall {

class VirtualTimeExecutor final : public MainExecutor {
 public:
  explicit VirtualTimeExecutor(FakeClock* clock = nullptr) : clock_(clock) {}

  void post(Task task) override;
  TaskID postAfter(std::chrono::nanoseconds delay, Task task) override;
  bool cancel(TaskID task) override;

  // Virtual time since the executor was made.
  std::chrono::nanoseconds elapsed() const;
  // Runs every task that is due, and those they post, without moving time; how many ran.
  std::size_t runReady();
  // Moves time forward by `duration`, running each task as its time comes (in time order, then in
  // posting order) along with what it posts; the clock moves to each task's time before it runs.
  void advance(std::chrono::nanoseconds duration);
  void advanceSeconds(double seconds) {
    advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
  }
  // Runs due tasks as they arrive until `condition` holds, without moving virtual time; false
  // when it still does not hold after `limit` of real time. The condition is checked after every
  // task and every few milliseconds, so it may watch state that other threads change.
  bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Delayed tasks still waiting (not due yet).
  std::size_t waitingCount() const;

 private:
  using Key = std::pair<std::int64_t, std::uint64_t>;  // due time (ns), posting order

  // Takes the first task due by `limit` (ns), moving time to it; false when there is none.
  bool takeDue(std::int64_t limit, Task& task);
  void moveTo(std::int64_t nanoseconds);

  FakeClock* clock_;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::int64_t now_ = 0;
  std::uint64_t nextSequence_ = 1;
  std::map<Key, std::pair<TaskID, Task>> tasks_;
  std::unordered_map<TaskID, Key> keys_;
};

}  // namespace hearthwall
