#pragma once
// The system's service manager as the app sees its daemon's unit: whether the unit file is
// installed and enabled, whether the unit runs, and switching it on (enable and start) and off
// (stop and disable). The real one is systemd over the system bus; systemd asks polkit whether the
// user may change units, and polkit may ask for an administrator's password. Every call blocks
// (a password prompt can take a while), so the app makes them on a worker; calls share no state.
#include <memory>
#include <optional>
#include <string>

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
  // Enables the unit file and starts the unit, as `systemctl enable --now` does. Throws
  // ServiceManagerError.
  virtual void enableAndStart(const std::string& unit) = 0;
  // Stops the unit (one that is not loaded is already stopped) and disables its unit file, as
  // `systemctl disable --now` does. Throws ServiceManagerError.
  virtual void stopAndDisable(const std::string& unit) = 0;
};

// systemd (org.freedesktop.systemd1) on the system bus. A `busAddress` ("unix:path=...") speaks to
// that peer directly instead: tests serve a stand-in manager there.
std::shared_ptr<ServiceManager> makeSystemdServiceManager(std::string busAddress = {});

}  // namespace hearthwall
