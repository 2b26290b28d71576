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
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (error != 0) throw SystemCallError("getpwuid_r", error);
  if (!found || !found->pw_dir || found->pw_dir[0] != '/') throw SystemCallError("getpwuid_r", ENOENT);
  return found->pw_dir;
}

}  // namespace

std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::filesystem::path userDataHome(const EnvironmentLookup& environment) {
  if (auto dataHome = environment("XDG_DATA_HOME"); isAbsolute(dataHome)) return *dataHome;
  auto home = environment("HOME");
  const std::filesystem::path base = isAbsolute(home) ? *home : passwordDatabaseHome();
  return base / ".local" / "share";
}

}  // namespace hearthwall
