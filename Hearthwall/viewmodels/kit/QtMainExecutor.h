#pragma once
// The app's real main thread: the MainExecutor the services run on, driven by the Qt event loop.
// Posted tasks are queued calls on a QObject of the main thread; delayed tasks wait on a QTimer
// but count their delay on the boot clock (CLOCK_BOOTTIME), because the loop's own timers stop
// while the machine sleeps: each wait wakes at least every `check` to read the clock, so a task
// that fell due during sleep runs soon after wake-up rather than a whole delay later.
// Made, used for cancel() and destroyed on the main thread, after the application object and
// before it goes; post() and postAfter() may come from any thread. Tasks still waiting when the
// executor goes are dropped: workers that may still post must be finished by then.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/Clock.h"
#include "platform/MainExecutor.h"

class QObject;
class QTimer;

namespace hearthwall {

class QtMainExecutor final : public MainExecutor {
 public:
  // `clock` must outlive the executor; tests pass one they move by hand.
  explicit QtMainExecutor(const Clock& clock = systemClock(), std::chrono::nanoseconds check = std::chrono::seconds(5));
  ~QtMainExecutor() override;
  QtMainExecutor(const QtMainExecutor&) = delete;
  QtMainExecutor& operator=(const QtMainExecutor&) = delete;

  void post(Task task) override;
  TaskID postAfter(std::chrono::nanoseconds delay, Task task) override;
  bool cancel(TaskID task) override;

  // Delayed tasks not yet run or cancelled.
  std::size_t waitingCount() const;

 private:
  struct Waiting {
    double due = 0;  // boot-clock seconds at which the task may run
    Task task;
    QTimer* timer = nullptr;  // made on the main thread once the task is armed
  };

  // Main thread: start the wait of a task posted with a delay.
  void arm(TaskID id);
  // Main thread: the timer of `id` woke; run the task when its time has come, else wait again.
  void wake(TaskID id);
  // The next wait of a task `left` seconds from its time, in whole milliseconds (at least 1).
  int nextWaitMilliseconds(double left) const;

  const Clock& clock_;
  const std::chrono::nanoseconds check_;
  // Lives on the main thread: queued calls and timers run in its thread and die with it.
  std::unique_ptr<QObject> context_;

  mutable std::mutex mutex_;
  TaskID nextID_ = 1;
  std::unordered_map<TaskID, Waiting> waiting_;
};

}  // namespace hearthwall
