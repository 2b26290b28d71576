#include "testing/VirtualTimeExecutor.h"

#include <algorithm>

namespace hearthwall {

void VirtualTimeExecutor::post(Task task) { postAfter(std::chrono::nanoseconds(0), std::move(task)); }

MainExecutor::TaskID VirtualTimeExecutor::postAfter(std::chrono::nanoseconds delay, Task task) {
  TaskID id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextSequence_++;
    const Key key{now_ + std::max<std::int64_t>(delay.count(), 0), id};
    tasks_.emplace(key, std::make_pair(id, std::move(task)));
    keys_.emplace(id, key);
  }
  posted_.notify_all();
  return id;
}

bool VirtualTimeExecutor::cancel(TaskID task) {
  std::lock_guard lock(mutex_);
  const auto found = keys_.find(task);
  if (found == keys_.end()) return false;
  tasks_.erase(found->second);
  keys_.erase(found);
  return true;
}

std::chrono::nanoseconds VirtualTimeExecutor::elapsed() const {
  std::lock_guard lock(mutex_);
  return std::chrono::nanoseconds(now_);
}

bool VirtualTimeExecutor::takeDue(std::int64_t limit, Task& task) {
  std::int64_t due = 0;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty() || tasks_.begin()->first.first > limit) return false;
    const auto first = tasks_.begin();
    due = first->first.first;
    task = std::move(first->second.second);
    keys_.erase(first->second.first);
    tasks_.erase(first);
  }
  moveTo(due);
  return true;
}

void VirtualTimeExecutor::moveTo(std::int64_t nanoseconds) {
  std::int64_t step = 0;
  {
    std::lock_guard lock(mutex_);
    if (nanoseconds <= now_) return;
    step = nanoseconds - now_;
    now_ = nanoseconds;
  }
  if (clock_) clock_->advance(static_cast<double>(step) / 1e9);
}

std::size_t VirtualTimeExecutor::runReady() {
  std::size_t count = 0;
  Task task;
  while (takeDue(std::chrono::nanoseconds(elapsed()).count(), task)) {
    task();
    ++count;
  }
  return count;
}

void VirtualTimeExecutor::advance(std::chrono::nanoseconds duration) {
  const std::int64_t target = elapsed().count() + duration.count();
  Task task;
  while (takeDue(target, task)) task();
  moveTo(target);
}

bool VirtualTimeExecutor::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    runReady();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Woken by a post, or a moment later for a condition that other threads change directly.
    std::unique_lock lock(mutex_);
    posted_.wait_for(lock, std::chrono::milliseconds(5),
                     [this] { return !tasks_.empty() && tasks_.begin()->first.first <= now_; });
  }
}

std::size_t VirtualTimeExecutor::waitingCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(tasks_.begin(), tasks_.end(), [this](const auto& entry) { return entry.first.first > now_; }));
}

}  // namespace hearthwall
