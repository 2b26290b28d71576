#pragma once
// Start at login that tests script: on or off, failing the next change with a message, and a
// record of every change asked for. Any thread may call it.
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/LaunchAtLogin.h"

namespace hearthwall {

class FakeLaunchAtLogin final : public LaunchAtLogin {
 public:
  // The next change fails with this errno.
  void failNextChange(int error) {
    std::lock_guard lock(mutex_);
    failure_ = error;
  }
  std::vector<bool> changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

  bool isEnabled() const override {
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  void setEnabled(bool enabled) override {
    std::lock_guard lock(mutex_);
    changes_.push_back(enabled);
    if (const auto error = std::exchange(failure_, std::nullopt)) {
      throw std::system_error(*error, std::generic_category(), "create /home/user/.config/autostart");
    }
    enabled_ = enabled;
  }

 private:
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::optional<int> failure_;
  std::vector<bool> changes_;
};

}  // namespace hearthwall
