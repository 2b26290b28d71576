#include "platform/Privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "base/FileDescriptor.h"
#include "base/SystemCallError.h"
#include "platform/FolderWalk.h"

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

namespace {

// Gives everything inside `folder` to the user: a folder through the descriptor it was walked by,
// anything else by its name in the folder that holds it, never following it. An entry that
// changed under the walk is handled as what it is now; one that vanished is skipped.
void giveContents(int folder, const std::string& shown, const SystemUser& user) {
  for (const auto& name : namesIn(folder, shown)) {
    const std::string entryShown = shown + "/" + name;
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      throw SystemCallError("stat " + entryShown, errno);
    }
    if (S_ISDIR(info.st_mode)) {
      FileDescriptor inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (inner) {
        giveContents(inner.get(), entryShown, user);
        if (::fchown(inner.get(), user.uid, user.gid) != 0) throw SystemCallError("chown " + entryShown, errno);
        continue;
      }
      // Replaced by a link or a file since: re-owned below as that, by name.
      if (errno == ENOENT) continue;
      if (errno != ELOOP && errno != ENOTDIR) throw SystemCallError("open " + entryShown, errno);
    }
    if (::fchownat(folder, name.c_str(), user.uid, user.gid, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) {
      throw SystemCallError("chown " + entryShown, errno);
    }
  }
}

// Folders nested deeper than this are left as they are: no state folder holds such a tree.
constexpr int maxGivenDepth = 64;

// Gives what `folder` holds to the user, entry by entry through descriptors of their own (see
// giveFolderTo); what is left as it was and may be needed goes into `leftOut`.
void giveHeldEntries(int folder, dev_t device, const std::string& shown, const SystemUser& user, int depth,
                     std::vector<std::string>& leftOut) {
  for (const auto& name : namesIn(folder, shown)) {
    const std::string entryShown = shown + "/" + name;
    FileDescriptor entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry) {
      if (errno == ENOENT) continue;
      throw SystemCallError("open " + entryShown, errno);
    }
    struct stat info {};
    if (::fstat(entry.get(), &info) != 0) throw SystemCallError("stat " + entryShown, errno);
    // A link needs no owner of its own to be read, and what it points to is never touched.
    if (S_ISLNK(info.st_mode)) continue;
    if (S_ISDIR(info.st_mode)) {
      if (info.st_dev != device) {
        leftOut.push_back(entryShown + " (another file system)");
        continue;
      }
      if (depth >= maxGivenDepth) {
        leftOut.push_back(entryShown + " (nested too deep)");
        continue;
      }
      FileDescriptor inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat opened {};
      // Swapped for something else since it was looked at: left for the next start.
      if (!inner || ::fstat(inner.get(), &opened) != 0 || opened.st_ino != info.st_ino ||
          opened.st_dev != info.st_dev) {
        if (!inner && errno != ENOENT && errno != ELOOP && errno != ENOTDIR) {
          throw SystemCallError("open " + entryShown, errno);
        }
        leftOut.push_back(entryShown + " (changed while it was handed over)");
        continue;
      }
      giveHeldEntries(inner.get(), device, entryShown, user, depth + 1, leftOut);
      if (::fchown(inner.get(), user.uid, user.gid) != 0) throw SystemCallError("chown " + entryShown, errno);
      continue;
    }
    if (!S_ISREG(info.st_mode)) {
      leftOut.push_back(entryShown + " (not a file or folder)");
      continue;
    }
    if (info.st_nlink != 1) {
      leftOut.push_back(entryShown + " (a file with another name)");
      continue;
    }
    if (::fchownat(entry.get(), "", user.uid, user.gid, AT_EMPTY_PATH) != 0) {
      throw SystemCallError("chown " + entryShown, errno);
    }
  }
}

void collectNotOwned(int folder, const std::string& shown, uid_t uid, std::size_t limit, int depth,
                     std::vector<std::string>& found, std::size_t& count) {
  std::vector<std::string> names;
  try {
    names = namesIn(folder, shown);
  } catch (const SystemCallError&) {
    return;
  }
  for (const auto& name : names) {
    const std::string entryShown = shown + "/" + name;
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode)) continue;
    if (info.st_uid != uid) {
      ++count;
      if (found.size() < limit) found.push_back(entryShown);
    }
    if (S_ISDIR(info.st_mode) && depth < maxGivenDepth) {
      FileDescriptor inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (inner) collectNotOwned(inner.get(), entryShown, uid, limit, depth + 1, found, count);
    }
  }
}

}  // namespace

std::vector<std::string> giveFolderTo(const std::filesystem::path& path, const SystemUser& user) {
  const FileDescriptor folder = openFolder(path);
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) throw SystemCallError("stat " + path.string(), errno);
  if (::fchmod(folder.get(), 0700) != 0) throw SystemCallError("chmod " + path.string(), errno);
  std::vector<std::string> leftOut;
  giveHeldEntries(folder.get(), info.st_dev, path.string(), user, 0, leftOut);
  if (::fchown(folder.get(), user.uid, user.gid) != 0) throw SystemCallError("chown " + path.string(), errno);
  return leftOut;
}

std::vector<std::string> entriesNotOwnedBy(const std::filesystem::path& path, uid_t uid, std::size_t limit,
                                           std::size_t& count) {
  count = 0;
  std::vector<std::string> found;
  FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return found;
  struct stat info {};
  if (::fstat(folder.get(), &info) == 0 && info.st_uid != uid) {
    ++count;
    if (limit > 0) found.push_back(path.string());
  }
  collectNotOwned(folder.get(), path.string(), uid, limit, 0, found, count);
  return found;
}

void giveTreeTo(const std::filesystem::path& path, const SystemUser& user) {
  const FileDescriptor folder = openFolder(path);
  // Closed to everyone but root first, and handed over last: nobody else can reach into the tree
  // while it is walked, to swap a folder or plant a hard link.
  if (::fchmod(folder.get(), 0700) != 0) throw SystemCallError("chmod " + path.string(), errno);
  giveContents(folder.get(), path.string(), user);
  if (::fchown(folder.get(), user.uid, user.gid) != 0) throw SystemCallError("chown " + path.string(), errno);
}

}  // namespace hearthwall
