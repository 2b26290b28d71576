#pragma once
// The system's service manager as the app sees its daemon's unit: whether the unit file is
// installed and enabled, whether the unit runs, and switching it on (enable and start) and off
// (stop and disable). The real one is systemd over the system bus; systemd asks polkit whether the
// user may change units, and polkit may ask for an administrator's password. Every call blocks
// (a password prompt can take a while), so the app makes them on a worker; calls share no state.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"

namespace hearthwall {

enum class ServiceManagerErrorKind {
  // No bus, or no service manager on it. Message: "<call> failed: <strerror>".
  busUnavailable,
  // The service manager refused or failed the request; the message is its own ("Access denied",
  // "Unit file x.service does not exist.").
  callFailed,
};
using ServiceManagerError = TypedError<ServiceManagerErrorKind>;

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // The unit file's state as systemd names it ("enabled", "disabled", "masked", "static", ...);
  // nothing when no unit file of that name is installed. Throws ServiceManagerError.
  virtual std::optional<std::string> unitFileState(const std::string& unit) = 0;
  // The unit's active state ("active", "inactive", "failed", "activating", ...); "inactive" for a
  // unit the manager has not loaded. Throws ServiceManagerError.
  virtual std::string activeState(const std::string& unit) = 0;
  // Enables the units' files and starts the units in the order given, as `systemctl enable --now`
  // does. Throws ServiceManagerError at the first step that fails.
  virtual void enableAndStart(const std::vector<std::string>& units) = 0;
  // Stops the units in the order given (one that is not loaded is already stopped) and disables
  // their unit files, as `systemctl disable --now` does. Throws ServiceManagerError at the first
  // step that fails.
  virtual void stopAndDisable(const std::vector<std::string>& units) = 0;
};

// systemd (org.freedesktop.systemd1) on the system bus. A `busAddress` ("unix:path=...") speaks to
// that peer directly instead: tests serve a stand-in manager there.
std::shared_ptr<ServiceManager> makeSystemdServiceManager(std::string busAddress = {});

}  // namespace hearthwall
