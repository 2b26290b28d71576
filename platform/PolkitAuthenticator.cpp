#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/Authenticator.h"
#include "platform/SdBus.h"

namespace hearthwall {

namespace {

constexpr const char* authority = "org.freedesktop.PolicyKit1";
constexpr const char* authorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* authorityInterface = "org.freedesktop.PolicyKit1.Authority";
// CheckAuthorizationFlags.AllowUserInteraction: let the session's agent ask.
constexpr std::uint32_t allowUserInteraction = 1;
// polkit's own error names (org.freedesktop.PolicyKit1.Error.Failed, ...).
constexpr const char* polkitErrors = "org.freedesktop.PolicyKit1.Error.";
// Listing the installed actions is quick; a polkit that takes longer is not waited for.
constexpr std::uint64_t listTimeoutMicroseconds = 5'000'000;
// A person may take their time over a password; past this the attempt counts as failed.
constexpr std::uint64_t promptTimeoutMicroseconds = 10ULL * 60 * 1'000'000;

// This process's start time in clock ticks since boot (field 22 of /proc/self/stat), which with the
// pid names the process unambiguously: a reused pid has another start time.
std::uint64_t processStartTime() {
  std::ifstream file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: fields count from after its last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // Fields 3..21 come before it.
  for (int index = 3; index <= 21 && (fields >> field); ++index) {
  }
  std::uint64_t start = 0;
  fields >> start;
  return start;
}

class PolkitAuthenticator final : public Authenticator {
 public:
  PolkitAuthenticator(std::string action, std::string address)
      : action_(std::move(action)), address_(std::move(address)) {}

  AuthenticationResult authenticate(const std::string&) override {
    sdbus::Bus bus;
    try {
      bus = sdbus::open(sdbus::Kind::system, address_, true);
    } catch (const std::exception& error) {
      return {AuthenticationResult::Kind::unavailable, std::string("polkit can't be reached: ") + error.what()};
    }
    sdbus::Message request;
    try {
      request = sdbus::newMethodCall(bus.get(), authority, authorityPath, authorityInterface, "CheckAuthorization");
    } catch (const std::system_error&) {
      return {AuthenticationResult::Kind::unavailable, "polkit can't be asked"};
    }
    // Subject: this process, as ("unix-process", {pid, start-time, uid}); then the action, no
    // details, user interaction allowed, no cancellation id.
    const bool built = sd_bus_message_open_container(request.get(), 'r', "sa{sv}") >= 0 &&
                       sd_bus_message_append(request.get(), "s", "unix-process") >= 0 &&
                       sd_bus_message_append(
                           request.get(), "a{sv}", 3, "pid", "u", static_cast<std::uint32_t>(::getpid()), "start-time",
                           "t", processStartTime(), "uid", "i", static_cast<std::int32_t>(::getuid())) >= 0 &&
                       sd_bus_message_close_container(request.get()) >= 0 &&
                       sd_bus_message_append(request.get(), "sa{ss}us", action_.c_str(), 0, allowUserInteraction, "") >=
                           0;
    if (!built) return {AuthenticationResult::Kind::unavailable, "polkit can't be asked"};

    sdbus::CallError error;
    auto reply = sdbus::call(bus.get(), request.get(), promptTimeoutMicroseconds, error);
    if (!reply) {
      auto result = failure(error);
      // polkit refuses to check an action it does not know; its list says whether that is why.
      if (result.kind == AuthenticationResult::Kind::unavailable && error.name.rfind(polkitErrors, 0) == 0 &&
          isRegistered(bus.get()) == false) {
        return {AuthenticationResult::Kind::notInstalled, action_};
      }
      return result;
    }
    return readResult(reply.get());
  }

 private:
  // Whether polkit lists the action; nothing when the list cannot be had.
  std::optional<bool> isRegistered(sd_bus* bus) const {
    sdbus::Message request;
    try {
      request = sdbus::newMethodCall(bus, authority, authorityPath, authorityInterface, "EnumerateActions");
    } catch (const std::system_error&) {
      return std::nullopt;
    }
    if (sd_bus_message_append(request.get(), "s", "") < 0) return std::nullopt;
    sdbus::CallError error;
    auto reply = sdbus::call(bus, request.get(), listTimeoutMicroseconds, error);
    // ActionDescription: (action_id, description, message, vendor_name, vendor_url, icon_name,
    // implicit_any, implicit_inactive, implicit_active, annotations).
    if (!reply || sd_bus_message_enter_container(reply.get(), 'a', "(ssssssuuua{ss})") < 0) return std::nullopt;
    for (;;) {
      const int entered = sd_bus_message_enter_container(reply.get(), 'r', "ssssssuuua{ss}");
      if (entered < 0) return std::nullopt;
      if (entered == 0) return false;
      const char* id = nullptr;
      if (sd_bus_message_read(reply.get(), "s", &id) < 0) return std::nullopt;
      if (id != nullptr && action_ == id) return true;
      if (sd_bus_message_skip(reply.get(), "sssssuuua{ss}") < 0 || sd_bus_message_exit_container(reply.get()) < 0) {
        return std::nullopt;
      }
    }
  }

  static AuthenticationResult failure(const sdbus::CallError& error) {
    if (error.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        error.name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
      return {AuthenticationResult::Kind::unavailable, "polkit isn't running"};
    }
    if (error.name == "org.freedesktop.DBus.Error.NoReply" || error.name == "org.freedesktop.DBus.Error.Timeout") {
      return {AuthenticationResult::Kind::failed, "The authentication prompt got no answer in time."};
    }
    // polkit's own refusals ("Action ... is not registered") and anything else it says: the
    // computer cannot ask.
    return {AuthenticationResult::Kind::unavailable, error.message};
  }

  // AuthorizationResult: (is_authorized, is_challenge, details).
  static AuthenticationResult readResult(sd_bus_message* reply) {
    int authorized = 0, challenge = 0;
    bool dismissed = false;
    if (sd_bus_message_enter_container(reply, 'r', "bba{ss}") < 0 ||
        sd_bus_message_read(reply, "bb", &authorized, &challenge) < 0 ||
        sd_bus_message_enter_container(reply, 'a', "{ss}") < 0) {
      return {AuthenticationResult::Kind::failed, "polkit gave an answer that can't be read."};
    }
    const char* key = nullptr;
    const char* value = nullptr;
    while (sd_bus_message_read(reply, "{ss}", &key, &value) > 0) {
      if (std::string_view(key) == "polkit.dismissed" && std::string_view(value) == "true") dismissed = true;
    }
    if (authorized) return {AuthenticationResult::Kind::authenticated, {}};
    if (dismissed) return {AuthenticationResult::Kind::cancelled, {}};
    // With interaction allowed, a challenge comes back only when no agent could ask.
    if (challenge) return {AuthenticationResult::Kind::unavailable, "no authentication agent is running"};
    return {AuthenticationResult::Kind::failed, "Authentication failed."};
  }

  std::string action_;
  std::string address_;
};

}  // namespace

std::shared_ptr<Authenticator> makePolkitAuthenticator(std::string action, std::string busAddress) {
  return std::make_shared<PolkitAuthenticator>(std::move(action), std::move(busAddress));
}

}  // namespace hearthwall
