#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <ctime>

#include "base/FileDescriptor.h"
#include "platform/SdBus.h"
#include "platform/SessionEvents.h"

namespace hearthwall {

namespace {

constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
constexpr std::uint64_t lookupTimeoutMicroseconds = 5'000'000;

class LogindSessionEvents final : public SessionEvents {
 public:
  explicit LogindSessionEvents(std::string address) : address_(std::move(address)) {}

  ~LogindSessionEvents() override {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    // Kept, not cast away: a fortified build warns of a dropped result. An eventfd write fails only
    // when its counter would overflow, which one wake-up cannot make it do.
    [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }

  void listen(Handler handler) override {
    if (thread_.joinable()) return;
    handler_ = std::move(handler);
    stop_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_) return;
    thread_ = std::thread([this] { run(); });
  }

 private:
  void run() {
    sdbus::Bus bus;
    try {
      bus = sdbus::open(sdbus::Kind::system, address_);
    } catch (const std::exception&) {
      return;  // no logind to hear from; the lock still ends after its minutes
    }
    // On the system bus only logind may own its name, so filtering by sender keeps other
    // processes from faking events; a directly connected peer has no names.
    const char* sender = address_.empty() ? logind : nullptr;
    sd_bus_match_signal(bus.get(), nullptr, sender, managerPath, managerInterface, "PrepareForSleep", onSleep, this);
    const std::string session = sessionPath(bus.get());
    if (!session.empty()) {
      sd_bus_match_signal(bus.get(), nullptr, sender, session.c_str(), sessionInterface, "Lock", onLock, this);
      sd_bus_match_signal(bus.get(), nullptr, sender, session.c_str(), "org.freedesktop.DBus.Properties",
                          "PropertiesChanged", onProperties, this);
    }
    for (;;) {
      const int r = sd_bus_process(bus.get(), nullptr);
      if (r < 0) return;  // the bus went away
      if (r > 0) continue;
      pollfd fds[2] = {{sd_bus_get_fd(bus.get()), static_cast<short>(sd_bus_get_events(bus.get())), 0},
                       {stop_.get(), POLLIN, 0}};
      // The bus may want to wake for a call's time-out; a listener has none pending.
      std::uint64_t deadline = 0;
      int wait = -1;
      if (sd_bus_get_timeout(bus.get(), &deadline) >= 0 && deadline != UINT64_MAX) {
        timespec monotonic{};
        ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
        const auto now = static_cast<std::uint64_t>(monotonic.tv_sec) * 1'000'000 + monotonic.tv_nsec / 1000;
        wait = deadline > now ? static_cast<int>((deadline - now + 999) / 1000) : 0;
      }
      if (::poll(fds, 2, wait) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
    }
  }

  // This process's session object: by our pid, else by the session id the desktop exported.
  static std::string sessionPath(sd_bus* bus) {
    sdbus::Message reply = lookUpSession(bus, "GetSessionByPID", "u", static_cast<std::uint32_t>(::getpid()));
    if (!reply) {
      const char* id = std::getenv("XDG_SESSION_ID");
      if (id == nullptr) return {};
      reply = lookUpSession(bus, "GetSession", "s", id);
      if (!reply) return {};
    }
    const char* path = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &path) < 0 || path == nullptr) return {};
    return path;
  }

  // logind's answer to `member` with its one argument; nothing when it can't be had.
  template <typename Argument>
  static sdbus::Message lookUpSession(sd_bus* bus, const char* member, const char* signature, Argument argument) {
    try {
      auto request = sdbus::newMethodCall(bus, logind, managerPath, managerInterface, member);
      if (sd_bus_message_append(request.get(), signature, argument) < 0) return nullptr;
      sdbus::CallError error;
      return sdbus::call(bus, request.get(), lookupTimeoutMicroseconds, error);
    } catch (const std::system_error&) {
      return nullptr;
    }
  }

  static LogindSessionEvents& self(void* userdata) { return *static_cast<LogindSessionEvents*>(userdata); }

  static int onSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    int starting = 0;
    if (sd_bus_message_read(message, "b", &starting) >= 0 && starting) self(userdata).handler_(SessionEvent::willSleep);
    return 0;
  }

  static int onLock(sd_bus_message*, void* userdata, sd_bus_error*) {
    self(userdata).handler_(SessionEvent::locked);
    return 0;
  }

  // PropertiesChanged(interface, changed a{sv}, invalidated as): only a session that became
  // inactive, idle or locked matters.
  static int onProperties(sd_bus_message* message, void* userdata, sd_bus_error*) {
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 || std::string_view(interface) != sessionInterface) return 0;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
      const char* name = nullptr;
      int value = 0;
      const bool isBool = sd_bus_message_read(message, "s", &name) >= 0 &&
                          sd_bus_message_enter_container(message, 'v', "b") > 0 &&
                          sd_bus_message_read(message, "b", &value) >= 0 && sd_bus_message_exit_container(message) >= 0;
      if (!isBool) {
        // Another type: skip the variant and move on.
        sd_bus_message_skip(message, "v");
      } else {
        const std::string_view property(name);
        if (property == "Active" && !value) self(userdata).handler_(SessionEvent::switchedAway);
        if (property == "IdleHint" && value) self(userdata).handler_(SessionEvent::idle);
        if (property == "LockedHint" && value) self(userdata).handler_(SessionEvent::locked);
      }
      sd_bus_message_exit_container(message);
    }
    return 0;
  }

  std::string address_;
  Handler handler_;
  FileDescriptor stop_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<SessionEvents> makeLogindSessionEvents(std::string busAddress) {
  return std::make_shared<LogindSessionEvents>(std::move(busAddress));
}

}  // namespace hearthwall
