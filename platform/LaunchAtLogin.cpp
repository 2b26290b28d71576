#include "platform/LaunchAtLogin.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/SystemCallError.h"
#include "platform/AtomicFile.h"

namespace hearthwall {

namespace {

// A desktop entry's string value: backslash and the control characters as escapes.
std::string escapedValue(std::string_view text) {
  std::string value;
  for (const char c : text) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

// One argument of an Exec line: always quoted, the four characters a quoted argument reserves
// escaped, and "%" doubled so no field code is read into it.
std::string quotedArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

class AutostartEntry final : public LaunchAtLogin {
 public:
  AutostartEntry(std::filesystem::path folder, std::string fileName, std::string name, std::string executable)
      : folder_(std::move(folder)),
        path_(folder_ / fileName),
        name_(std::move(name)),
        executable_(std::move(executable)) {}

  bool isEnabled() const override {
    std::error_code error;
    return std::filesystem::is_regular_file(path_, error);
  }

  void setEnabled(bool enabled) override {
    if (!enabled) {
      if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        throw std::system_error(errno, std::generic_category(), "remove " + path_.string());
      }
      return;
    }
    std::error_code error;
    // The folder is the user's own; an existing one keeps the mode the user gave it.
    std::filesystem::create_directories(folder_, error);
    if (error) throw std::system_error(error, "create " + folder_.string());
    writeFileAtomically(path_.string(), autostartEntryText(name_, executable_), 0644);
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::string name_;
  std::string executable_;
};

}  // namespace

std::filesystem::path autostartFolder(const EnvironmentLookup& environment) {
  return userConfigHome(environment) / "autostart";
}

std::string autostartEntryText(std::string_view name, std::string_view executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         escapedValue(name) +
         "\n"
         "Exec=" +
         escapedValue(quotedArgument(executable)) +
         "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string runningExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length < 0) throw SystemCallError("readlink", errno);
  if (static_cast<std::size_t>(length) == path.size()) throw SystemCallError("readlink", ENAMETOOLONG);
  path.resize(static_cast<std::size_t>(length));
  return path;
}

std::shared_ptr<LaunchAtLogin> makeAutostartEntry(std::filesystem::path folder, std::string fileName, std::string name,
                                                  std::string executable) {
  return std::make_shared<AutostartEntry>(std::move(folder), std::move(fileName), std::move(name),
                                          std::move(executable));
}

}  // namespace hearthwall
