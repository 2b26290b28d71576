/*
 * Shows desktop notifications by calling the notification service on the session bus. Each public
 * call opens a bus, builds a request with newCall, sends it and reads the reply, blocking its
 * thread meanwhile. notify first asks for the server's capabilities, because they decide whether
 * the body must be escaped. Failures leave as DesktopNotificationsError, which keeps an unusable
 * bus apart from a call that got no good reply.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include <systemd/sd-bus.h>

#include "base/UTF8.h"
#include "platform/DesktopNotifications.h"
#include "platform/SdBus.h"

namespace hearthwall {

namespace {

constexpr const char* destination = "org.freedesktop.Notifications";
constexpr const char* objectPath = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";

// A server started on demand answers within a second or two; one that hangs must not hold a
// worker for the bus library's 25 s default.
constexpr std::uint64_t callTimeoutMicroseconds = 5'000'000;
// The freedesktop sound theme's name for the sound of an arriving message.
constexpr const char* messageSound = "message-new-instant";
// Normal urgency: shown and put away as the desktop does with ordinary messages.
constexpr std::uint8_t normalUrgency = 1;

// sd-bus returns errors as negative errno values, so the sign is turned before strerror: -2 is
// described as error 2.
[[noreturn]] void busUnavailable(const char* call, int negativeErrno) {
  throw DesktopNotificationsError(DesktopNotificationsErrorKind::busUnavailable,
                                  std::string(call) + " failed: " + std::strerror(-negativeErrno));
}

// Keeps only the three strings between calls, and no method changes them.
class FreedesktopNotifications final : public DesktopNotifications {
 public:
  FreedesktopNotifications(std::string appName, std::string desktopEntry, std::string address)
      : appName_(std::move(appName)), desktopEntry_(std::move(desktopEntry)), address_(std::move(address)) {}

  std::vector<std::string> capabilities() override {
    auto bus = open();
    return readCapabilities(bus);
  }

  std::uint32_t notify(const DesktopNotification& notification) override {
    auto bus = open();
    const auto features = readCapabilities(bus);
    // Only a server that reads markup gets an escaped body; another would show "&amp;" to the user
    // as it stands. The summary is never escaped.
    const bool readsMarkup = std::find(features.begin(), features.end(), "body-markup") != features.end();
    // The bus carries only well-formed UTF-8; a name that came off the network may not be.
    const std::string summary = UTF8::decodeLossy(notification.summary);
    std::string body = UTF8::decodeLossy(notification.body);
    if (readsMarkup) body = escapeNotificationMarkup(body);

    auto request = newCall(bus, "Notify");
    // The appends must follow the argument order of Notify: application name, id to replace (0 for
    // a new notification), icon (none here), summary and body, then actions, hints and timeout.
    int r = sd_bus_message_append(request.get(), "susss", appName_.c_str(), 0u, "", summary.c_str(), body.c_str());
    // The 0 is the element count: an empty list of actions.
    if (r >= 0) r = sd_bus_message_append(request.get(), "as", 0);
    if (r >= 0) {
      // The 3 counts dictionary entries, each a key, a type and a value. It must change with the
      // list, since sd-bus reads just as many variable arguments as it says.
      r = sd_bus_message_append(request.get(), "a{sv}", 3, "desktop-entry", "s", desktopEntry_.c_str(), "sound-name",
                                "s", messageSound, "urgency", "y", normalUrgency);
    }
    // -1: the server decides how long it stays.
    if (r >= 0) r = sd_bus_message_append(request.get(), "i", -1);
    // An append runs only while r is not negative, so r still holds the first error here.
    if (r < 0) busUnavailable("Notify", r);
    auto reply = send(bus, request);
    std::uint32_t id = 0;
    if (const int read = sd_bus_message_read(reply.get(), "u", &id); read < 0) busUnavailable("Notify", read);
    return id;
  }

 private:
  sdbus::Bus open() const {
    try {
      return sdbus::open(sdbus::Kind::session, address_);
    } catch (const std::system_error& error) {
      throw DesktopNotificationsError(DesktopNotificationsErrorKind::busUnavailable, error.what());
    }
  }

  static sdbus::Message newCall(sdbus::Bus& bus, const char* member) {
    try {
      return sdbus::newMethodCall(bus.get(), destination, objectPath, interface, member);
    } catch (const std::system_error& error) {
      throw DesktopNotificationsError(DesktopNotificationsErrorKind::busUnavailable, error.what());
    }
  }

  static sdbus::Message send(sdbus::Bus& bus, sdbus::Message& request) {
    sdbus::CallError error;
    auto reply = sdbus::call(bus.get(), request.get(), callTimeoutMicroseconds, error);
    // No reply means the call itself failed, reported as callFailed rather than busUnavailable.
    if (!reply) throw DesktopNotificationsError(DesktopNotificationsErrorKind::callFailed, error.message);
    return reply;
  }

  static std::vector<std::string> readCapabilities(sdbus::Bus& bus) {
    auto request = newCall(bus, "GetCapabilities");
    auto reply = send(bus, request);
    char** list = nullptr;
    // The array and its strings come from malloc and belong to the caller: each string is freed
    // once copied, then the array. The list may stay null when there are no entries, hence the
    // test in the loop.
    if (const int r = sd_bus_message_read_strv(reply.get(), &list); r < 0) busUnavailable("GetCapabilities", r);
    std::vector<std::string> features;
    for (char** item = list; item && *item; ++item) {
      features.emplace_back(*item);
      std::free(*item);
    }
    std::free(list);
    return features;
  }

  std::string appName_;
  std::string desktopEntry_;
  std::string address_;
};

}  // namespace

// One pass over the input, so the "&" of an entity just written is not escaped again: "a & b"
// becomes "a &amp; b". Bytes of multi-byte UTF-8 characters never equal these three and pass
// unchanged.
std::string escapeNotificationMarkup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// Only stores the strings; a bus that cannot be reached shows up at the first capabilities or
// notify call.
std::shared_ptr<DesktopNotifications> makeFreedesktopNotifications(std::string appName, std::string desktopEntry,
                                                                   std::string busAddress) {
  return std::make_shared<FreedesktopNotifications>(std::move(appName), std::move(desktopEntry), std::move(busAddress));
}

}  // namespace hearthwall
