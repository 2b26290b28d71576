#include "platform/SleepInhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include <systemd/sd-bus.h>

#include "platform/SdBus.h"

namespace hearthwall {

namespace {

// A bus that does not answer must not hold up the caller for the bus library's 25 s default.
constexpr std::uint64_t callTimeoutMicroseconds = 5'000'000;

class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  Inhibition inhibitIdleSleep(std::string_view who, std::string_view why) override {
    sdbus::Bus bus;
    try {
      bus = sdbus::open(sdbus::Kind::system, "");
    } catch (const std::system_error& error) {
      return {std::nullopt, "no system bus: " + error.code().message()};
    }
    const std::string whoText(who);
    const std::string whyText(why);
    sdbus::Message reply;
    sdbus::CallError failure;
    int r = 0;
    try {
      auto request = sdbus::newMethodCall(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                          "org.freedesktop.login1.Manager", "Inhibit");
      r = sd_bus_message_append(request.get(), "ssss", "idle", whoText.c_str(), whyText.c_str(), "block");
      if (r >= 0) reply = sdbus::call(bus.get(), request.get(), callTimeoutMicroseconds, failure);
    } catch (const std::system_error& error) {
      r = -error.code().value();
    }
    if (r < 0) return {std::nullopt, std::strerror(-r)};
    if (!reply) return {std::nullopt, failure.message};
    int fd = -1;
    if (r = sd_bus_message_read(reply.get(), "h", &fd); r < 0) return {std::nullopt, std::strerror(-r)};
    if (fd < 0) return {std::nullopt, "no lock in logind's answer"};
    // The descriptor belongs to the message; keep a duplicate that outlives it.
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return {std::nullopt, std::strerror(errno)};
    return {kept, ""};
  }

  void release(Handle handle) override {
    if (handle >= 0) ::close(handle);
  }
};

}  // namespace

std::shared_ptr<SleepInhibitor> makeLogindSleepInhibitor() { return std::make_shared<LogindSleepInhibitor>(); }

}  // namespace hearthwall
