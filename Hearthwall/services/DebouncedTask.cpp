#include "Hearthwall/services/DebouncedTask.h"

namespace hearthwall {

void DebouncedTask::cancel() {
  if (*waiting_ == 0) return;
  main_.cancel(*waiting_);
  *waiting_ = 0;
}

void DebouncedTask::scheduleTask(std::chrono::nanoseconds delay, std::function<void()> task) {
  cancel();
  // The task knows its own id only once postAfter returns; it is set before the task can run,
  // since both happen on the main thread.
  auto self = std::make_shared<MainExecutor::TaskID>(0);
  *self = main_.postAfter(delay,
                          [waiting = std::weak_ptr<MainExecutor::TaskID>(waiting_), self, task = std::move(task)] {
                            if (const auto slot = waiting.lock(); slot && *slot == *self) *slot = 0;
                            task();
                          });
  *waiting_ = *self;
}

}  // namespace hearthwall
