#pragma once
// The service manager's watchdog (systemd's WatchdogSec=): a service that asks for one must say
// it is alive at least that often, or the manager ends it and starts it again. A daemon that
// hangs keeps its unit "active" and its clients waiting; the watchdog turns the hang into a
// restart.
#include <chrono>
#include <memory>
#include <optional>

namespace hearthwall {

class ServiceWatchdog {
 public:
  virtual ~ServiceWatchdog() = default;
  // The longest the service manager waits between two words; nothing when it does not watch this
  // process.
  virtual std::optional<std::chrono::microseconds> timeout() const = 0;
  // Says this process is alive; false when the word could not be sent. Never throws.
  virtual bool alive() = 0;
};

// systemd's, from what it sets in the environment (WATCHDOG_USEC and WATCHDOG_PID, NOTIFY_SOCKET).
// Watches only the process systemd started: a child forked from it is not watched.
std::unique_ptr<ServiceWatchdog> systemdWatchdog();

}  // namespace hearthwall
