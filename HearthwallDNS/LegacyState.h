#pragma once
// Adoption of an earlier app name's state directory when the daemon's own does not exist yet.
// Runs once, as root, on the daemon's start-up thread before the filter service exists.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hearthwall {

// When nothing exists at `stateDirectory`, copies the first of `legacyDirectories` that exists
// (in their order) to it and returns true. Only folders and regular files are copied, walked by
// descriptor and never through a link (the earlier folder may belong to the serving user, who
// could swap a folder for a link while root copies); anything else is left out and its path told
// to `skipped`. A failed copy is removed again (as far as that works), false is returned and
// later directories are not tried; what failed is told to `failed` (the earlier directory and the
// reason), since the own directory made afterwards means no later start tries again. An earlier
// directory that is a link is not adopted, and told to `failed` too. The earlier directories are
// never changed. Never throws.
bool adoptLegacyState(const std::filesystem::path& stateDirectory,
                      const std::vector<std::filesystem::path>& legacyDirectories,
                      const std::function<void(const std::string& path)>& skipped = {},
                      const std::function<void(const std::string& path, const std::string& reason)>& failed = {});

}  // namespace hearthwall
