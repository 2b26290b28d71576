#pragma once
// Giving up root: the daemon's serving process runs as a system user of its own, keeping only the
// capability to bind privileged ports (port 53 again on a retry). The root part that stays behind
// prepares folders for that user. Called on the start-up thread, before any other thread exists.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace hearthwall {

struct SystemUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user called `name`; nothing when the system has none.
std::optional<SystemUser> lookUpUser(const std::string& name);

// Whether the process runs as root (effective uid 0).
bool runningAsRoot();

// Becomes `user` for good: no supplementary groups, the user's group, real, effective and saved
// ids all the user's, and of every capability only CAP_NET_BIND_SERVICE (permitted and effective,
// never inherited); no new privileges can be gained afterwards. Throws SystemCallError naming the
// step that failed; the process must not go on serving then.
void becomeUser(const SystemUser& user);

// Gives `path` and everything below it to `user` (links are re-owned themselves, never followed).
// Throws SystemCallError.
void giveTreeTo(const std::filesystem::path& path, const SystemUser& user);

}  // namespace hearthwall
