#pragma once
// An io_context run by a few worker threads for tests: the code under test runs its coroutines
// there while the test's own thread waits on them with run(). Made and destroyed by the test's
// thread; context() and run() may be used from any thread.
#include <thread>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace hearthwall {

class TestEventLoop {
 public:
  explicit TestEventLoop(int threads = 2);
  // Stops the loop, dropping work still queued, and joins the threads.
  ~TestEventLoop();
  TestEventLoop(const TestEventLoop&) = delete;
  TestEventLoop& operator=(const TestEventLoop&) = delete;

  asio::io_context& context() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs `task` on the loop and blocks until it ends; rethrows its exception.
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace hearthwall
