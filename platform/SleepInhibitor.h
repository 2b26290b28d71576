#pragma once
// Keeps the machine from idle-sleeping while the daemon serves the network: a systemd-logind
// "idle" inhibitor lock, held for as long as the descriptor logind hands out stays open. The
// interface is narrow so the sleep assertion above it can be tested with a fake; callers serialize
// their own calls (the real implementation keeps no state between them).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hearthwall {

class SleepInhibitor {
 public:
  // Identifies one held lock (for logind: the lock's file descriptor).
  using Handle = int;

  // A held lock, or why there is none.
  struct Inhibition {
    std::optional<Handle> handle;
    // Empty with a handle; otherwise the system's reason ("Access denied", "no system bus: ...").
    std::string refusal;
  };

  virtual ~SleepInhibitor() = default;
  // Takes an idle-sleep lock on behalf of `who`, explaining `why`; no handle, with the reason,
  // when the system refuses or has no one to ask. Never throws.
  virtual Inhibition inhibitIdleSleep(std::string_view who, std::string_view why) = 0;
  // Gives the lock back. Never throws.
  virtual void release(Handle handle) = 0;
};

// Asks systemd-logind over the system bus (org.freedesktop.login1.Manager.Inhibit with "idle" and
// "block"). Where logind or the bus is absent every request is refused with that reason.
std::shared_ptr<SleepInhibitor> makeLogindSleepInhibitor();

}  // namespace hearthwall
