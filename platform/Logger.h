#pragma once
// The system log: a subsystem (the program's reverse-domain name) and a category per component.
// Under systemd lines go to the journal with the category as a field; elsewhere to stderr. Debug
// lines only when HEARTHWALL_DEBUG is set in the environment.
#include <memory>
#include <string>
#include <string_view>

namespace hearthwall {

enum class LogLevel { debug, info, notice, error, fault };

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void log(LogLevel level, std::string_view message) = 0;

  void debug(std::string_view message) { log(LogLevel::debug, message); }
  void info(std::string_view message) { log(LogLevel::info, message); }
  void notice(std::string_view message) { log(LogLevel::notice, message); }
  void error(std::string_view message) { log(LogLevel::error, message); }
  void fault(std::string_view message) { log(LogLevel::fault, message); }
};

// Journal when the process runs under systemd (JOURNAL_STREAM set), else stderr.
std::shared_ptr<Logger> makeSystemLogger(std::string subsystem, std::string category);

// Whether makeSystemLogger's loggers write to stderr (no journal), so a message meant for both
// the log and the terminal is written once.
bool systemLogIsStandardError();

// What one log entry says for `message`: one line. A tool's output or a peer's text may carry line
// breaks, which would split an entry on a terminal and let a text forge entries of its own; breaks
// become " | ", other control characters a space, and trailing breaks are dropped.
std::string logLine(std::string_view message);

// printf-style formatting for log lines whose texts are fixed with %d, %ld and %s placeholders.
std::string formatLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace hearthwall
