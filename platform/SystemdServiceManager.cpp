#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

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

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusHandle = std::unique_ptr<sd_bus, BusDeleter>;
using MessageHandle = std::unique_ptr<sd_bus_message, MessageDeleter>;

[[noreturn]] void busUnavailable(const char* call, int negativeErrno) {
  throw ServiceManagerError(ServiceManagerErrorKind::busUnavailable,
                            std::string(call) + " failed: " + std::strerror(-negativeErrno));
}

// A failed call: the manager's error name (to tell "no such unit" apart) and its message.
struct CallFailure {
  std::string name;
  std::string message;
};

class SystemdServiceManager final : public ServiceManager {
 public:
  explicit SystemdServiceManager(std::string address) : address_(std::move(address)) {}

  std::optional<std::string> unitFileState(const std::string& unit) override {
    auto bus = open(false);
    CallFailure failure;
    auto reply = call(bus, "GetUnitFileState", queryTimeoutMicroseconds, failure, "s", unit.c_str());
    if (!reply) {
      if (isNoSuchUnit(failure)) return std::nullopt;
      fail(failure);
    }
    return readString(reply.get(), "GetUnitFileState");
  }

  std::string activeState(const std::string& unit) override {
    auto bus = open(false);
    CallFailure failure;
    auto reply = call(bus, "GetUnit", queryTimeoutMicroseconds, failure, "s", unit.c_str());
    if (!reply) {
      if (isNoSuchUnit(failure)) return "inactive";
      fail(failure);
    }
    const char* path = nullptr;
    if (const int r = sd_bus_message_read(reply.get(), "o", &path); r < 0) busUnavailable("GetUnit", r);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* state = nullptr;
    const int r = sd_bus_get_property_string(bus.get(), destination, path, "org.freedesktop.systemd1.Unit",
                                             "ActiveState", &error, &state);
    if (r < 0) fail(take(error, r));
    std::string result(state);
    std::free(state);
    return result;
  }

  void enableAndStart(const std::vector<std::string>& units) override {
    // One connection for the whole change: polkit remembers an administrator's answer for the
    // connection that asked, so the person is asked once, not for every step.
    auto bus = open(true);
    CallFailure failure;
    if (!callWithUnitList(bus, "EnableUnitFiles", units, true, failure)) fail(failure);
    if (!call(bus, "Reload", changeTimeoutMicroseconds, failure, "")) fail(failure);
    for (const auto& unit : units) {
      if (!call(bus, "StartUnit", changeTimeoutMicroseconds, failure, "ss", unit.c_str(), "replace")) fail(failure);
    }
  }

  void stopAndDisable(const std::vector<std::string>& units) override {
    auto bus = open(true);
    CallFailure failure;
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
  BusHandle open(bool interactive) const {
    sd_bus* raw = nullptr;
    if (address_.empty()) {
      if (const int r = sd_bus_open_system(&raw); r < 0) busUnavailable("sd_bus_open_system", r);
      BusHandle bus(raw);
      if (interactive) sd_bus_set_allow_interactive_authorization(bus.get(), 1);
      return bus;
    }
    if (const int r = sd_bus_new(&raw); r < 0) busUnavailable("sd_bus_new", r);
    BusHandle bus(raw);
    if (const int r = sd_bus_set_address(bus.get(), address_.c_str()); r < 0) busUnavailable("sd_bus_set_address", r);
    if (interactive) sd_bus_set_allow_interactive_authorization(bus.get(), 1);
    if (const int r = sd_bus_start(bus.get()); r < 0) busUnavailable("sd_bus_start", r);
    return bus;
  }

  static CallFailure take(sd_bus_error& error, int negativeErrno) {
    CallFailure failure{error.name ? error.name : "",
                        error.message ? error.message : std::string(std::strerror(-negativeErrno))};
    sd_bus_error_free(&error);
    return failure;
  }

  [[noreturn]] static void fail(const CallFailure& failure) {
    // A system bus with no systemd on it (a container, a system started by another init) is no
    // service manager at all, not a refusal of one.
    const bool noManager = failure.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                           failure.name == "org.freedesktop.DBus.Error.NameHasNoOwner";
    throw ServiceManagerError(noManager ? ServiceManagerErrorKind::busUnavailable : ServiceManagerErrorKind::callFailed,
                              failure.message);
  }

  static bool isNoSuchUnit(const CallFailure& failure) {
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
  static MessageHandle call(BusHandle& bus, const char* member, std::uint64_t timeout, CallFailure& failure,
                            const char* signature, Arguments... arguments) {
    sd_bus_message* raw = nullptr;
    if (const int r = sd_bus_message_new_method_call(bus.get(), &raw, destination, managerPath, managerInterface, member);
        r < 0) {
      busUnavailable(member, r);
    }
    MessageHandle request(raw);
    if (*signature != '\0') {
      if (const int r = sd_bus_message_append(request.get(), signature, arguments...); r < 0) busUnavailable(member, r);
    }
    return send(bus, request, member, timeout, failure);
  }

  // EnableUnitFiles (files, runtime, force) or DisableUnitFiles (files, runtime) for the units,
  // kept across reboots.
  static MessageHandle callWithUnitList(BusHandle& bus, const char* member, const std::vector<std::string>& units,
                                        bool withForce, CallFailure& failure) {
    sd_bus_message* raw = nullptr;
    if (const int r = sd_bus_message_new_method_call(bus.get(), &raw, destination, managerPath, managerInterface, member);
        r < 0) {
      busUnavailable(member, r);
    }
    MessageHandle request(raw);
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

  static MessageHandle send(BusHandle& bus, MessageHandle& request, const char* member, std::uint64_t timeout,
                            CallFailure& failure) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus.get(), request.get(), timeout, &error, &reply);
    if (r < 0) {
      if (!sd_bus_error_is_set(&error)) {
        sd_bus_error_free(&error);
        busUnavailable(member, r);
      }
      failure = take(error, r);
      return nullptr;
    }
    sd_bus_error_free(&error);
    return MessageHandle(reply);
  }

  std::string address_;
};

}  // namespace

std::shared_ptr<ServiceManager> makeSystemdServiceManager(std::string busAddress) {
  return std::make_shared<SystemdServiceManager>(std::move(busAddress));
}

}  // namespace hearthwall
