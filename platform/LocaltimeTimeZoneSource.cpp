#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/FileDescriptor.h"
#include "platform/Calendar.h"
#include "platform/TimeZoneSource.h"

namespace hearthwall {

namespace {

// The files that name the system's zone: the zoneinfo link and Debian's plain-text name.
bool namesTheZone(std::string_view file) { return file == "localtime" || file == "timezone"; }

class LocaltimeTimeZoneSource final : public TimeZoneSource {
 public:
  explicit LocaltimeTimeZoneSource(std::string directory)
      : directory_(std::move(directory)), identifier_(makeCurrentCalendar()->timeZoneIdentifier()) {}

  ~LocaltimeTimeZoneSource() override {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    // Kept, not cast away: a fortified build warns of a dropped result. An eventfd write fails only
    // when its counter would overflow, which one wake-up cannot make it do.
    [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }

  std::string identifier() const override {
    std::lock_guard lock(mutex_);
    return identifier_;
  }

  void listen(Handler handler) override {
    if (thread_.joinable()) return;
    FileDescriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!watch) return;
    // Replacing the link is a rename onto it (IN_MOVED_TO) or a new file (IN_CREATE); editing
    // the plain-text name ends in IN_CLOSE_WRITE.
    if (::inotify_add_watch(watch.get(), directory_.c_str(),
                            IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_ONLYDIR) < 0) {
      return;
    }
    stop_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_) return;
    handler_ = std::move(handler);
    watch_ = std::move(watch);
    thread_ = std::thread([this] { run(); });
  }

 private:
  void run() {
    // Large enough for a burst of events, aligned as inotify's records need.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      pollfd fds[2] = {{watch_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      bool touched = false;
      for (;;) {
        const ssize_t length = ::read(watch_.get(), buffer, sizeof buffer);
        if (length <= 0) break;
        for (ssize_t offset = 0; offset < length;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
          if (event->len > 0 && namesTheZone(event->name)) touched = true;
          // The watch overflowed: something may have changed unseen.
          if ((event->mask & IN_Q_OVERFLOW) != 0) touched = true;
          offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      if (touched) reread();
    }
  }

  void reread() {
    const std::string now = refreshCurrentTimeZone();
    {
      std::lock_guard lock(mutex_);
      if (now == identifier_) return;
      identifier_ = now;
    }
    handler_(now);
  }

  const std::string directory_;
  mutable std::mutex mutex_;
  std::string identifier_;
  Handler handler_;
  FileDescriptor watch_;
  FileDescriptor stop_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<TimeZoneSource> makeLocaltimeTimeZoneSource(std::string configurationDirectory) {
  return std::make_shared<LocaltimeTimeZoneSource>(std::move(configurationDirectory));
}

}  // namespace hearthwall
