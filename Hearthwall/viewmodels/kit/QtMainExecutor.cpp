#include "Hearthwall/viewmodels/kit/QtMainExecutor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

namespace hearthwall {

QtMainExecutor::QtMainExecutor(const Clock& clock, std::chrono::nanoseconds check)
    : clock_(clock), check_(check), context_(std::make_unique<QObject>()) {}

QtMainExecutor::~QtMainExecutor() {
  // The timers are children of the context and go with it; so do queued calls not yet run.
  context_.reset();
}

void QtMainExecutor::post(Task task) {
  QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::QueuedConnection);
}

MainExecutor::TaskID QtMainExecutor::postAfter(std::chrono::nanoseconds delay, Task task) {
  const double due = clock_.uptime() + std::chrono::duration<double>(delay).count();
  TaskID id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextID_++;
    waiting_.emplace(id, Waiting{due, std::move(task), nullptr});
  }
  if (QThread::currentThread() == context_->thread()) {
    arm(id);
  } else {
    QMetaObject::invokeMethod(
        context_.get(), [this, id] { arm(id); }, Qt::QueuedConnection);
  }
  return id;
}

bool QtMainExecutor::cancel(TaskID task) {
  QTimer* timer = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto found = waiting_.find(task);
    if (found == waiting_.end()) return false;
    timer = found->second.timer;
    waiting_.erase(found);
  }
  if (timer) {
    timer->stop();
    timer->deleteLater();
  }
  return true;
}

std::size_t QtMainExecutor::waitingCount() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

int QtMainExecutor::nextWaitMilliseconds(double left) const {
  const double check = std::chrono::duration<double, std::milli>(check_).count();
  // Rounded up, so a wait never ends just before the task's time and spins once more.
  return static_cast<int>(std::clamp(std::ceil(std::min(left * 1000.0, check)), 1.0, 2.0e9));
}

void QtMainExecutor::arm(TaskID id) {
  std::unique_lock lock(mutex_);
  const auto found = waiting_.find(id);
  if (found == waiting_.end()) return;  // cancelled before its wait began
  auto* timer = new QTimer(context_.get());
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, context_.get(), [this, id] { wake(id); });
  found->second.timer = timer;
  const double left = found->second.due - clock_.uptime();
  lock.unlock();
  // A task already due still waits for the loop: it runs after the tasks posted before it.
  timer->start(left <= 0 ? 0 : nextWaitMilliseconds(left));
}

void QtMainExecutor::wake(TaskID id) {
  Task task;
  QTimer* timer = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto found = waiting_.find(id);
    if (found == waiting_.end()) return;
    const double left = found->second.due - clock_.uptime();
    if (left > 0) {
      // Woken by the check interval (or a moment early): wait again.
      found->second.timer->start(nextWaitMilliseconds(left));
      return;
    }
    task = std::move(found->second.task);
    timer = found->second.timer;
    waiting_.erase(found);
  }
  timer->deleteLater();
  task();
}

}  // namespace hearthwall
