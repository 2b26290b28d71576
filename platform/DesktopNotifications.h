#pragma once
// The desktop's notification server as the app reaches it: the freedesktop notification interface
// (org.freedesktop.Notifications) on the user's session bus, over sd-bus. A notification is a
// one-line summary and a body of plain text; servers that read markup in the body get it escaped,
// so a device name or a looked-up domain is shown as it is and never taken for markup. Every call
// blocks on the bus (the server may be started on demand), so the app makes them on a worker;
// calls share no state and each opens its own connection.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"

namespace hearthwall {

enum class DesktopNotificationsErrorKind {
  // No session bus. Message: "<call> failed: <strerror>".
  busUnavailable,
  // No server answered, or it refused the call; the message is the bus's own
  // ("The name org.freedesktop.Notifications was not provided by any .service files").
  callFailed,
};
using DesktopNotificationsError = TypedError<DesktopNotificationsErrorKind>;

struct DesktopNotification {
  // One line, plain text.
  std::string summary;
  // Plain text.
  std::string body;
};

class DesktopNotifications {
 public:
  virtual ~DesktopNotifications() = default;
  // What the server announces it can do ("body", "body-markup", "sound", ...). Answers only when a
  // server runs (or can be started): how the app tells whether notifications can be shown at all.
  // Throws DesktopNotificationsError.
  virtual std::vector<std::string> capabilities() = 0;
  // Shows the notification with the desktop's message sound; the server's id for it. Throws
  // DesktopNotificationsError.
  virtual std::uint32_t notify(const DesktopNotification& notification) = 0;
};

// Plain text as body markup: "&", "<" and ">" as entities, so the text reads as it was given.
std::string escapeNotificationMarkup(std::string_view text);

// The notification server on the session bus, notifications sent under `appName` and tied to the
// desktop entry `desktopEntry` (its icon and name in the server's lists). A `busAddress`
// ("unix:path=...") speaks to that bus instead of the session bus.
std::shared_ptr<DesktopNotifications> makeFreedesktopNotifications(std::string appName, std::string desktopEntry,
                                                                   std::string busAddress = {});

}  // namespace hearthwall
