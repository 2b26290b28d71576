#include "platform/Privileges.h"

#include <grp.h>
#include <pwd.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/SystemCallError.h"

namespace hearthwall {

std::optional<SystemUser> lookUpUser(const std::string& name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return SystemUser{name, found->pw_uid, found->pw_gid};
}

bool runningAsRoot() { return ::geteuid() == 0; }

void becomeUser(const SystemUser& user) {
  // Capabilities survive the change of user only when asked to, and only those kept below.
  if (::prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) != 0) throw SystemCallError("prctl(PR_SET_KEEPCAPS)", errno);
  if (::setgroups(0, nullptr) != 0) throw SystemCallError("setgroups", errno);
  if (::setresgid(user.gid, user.gid, user.gid) != 0) throw SystemCallError("setresgid", errno);
  if (::setresuid(user.uid, user.uid, user.uid) != 0) throw SystemCallError("setresuid", errno);

  std::unique_ptr<std::remove_pointer_t<cap_t>, int (*)(void*)> caps(cap_init(), cap_free);
  if (!caps) throw SystemCallError("cap_init", errno);
  const cap_value_t kept[] = {CAP_NET_BIND_SERVICE};
  if (cap_set_flag(caps.get(), CAP_PERMITTED, 1, kept, CAP_SET) != 0 ||
      cap_set_flag(caps.get(), CAP_EFFECTIVE, 1, kept, CAP_SET) != 0) {
    throw SystemCallError("cap_set_flag", errno);
  }
  if (cap_set_proc(caps.get()) != 0) throw SystemCallError("cap_set_proc", errno);
  if (::prctl(PR_SET_KEEPCAPS, 0L, 0L, 0L, 0L) != 0) throw SystemCallError("prctl(PR_SET_KEEPCAPS)", errno);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1L, 0L, 0L, 0L) != 0) throw SystemCallError("prctl(PR_SET_NO_NEW_PRIVS)", errno);
  // Root could not be regained even if a later step were to try.
  if (::setuid(0) == 0) throw SystemCallError("setuid", EPERM);
}

void giveTreeTo(const std::filesystem::path& path, const SystemUser& user) {
  if (::lchown(path.c_str(), user.uid, user.gid) != 0) throw SystemCallError("chown " + path.string(), errno);
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_directory(status)) return;
  for (const auto& entry : std::filesystem::directory_iterator(path)) giveTreeTo(entry.path(), user);
}

}  // namespace hearthwall
