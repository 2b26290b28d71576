#include "platform/ServiceWatchdog.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace hearthwall {
namespace {

class SystemdWatchdog final : public ServiceWatchdog {
 public:
  SystemdWatchdog() {
    std::uint64_t microseconds = 0;
    // Checks that WATCHDOG_PID names this process, so a forked child never answers for its parent.
    if (::sd_watchdog_enabled(0, &microseconds) > 0 && microseconds > 0) {
      timeout_ = std::chrono::microseconds(microseconds);
    }
  }

  std::optional<std::chrono::microseconds> timeout() const override { return timeout_; }

  // One datagram to the manager's socket, which it reads at once: never a long wait.
  bool alive() override { return timeout_ && ::sd_notify(0, "WATCHDOG=1") > 0; }

 private:
  std::optional<std::chrono::microseconds> timeout_;
};

}  // namespace

std::unique_ptr<ServiceWatchdog> systemdWatchdog() { return std::make_unique<SystemdWatchdog>(); }

}  // namespace hearthwall
