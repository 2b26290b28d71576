#pragma once
// A serial work queue: one worker thread runs the queued tasks one at a time, in order, so the
// state they touch needs no lock of its own. Any thread may queue work or wait for a result; the
// worker thread is the only one that runs the tasks. Delayed tasks run once their time has come,
// after the tasks queued before that moment.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/Offload.h"

namespace hearthwall {

class SerialQueue final : public BlockingWorker {
 public:
  using Task = std::function<void()>;
  using Duration = std::chrono::steady_clock::duration;

  enum class Priority {
    normal,
    // The worker runs only when a core would otherwise idle (SCHED_IDLE): for bookkeeping that
    // must never take time from the threads answering queries. Not strictly: the kernel may still
    // pick it over a waiting thread of the same process and leave it the core until its next tick
    // (up to 4 ms at 250 Hz), so long work on it should pause between chunks.
    background,
    // The worker runs at low priority (nice 10): threads of normal priority get most of a core
    // it shares with them, yet it keeps a share of a busy core, so work that must keep pace with
    // a load (the query log's writer) does when no core is idle.
    low,
  };

  // `label` names the worker thread (its last 15 bytes, the kernel's limit).
  explicit SerialQueue(std::string label, Priority priority = Priority::normal);
  // Runs every task whose time has come, drops delayed tasks that are not due yet, then joins
  // the worker. Must not be called from the worker itself.
  ~SerialQueue() override;

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Queues a task and returns at once. A task that throws has its exception dropped so the
  // worker keeps running.
  void async(Task task);
  // The same, for `offload` callers.
  void submit(std::function<void()> job) override { async(std::move(job)); }
  // Queues a task to run no earlier than `delay` from now.
  void asyncAfter(Duration delay, Task task);

  // Runs `body` on the worker and waits for its result; exceptions reach the caller. Called on
  // the worker itself it runs inline instead of waiting on itself forever.
  template <class F>
  std::invoke_result_t<F&> sync(F&& body) {
    using Result = std::invoke_result_t<F&>;
    if (isCurrent()) return body();
    std::packaged_task<Result()> task(std::forward<F>(body));
    auto result = task.get_future();
    async([&task] { task(); });
    return result.get();
  }

  // True on the worker thread.
  bool isCurrent() const { return std::this_thread::get_id() == workerID_; }

 private:
  void run();

  using Clock = std::chrono::steady_clock;
  // Ordered by due time, then by the order of queueing, so equal times keep their order.
  using Key = std::pair<Clock::time_point, std::uint64_t>;

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Key, Task> tasks_;
  std::uint64_t nextSequence_ = 0;
  bool stopping_ = false;
  std::thread worker_;
  std::thread::id workerID_;
};

}  // namespace hearthwall
