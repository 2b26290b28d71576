#pragma once
// Where the signed-in user's own files live, by the XDG base-directory rules: the data home under
// which the app keeps its household store, and the configuration home under which it keeps its
// settings, and the session's runtime folder. Reads the environment (and the password database when
// HOME is unset); call it on the app's start-up thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace hearthwall {

// Looks one environment variable up; nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
std::optional<std::string> processEnvironment(const char* name);

// $XDG_DATA_HOME when it holds an absolute path (a relative or empty one is ignored, as the rules
// say), else $HOME/.local/share, with the home folder taken from the password database when HOME
// is unset or not absolute. Throws SystemCallError when no home folder can be found at all.
std::filesystem::path userDataHome(const EnvironmentLookup& environment = processEnvironment);

// $XDG_CONFIG_HOME when it holds an absolute path, else $HOME/.config, by the same rules.
std::filesystem::path userConfigHome(const EnvironmentLookup& environment = processEnvironment);

// $XDG_RUNTIME_DIR when it holds an absolute path: the session's private folder for sockets and
// locks. Nothing otherwise: the rules name no fallback that is as private.
std::optional<std::filesystem::path> userRuntimeDirectory(const EnvironmentLookup& environment = processEnvironment);

}  // namespace hearthwall
