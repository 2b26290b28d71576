#pragma once
// Blocking work off the event loop: `offload` runs a blocking job on a worker (a serial queue, or
// a small pool of worker threads) and resumes the awaiting coroutine on its own executor — its
// strand, when it runs on one — with the job's result or exception. The one bridge every event-loop
// caller uses for file writes, SQLite, downloads and tool runs, so no event-loop thread ever waits
// on the disk, the network or a child process.
//
// The caller keeps the worker alive until it is resumed; the worker never holds the caller.
// GCC 12 destroys temporaries of a co_await expression twice, so keep the returned awaitable in a
// local before awaiting it: `auto job = offload(worker, ...); co_await std::move(job);`.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

namespace hearthwall {

// Somewhere blocking jobs run, in order or side by side.
class BlockingWorker {
 public:
  virtual ~BlockingWorker() = default;
  // Queues `job` and returns at once. The job must not throw.
  virtual void submit(std::function<void()> job) = 0;
};

// A fixed set of threads for blocking jobs that may run side by side (downloads, tool runs, file
// writes). Joins its threads, after the jobs already queued, when it goes.
//
// Its own threads over a context of its own rather than asio::thread_pool: when the system refuses
// a thread partway through (short of memory or of tasks), that pool's constructor joins the
// threads it already made, which never stop, and the thread that built it waits for ever. Here a
// refused thread stops the ones made before it and the constructor throws the refusal.
class WorkerPool final : public BlockingWorker {
 public:
  explicit WorkerPool(std::size_t threads) : context_(static_cast<int>(threads)), work_(context_.get_executor()) {
    try {
      threads_.reserve(threads);
      for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
    } catch (...) {
      context_.stop();
      for (auto& thread : threads_) thread.join();
      throw;
    }
  }
  ~WorkerPool() override {
    work_.reset();
    for (auto& thread : threads_) thread.join();
  }
  void submit(std::function<void()> job) override { asio::post(context_, std::move(job)); }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

namespace detail {

// void results travel as an empty marker so one completion signature serves every job.
struct NoResult {};

template <class Value, class Job>
asio::awaitable<Value> offloadValue(BlockingWorker& worker, Job job) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Value)>(
      [&worker](auto handler, Job job) {
        // Shared, so the queued std::function stays copyable whatever the job and handler hold.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto work = std::make_shared<Job>(std::move(job));
        worker.submit([shared, work]() mutable {
          std::exception_ptr error;
          std::optional<Value> result;
          try {
            if constexpr (std::is_same_v<Value, NoResult>) {
              (*work)();
              result.emplace();
            } else {
              result.emplace((*work)());
            }
          } catch (...) {
            error = std::current_exception();
          }
          const auto executor = asio::get_associated_executor(*shared);
          // The caller's handler and the job's exception move into the queued completion: the
          // worker keeps no share of either, so both are only ever released on the caller's loop
          // (or by that loop's shutdown), never by a worker after the loop is gone. A copy of the
          // exception kept here would be let go on the worker, which ThreadSanitizer cannot order
          // after the caller's reads: libstdc++ counts its references in code it does not see.
          asio::post(executor,
                     [shared = std::move(shared), error = std::move(error), result = std::move(result)]() mutable {
                       (*shared)(error, result ? std::move(*result) : Value{});
                     });
        });
      },
      asio::use_awaitable, std::move(job));
}

inline asio::awaitable<void> discardResult(asio::awaitable<NoResult> done) { co_await std::move(done); }

}  // namespace detail

// Runs `job` on `worker` and resumes the caller on its executor with the job's result; an
// exception from the job is rethrown in the caller. Not a coroutine itself (see above).
template <class Job, class Result = std::invoke_result_t<Job&>>
asio::awaitable<Result> offload(BlockingWorker& worker, Job job) {
  if constexpr (std::is_void_v<Result>) {
    return detail::discardResult(detail::offloadValue<detail::NoResult>(worker, std::move(job)));
  } else {
    static_assert(std::is_default_constructible_v<Result>, "offload results must be default-constructible");
    return detail::offloadValue<Result>(worker, std::move(job));
  }
}

}  // namespace hearthwall
