/*
 * Resolves each folder by putting an environment value through isAbsolute and moving on when it
 * fails. The data and configuration homes share xdgHome, which then looks for a home folder; the
 * runtime folder ends at nothing instead.
 */
#include "platform/UserDirectories.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/SystemCallError.h"

namespace hearthwall {
namespace {

bool isAbsolute(const std::optional<std::string>& path) { return path && !path->empty() && path->front() == '/'; }

std::string passwordDatabaseHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report, so the sign is checked before the cast to
  // unsigned.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (error != 0) throw SystemCallError("getpwuid_r", error);
  // An unknown user is no error to getpwuid_r: it returns 0 and leaves found null, so ENOENT is
  // supplied here.
  if (!found || !found->pw_dir || found->pw_dir[0] != '/') throw SystemCallError("getpwuid_r", ENOENT);
  // pw_dir points into buffer, so the text is copied into the returned string before buffer goes.
  return found->pw_dir;
}

// The folder an XDG variable names when it is absolute, else the fallback under the home folder.
std::filesystem::path xdgHome(const EnvironmentLookup& environment, const char* variable,
                              const std::filesystem::path& underHome) {
  if (auto chosen = environment(variable); isAbsolute(chosen)) return *chosen;
  auto home = environment("HOME");
  // The password database is read only when HOME fails the check.
  const std::filesystem::path base = isAbsolute(home) ? *home : passwordDatabaseHome();
  return base / underHome;
}

}  // namespace

std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::filesystem::path userDataHome(const EnvironmentLookup& environment) {
  return xdgHome(environment, "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::filesystem::path userConfigHome(const EnvironmentLookup& environment) {
  return xdgHome(environment, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> userRuntimeDirectory(const EnvironmentLookup& environment) {
  if (auto chosen = environment("XDG_RUNTIME_DIR"); isAbsolute(chosen)) return std::filesystem::path(*chosen);
  return std::nullopt;
}

}  // namespace hearthwall
