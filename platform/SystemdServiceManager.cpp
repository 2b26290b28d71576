#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <systemd/sd-bus.h>

#include "platform/SdBus.h"
#include "platform/ServiceManager.h"

namespace hearthwall {

namespace {

constexpr const char* destination = "org.freedesktop.systemd1";
constexpr const char* managerPath = "/org/freedesktop/systemd1";
constexpr const char* managerInterface = "org.freedesktop.systemd1.Manager";

// Reading a state must not hold up a refresh for the bus library's 25 s default; a change may
// wait for a person to type an administrator's password.
constexpr std::uint64_t queryTimeoutMicroseconds = 5'000'000;
constexpr std::uint64_t changeTimeoutMicroseconds = 120'000'000;

[[noreturn]] void busUnavailable(std::string message) {
  throw ServiceManagerError(ServiceManagerErrorKind::busUnavailable, std::move(message));
}

[[noreturn]] void busUnavailable(const char* call, int negativeErrno) {
  busUnavailable(std::string(call) + " failed: " + std::strerror(-negativeErrno));
}

class SystemdServiceManager final : public ServiceManager {
 public:
  explicit SystemdServiceManager(std::string address) : address_(std::move(address)) {}

  std::optional<std::string> unitFileState(const std::string& unit) override {
    auto bus = open(false);
    sdbus::CallError failure;
    auto reply = call(bus, "GetUnitFileState", queryTimeoutMicroseconds, failure, "s", unit.c_str());
    if (!reply) {
      if (isNoSuchUnit(failure)) return std::nullopt;
      fail(failure);
    }
    return readString(reply.get(), "GetUnitFileState");
  }

  std::string activeState(const std::string& unit) override {
    auto bus = open(false);
    sdbus::CallError failure;
    auto reply = call(bus, "GetUnit", queryTimeoutMicroseconds, failure, "s", unit.c_str());
    if (!reply) {
      if (isNoSuchUnit(failure)) return "inactive";
      fail(failure);
    }
    const char* path = nullptr;
    if (const int r = sd_bus_message_read(reply.get(), "o", &path); r < 0) busUnavailable("GetUnit", r);
    auto state = sdbus::stringProperty(bus.get(), destination, path, "org.freedesktop.systemd1.Unit", "ActiveState",
                                       failure);
    if (!state) fail(failure);
    return *state;
  }

  void enableAndStart(const std::vector<std::string>& units) override {
    // One connection for the whole change: polkit remembers an administrator's answer for the
    // connection that asked, so the person is asked once, not for every step.
    auto bus = open(true);
    sdbus::CallError failure;
    if (!callWithUnitList(bus, "EnableUnitFiles", units, true, failure)) fail(failure);
    if (!call(bus, "Reload", changeTimeoutMicroseconds, failure, "")) fail(failure);
    for (const auto& unit : units) {
      if (!call(bus, "StartUnit", changeTimeoutMicroseconds, failure, "ss", unit.c_str(), "replace")) fail(failure);
    }
  }

  void stopAndDisable(const std::vector<std::string>& units) override {
    auto bus = open(true);
    sdbus::CallError failure;
    for (const auto& unit : units) {
      if (!call(bus, "StopUnit", changeTimeoutMicroseconds, failure, "ss", unit.c_str(), "replace") &&
          !isNoSuchUnit(failure)) {
        fail(failure);
      }
    }
    if (!callWithUnitList(bus, "DisableUnitFiles", units, false, failure)) fail(failure);
    if (!call(bus, "Reload", changeTimeoutMicroseconds, failure, "")) fail(failure);
  }

 private:
  sdbus::Bus open(bool interactive) const {
    try {
      return sdbus::open(sdbus::Kind::system, address_, interactive);
    } catch (const std::system_error& error) {
      busUnavailable(error.what());
    }
  }

  static sdbus::Message newCall(sdbus::Bus& bus, const char* member) {
    try {
      return sdbus::newMethodCall(bus.get(), destination, managerPath, managerInterface, member);
    } catch (const std::system_error& error) {
      busUnavailable(error.what());
    }
  }

  [[noreturn]] static void fail(const sdbus::CallError& failure) {
    // A system bus with no systemd on it (a container, a system started by another init) is no
    // service manager at all, not a refusal of one.
    const bool noManager = failure.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                           failure.name == "org.freedesktop.DBus.Error.NameHasNoOwner";
    throw ServiceManagerError(noManager ? ServiceManagerErrorKind::busUnavailable : ServiceManagerErrorKind::callFailed,
                              failure.message);
  }

  static bool isNoSuchUnit(const sdbus::CallError& failure) {
    return failure.name == "org.freedesktop.systemd1.NoSuchUnit" ||
           failure.name == "org.freedesktop.DBus.Error.FileNotFound";
  }

  static std::string readString(sd_bus_message* reply, const char* call) {
    const char* text = nullptr;
    if (const int r = sd_bus_message_read(reply, "s", &text); r < 0) busUnavailable(call, r);
    return text;
  }

  // A Manager method with plain arguments; the reply, or nothing with the failure filled in.
  template <class... Arguments>
  static sdbus::Message call(sdbus::Bus& bus, const char* member, std::uint64_t timeout, sdbus::CallError& failure,
                             const char* signature, Arguments... arguments) {
    auto request = newCall(bus, member);
    if (*signature != '\0') {
      if (const int r = sd_bus_message_append(request.get(), signature, arguments...); r < 0) busUnavailable(member, r);
    }
    return send(bus, request, member, timeout, failure);
  }

  // EnableUnitFiles (files, runtime, force) or DisableUnitFiles (files, runtime) for the units,
  // kept across reboots.
  static sdbus::Message callWithUnitList(sdbus::Bus& bus, const char* member, const std::vector<std::string>& units,
                                         bool withForce, sdbus::CallError& failure) {
    auto request = newCall(bus, member);
    int r = sd_bus_message_open_container(request.get(), 'a', "s");
    for (const auto& unit : units) {
      if (r >= 0) r = sd_bus_message_append(request.get(), "s", unit.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(request.get());
    if (r >= 0) r = sd_bus_message_append(request.get(), "b", 0);
    if (r >= 0 && withForce) r = sd_bus_message_append(request.get(), "b", 0);
    if (r < 0) busUnavailable(member, r);
    return send(bus, request, member, changeTimeoutMicroseconds, failure);
  }

  static sdbus::Message send(sdbus::Bus& bus, sdbus::Message& request, const char* member, std::uint64_t timeout,
                             sdbus::CallError& failure) {
    auto reply = sdbus::call(bus.get(), request.get(), timeout, failure);
    // No error name: no peer answered, the bus itself failed.
    if (!reply && failure.name.empty()) busUnavailable(std::string(member) + " failed: " + failure.message);
    return reply;
  }

  std::string address_;
};

}  // namespace

std::shared_ptr<ServiceManager> makeSystemdServiceManager(std::string busAddress) {
  return std::make_shared<SystemdServiceManager>(std::move(busAddress));
}

}  // namespace hearthwall
