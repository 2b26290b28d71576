#include "platform/SerialQueue.h"

#include <pthread.h>

#include "platform/ThisProcess.h"

namespace hearthwall {

SerialQueue::SerialQueue(std::string label, Priority priority) : label_(std::move(label)) {
  worker_ = std::thread([this, priority] {
    // Failure only leaves the normal policy.
    if (priority == Priority::background) runAtIdlePriority();
    if (priority == Priority::low) runAtLowPriority();
    run();
  });
  workerID_ = worker_.get_id();
  // The kernel keeps 15 bytes of a thread name; the end of a reverse-DNS label says the most.
  const std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
  pthread_setname_np(worker_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void SerialQueue::async(Task task) { asyncAfter(Duration::zero(), std::move(task)); }

void SerialQueue::asyncAfter(Duration delay, Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.emplace(Key{Clock::now() + delay, nextSequence_++}, std::move(task));
  }
  wake_.notify_one();
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) return;
      wake_.wait(lock);
      continue;
    }
    const auto first = tasks_.begin();
    const auto due = first->first.first;
    if (due > Clock::now()) {
      // Stopping drops what is not due; everything due has run by now.
      if (stopping_) return;
      wake_.wait_until(lock, due);
      continue;
    }
    Task task = std::move(first->second);
    tasks_.erase(first);
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Tasks report their own failures (offload hands them to its caller, the firewall's steps
      // log theirs); one that throws anyway must not take the queue, and every later task, down
      // with it.
    }
    task = nullptr;
    lock.lock();
  }
}

}  // namespace hearthwall
