#pragma once
// The pieces every walk of a folder tree that must not be led astray shares: folders opened by
// descriptor from the one that holds them, never through a link at their last step, and the names
// a folder holds, read through its descriptor. A folder swapped for a link under the walk is then
// refused, not followed. Throw SystemCallError naming the step and the path shown.
#include <filesystem>
#include <string>
#include <vector>

#include "base/FileDescriptor.h"

namespace hearthwall {

// The folder `name` in the folder open as `holder`, never through a link.
FileDescriptor openFolderAt(int holder, const char* name, const std::string& shown);

// The folder at `path` itself (the folders above it are root's and may be reached any way).
FileDescriptor openFolder(const std::filesystem::path& path);

// The names in the folder open as `folder`, without "." and "..". `folder` stays usable.
std::vector<std::string> namesIn(int folder, const std::string& shown);

}  // namespace hearthwall
