#pragma once
// Starting the app when the user logs in: an XDG autostart entry, a desktop file in
// $XDG_CONFIG_HOME/autostart/ that the desktop session launches at every login. Switching it on
// writes the entry (atomically, so a session never reads half of it); switching it off removes
// it. File work that may block: the app calls it on a worker. Calls share no state.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/UserDirectories.h"

namespace hearthwall {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  // Whether the app starts at login.
  virtual bool isEnabled() const = 0;
  // Writes or removes the entry; removing one that is not there is no error. Throws
  // std::system_error ("<operation> <path>: <reason>").
  virtual void setEnabled(bool enabled) = 0;
};

// $XDG_CONFIG_HOME/autostart, by the base-directory rules.
std::filesystem::path autostartFolder(const EnvironmentLookup& environment = processEnvironment);

// The desktop entry that starts `executable` (an absolute path) under the name `name`; the path is
// quoted and escaped as desktop entries require, whatever characters it holds.
std::string autostartEntryText(std::string_view name, std::string_view executable);

// The running program's own path (the kernel's /proc/self/exe). Throws SystemCallError.
std::string runningExecutablePath();

// The entry `fileName` ("hearthwall.desktop", the app's own desktop entry) in `folder`, starting
// `executable`.
std::shared_ptr<LaunchAtLogin> makeAutostartEntry(std::filesystem::path folder, std::string fileName, std::string name,
                                                  std::string executable);

}  // namespace hearthwall
