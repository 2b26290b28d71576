#include "platform/Logger.h"

#include <syslog.h>
// Without this the journal macro adds CODE_FILE/CODE_LINE/CODE_FUNC to every entry: the build
// machine's source paths, and always this file's, which tells a reader nothing.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace hearthwall {

namespace {}  // namespace

std::string logLine(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  std::string line;
  line.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r') {
      line += " | ";
    } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
      line += ' ';
    } else {
      line += c;
    }
  }
  return line;
}

namespace {

// Debug lines (one per app request, say) are written only when HEARTHWALL_DEBUG is set: journald
// keeps debug entries by default, and a settings screen polling every 5 s would fill it.
bool debugWanted() { return std::getenv("HEARTHWALL_DEBUG") != nullptr; }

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
    if (level == LogLevel::debug && !debugWanted()) return;
    const std::string line = logLine(message);
    sd_journal_send("MESSAGE=%s", line.c_str(), "PRIORITY=%d", priorityOf(level), "HEARTHWALL_SUBSYSTEM=%s",
                    subsystem_.c_str(), "HEARTHWALL_CATEGORY=%s", category_.c_str(), nullptr);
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
    if (level == LogLevel::debug && !debugWanted()) return;
    const std::string line = logLine(message);
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "[%s] %s\n", category_.c_str(), line.c_str());
    std::fflush(stderr);
  }

 private:
  std::string category_;
};

}  // namespace

bool systemLogIsStandardError() { return std::getenv("JOURNAL_STREAM") == nullptr; }

std::shared_ptr<Logger> makeSystemLogger(std::string subsystem, std::string category) {
  if (!systemLogIsStandardError()) {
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
