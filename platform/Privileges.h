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

// Gives the folder `path` itself to `user`, mode 0700, and the regular files directly in it (a
// state root restored or copied there must serve as saved), but nothing else: what a folder the
// user owned already holds may be anything the user put there. A link is never followed nor
// re-owned, a file with a second name (a hard link to a file of root's) is left as it is, and
// nothing below a folder inside is touched. The folder is opened without following a link at its
// last step, closed to everyone but root while its files are handed over, and changed through
// that descriptor; each file through a descriptor of its own. Throws SystemCallError.
void giveFolderTo(const std::filesystem::path& path, const SystemUser& user);

// Gives the folder `path` (mode 0700) and everything below it to `user`, for a tree only root
// could change (an earlier name's state just copied by root). Walks by folder descriptors: each
// folder opened from the one above it without following a link, and changed through its own
// descriptor; every other entry changed by its name in its folder, never followed (a link is
// re-owned itself). The folder is closed to everyone but root while it is walked. Throws
// SystemCallError.
void giveTreeTo(const std::filesystem::path& path, const SystemUser& user);

}  // namespace hearthwall
