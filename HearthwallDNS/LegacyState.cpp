#include "HearthwallDNS/LegacyState.h"

#include <exception>
#include <system_error>

#include "platform/Files.h"

namespace hearthwall {

namespace fs = std::filesystem;

bool adoptLegacyState(const fs::path& stateDirectory, const std::vector<fs::path>& legacyDirectories,
                      const std::function<void(const std::string&)>& skipped,
                      const std::function<void(const std::string&, const std::string&)>& failed) {
  const auto fail = [&](const fs::path& legacy, const std::string& reason) {
    if (failed) failed(legacy.string(), reason);
    return false;
  };
  std::error_code error;
  // A dangling link counts as something that exists.
  if (fs::exists(fs::symlink_status(stateDirectory, error))) return false;
  if (error && error != std::errc::no_such_file_or_directory) return false;
  for (const auto& legacy : legacyDirectories) {
    const auto status = fs::symlink_status(legacy, error);
    if (!fs::exists(status)) continue;
    // The earlier directory itself must be a real directory: a link there could lead anywhere.
    if (!fs::is_directory(status)) return fail(legacy, "not a folder");
    bool created = false;
    try {
      if (!stateDirectory.parent_path().empty()) fs::create_directories(stateDirectory.parent_path());
      createDirectory(stateDirectory, 0700);
      created = true;
      copyDirectoryContents(legacy, stateDirectory, skipped);
      return true;
    } catch (...) {
      // Only what this call created is removed; remove_all does not follow links.
      if (created) fs::remove_all(stateDirectory, error);
      try {
        throw;
      } catch (const std::exception& thrown) {
        return fail(legacy, thrown.what());
      } catch (...) {
        return fail(legacy, "an unknown error");
      }
    }
  }
  return false;
}

}  // namespace hearthwall
