#include "platform/Logger.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace hearthwall {

namespace {

int priorityOf(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::fault: return LOG_CRIT;
  }
  return LOG_INFO;
}

class JournalLogger final : public Logger {
 public:
  JournalLogger(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  void log(LogLevel level, std::string_view message) override {
    sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(), "PRIORITY=%d",
                    priorityOf(level), "HEARTHWALL_SUBSYSTEM=%s", subsystem_.c_str(), "HEARTHWALL_CATEGORY=%s",
                    category_.c_str(), nullptr);
  }

 private:
  std::string subsystem_;
  std::string category_;
};

class StderrLogger final : public Logger {
 public:
  explicit StderrLogger(std::string category) : category_(std::move(category)) {}

  void log(LogLevel level, std::string_view message) override {
    static std::mutex mutex;
    if (level == LogLevel::debug && std::getenv("HEARTHWALL_DEBUG") == nullptr) return;
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "[%s] %.*s\n", category_.c_str(), static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
  }

 private:
  std::string category_;
};

}  // namespace

std::shared_ptr<Logger> makeSystemLogger(std::string subsystem, std::string category) {
  if (std::getenv("JOURNAL_STREAM") != nullptr) {
    return std::make_shared<JournalLogger>(std::move(subsystem), std::move(category));
  }
  return std::make_shared<StderrLogger>(std::move(category));
}

std::string formatLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

}  // namespace hearthwall
