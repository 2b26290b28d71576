#pragma once
// The app's main thread as its services see it: a queue of tasks that run one at a time on the
// thread that owns the service objects, now or after a delay measured on the boot clock (so a wait
// that spans a sleep ends at wake-up, as the user expects of a 0.4 s debounce or a 30 s retry).
// The desktop app drives it from the Qt event loop; tests use a virtual-time one
// (testing/VirtualTimeExecutor) and move time by hand. post and postAfter may be called from any
// thread (workers hand their results back this way); the tasks themselves run on the main thread.
#include <chrono>
#include <cstdint>
#include <functional>

namespace hearthwall {

class MainExecutor {
 public:
  using Task = std::function<void()>;
  // Names a delayed task for cancel(); never 0.
  using TaskID = std::uint64_t;

  virtual ~MainExecutor() = default;

  // Runs `task` on the main thread after the tasks already due.
  virtual void post(Task task) = 0;
  // Runs `task` on the main thread once `delay` has passed on the boot clock.
  virtual TaskID postAfter(std::chrono::nanoseconds delay, Task task) = 0;
  // Drops a delayed task that has not started; true when it was dropped. A task that already ran,
  // or runs right now, is not touched. Call on the main thread.
  virtual bool cancel(TaskID task) = 0;
};

}  // namespace hearthwall
