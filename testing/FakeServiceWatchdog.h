#pragma once
// A service manager's watchdog for tests: a timeout the test chooses, the words counted, and a
// manager that can be made deaf (its socket gone).
#include <atomic>
#include <chrono>
#include <optional>

#include "platform/ServiceWatchdog.h"

namespace hearthwall {

class FakeServiceWatchdog final : public ServiceWatchdog {
 public:
  explicit FakeServiceWatchdog(std::optional<std::chrono::microseconds> timeout = std::chrono::seconds(30))
      : timeout_(timeout) {}

  std::optional<std::chrono::microseconds> timeout() const override { return timeout_; }
  bool alive() override {
    if (deaf_) return false;
    ++words_;
    return true;
  }

  int words() const { return words_; }
  void setDeaf(bool deaf) { deaf_ = deaf; }

 private:
  std::optional<std::chrono::microseconds> timeout_;
  std::atomic<int> words_{0};
  std::atomic<bool> deaf_{false};
};

}  // namespace hearthwall
