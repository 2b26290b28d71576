#pragma once
// Drives a single-threaded io_context from the test's own thread, always against a deadline, for
// the tests of the filter service's parts that need no sockets.
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace hearthwall::testsupport {

// Runs `io` until `done` holds or `limit` has passed; whether `done` holds. Returns early once
// `io` has nothing left to do.
inline bool runUntil(asio::io_context& io, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (io.run_one_for(std::chrono::milliseconds(10)) == 0) {
      // Nothing queued: only another thread (a worker) can still post something.
      io.restart();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return done();
}

// Runs `io` for `period`, or less when it has nothing left to do.
inline void runFor(asio::io_context& io, std::chrono::milliseconds period) {
  io.restart();
  io.run_for(period);
  io.restart();
}

// Runs `task` on `io` and returns its result; throws what it threw, or std::runtime_error when it
// has not ended within `limit`.
template <class T>
T runTask(asio::io_context& io, asio::awaitable<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  const bool ended = runUntil(
      io, [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limit);
  if (!ended) throw std::runtime_error("the task did not end in time");
  return result.get();
}

}  // namespace hearthwall::testsupport
