/*
 * Opens folders and lists their names through descriptors, so that a walk stays on the folder it
 * opened even when a path changes meanwhile. openFolder splits a path into holder and last name
 * and hands the last step to openFolderAt, which refuses a link there.
 */
#include "platform/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "base/SystemCallError.h"

namespace hearthwall {

FileDescriptor openFolderAt(int holder, const char* name, const std::string& shown) {
  FileDescriptor folder(::openat(holder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) throw SystemCallError("open " + shown, errno);
  return folder;
}

FileDescriptor openFolder(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  // A trailing slash leaves an empty last name: "/a/b/" becomes "/a/b" here, while "/" still has
  // none and is refused with EINVAL.
  if (!normal.has_filename()) normal = normal.parent_path();
  if (!normal.has_filename()) throw SystemCallError("open " + path.string(), EINVAL);
  const std::filesystem::path holderPath = normal.has_parent_path() ? normal.parent_path() : ".";
  const FileDescriptor holder(::open(holderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!holder) throw SystemCallError("open " + holderPath.string(), errno);
  return openFolderAt(holder.get(), normal.filename().c_str(), path.string());
}

std::vector<std::string> namesIn(int folder, const std::string& shown) {
  // A stream of its own on a duplicate: `folder` stays the walk's, for openat and fchownat.
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw SystemCallError("dup " + shown, errno);
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(copy), ::closedir);
  if (!stream) {
    // Saved first because close may change errno; after a failed fdopendir the duplicate is still
    // ours to close.
    const int code = errno;
    ::close(copy);
    throw SystemCallError("opendir " + shown, code);
  }
  std::vector<std::string> names;
  // readdir gives null both at the end and on an error, and only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) throw SystemCallError("readdir " + shown, errno);
  return names;
}

}  // namespace hearthwall
