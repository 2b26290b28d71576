#pragma once
// Adoption of an earlier app name's state directory when the daemon's own does not exist yet.
// Runs once, as root, on the daemon's start-up thread before the filter service exists.
#include <filesystem>
#include <vector>

namespace hearthwall {

// When nothing exists at `stateDirectory`, copies the first of `legacyDirectories` that exists
// (in their order) to it and returns true. Symbolic links are copied as links, never followed, and
// anything that is neither a directory, a regular file nor a link is skipped. A failed copy is
// removed again (as far as that works), false is returned and later directories are not tried.
// The earlier directories are never changed. Never throws.
bool adoptLegacyState(const std::filesystem::path& stateDirectory,
                      const std::vector<std::filesystem::path>& legacyDirectories);

}  // namespace hearthwall
