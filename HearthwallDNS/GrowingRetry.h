#pragma once
// Tries something again after it failed, waiting longer each time: `first`, then twice as long
// after each try, up to `limit`, until a try says the retries are over or they are stopped. One
// loop runs at a time. Between tries the loop holds nothing of its owner: each try takes what it
// needs itself (a weak reference it locks, most often), so an owner that has gone ends the retries
// at its next try. Lives on one executor (the owner's strand); every member is called there.
#include <chrono>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace hearthwall {

class GrowingRetry {
 public:
  // One try, on the executor; true when the retries are over.
  using Attempt = std::function<asio::awaitable<bool>()>;

  GrowingRetry(asio::any_io_executor executor, std::chrono::nanoseconds first, std::chrono::nanoseconds limit);
  GrowingRetry(const GrowingRetry&) = delete;
  GrowingRetry& operator=(const GrowingRetry&) = delete;

  // Tries `attempt` after the first wait, and again after each longer wait, unless a loop runs.
  void start(Attempt attempt);
  // Ends the running loop: its wait ends at once and it makes no further try (one under way
  // finishes). Nothing when none runs.
  void stop();
  // Whether a loop runs: started, and neither over nor stopped.
  bool running() const;

  // The wait after one of `wait`: twice as long, but no longer than `limit`.
  static std::chrono::nanoseconds nextWait(std::chrono::nanoseconds wait, std::chrono::nanoseconds limit);

 private:
  struct Loop;
  static asio::awaitable<void> run(std::shared_ptr<Loop> loop, Attempt attempt);

  const asio::any_io_executor executor_;
  const std::chrono::nanoseconds first_;
  const std::chrono::nanoseconds limit_;
  // The loop started last; null before the first start and after a stop.
  std::shared_ptr<Loop> loop_;
};

}  // namespace hearthwall
