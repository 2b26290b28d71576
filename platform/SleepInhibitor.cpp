#include "platform/SleepInhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cerrno>
#include <cstring>
#include <string>

#include <systemd/sd-bus.h>

namespace hearthwall {

namespace {

// A bus that does not answer must not hold up the caller for the bus library's 25 s default.
constexpr std::uint64_t callTimeoutMicroseconds = 5'000'000;

class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  Inhibition inhibitIdleSleep(std::string_view who, std::string_view why) override {
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_system(&bus); r < 0) {
      return {std::nullopt, std::string("no system bus: ") + std::strerror(-r)};
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const std::string whoText(who);
    const std::string whyText(why);
    Inhibition result;
    sd_bus_message* request = nullptr;
    int r = sd_bus_message_new_method_call(bus, &request, "org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit");
    if (r >= 0) r = sd_bus_message_append(request, "ssss", "idle", whoText.c_str(), whyText.c_str(), "block");
    if (r >= 0) r = sd_bus_call(bus, request, callTimeoutMicroseconds, &error, &reply);
    sd_bus_message_unref(request);
    if (r >= 0) {
      int fd = -1;
      // The descriptor belongs to the message; keep a duplicate that outlives it.
      if ((r = sd_bus_message_read(reply, "h", &fd)) >= 0 && fd >= 0) {
        const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (kept >= 0) {
          result.handle = kept;
        } else {
          r = -errno;
        }
      }
    }
    if (!result.handle) {
      result.refusal = sd_bus_error_is_set(&error) && error.message ? error.message
                       : r < 0                                     ? std::strerror(-r)
                                                                   : "no lock in logind's answer";
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return result;
  }

  void release(Handle handle) override {
    if (handle >= 0) ::close(handle);
  }
};

}  // namespace

std::shared_ptr<SleepInhibitor> makeLogindSleepInhibitor() { return std::make_shared<LogindSleepInhibitor>(); }

}  // namespace hearthwall
