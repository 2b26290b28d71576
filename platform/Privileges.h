#pragma once
// Giving up root: the daemon's serving process runs as a system user of its own, keeping only the
// capability to bind privileged ports (port 53 again on a retry). The root part that stays behind
// prepares folders for that user. Called on the start-up thread, before any other thread exists.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// Gives the folder `path` (mode 0700) and everything below it to `user`, safely though the user
// may own the tree already and change it while it is walked: each folder is opened from the one
// above it without following a link, checked to be the entry that was looked at, and changed
// through its own descriptor; every other entry is opened as a path without following a link and
// changed through that descriptor only when it is a regular file with no other name (a hard link
// the user made to a file of root's stays root's). Links are neither followed nor re-owned; a
// folder on another file system is not entered. Returns the entries left as they were that the
// user may need (files with a second name, devices, pipes, sockets, mount points, folders nested
// deeper than 64, entries that changed under the walk), as paths with the reason. Throws
// SystemCallError.
std::vector<std::string> giveFolderTo(const std::filesystem::path& path, const SystemUser& user);

// The entries in the folder `path` and below (the folder itself included) that `uid` does not
// own, links left out, walked by descriptor without following a link; a folder that cannot be
// opened is not entered. At most `limit` are returned, and `count` is told how many were found
// in all. For telling the household what the serving user may not be able to use. Never throws:
// what cannot be read is passed over.
std::vector<std::string> entriesNotOwnedBy(const std::filesystem::path& path, uid_t uid, std::size_t limit,
                                           std::size_t& count);

// Gives the folder `path` (mode 0700) and everything below it to `user`, for a tree only root
// could change (an earlier name's state just copied by root). Walks by folder descriptors: each
// folder opened from the one above it without following a link, and changed through its own
// descriptor; every other entry changed by its name in its folder, never followed (a link is
// re-owned itself). The folder is closed to everyone but root while it is walked. Throws
// SystemCallError.
void giveTreeTo(const std::filesystem::path& path, const SystemUser& user);

}  // namespace hearthwall
