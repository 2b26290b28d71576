#pragma once
// The few file operations the app's store needs around its SQLite files (the one-time copy of an
// earlier name's store): whether a path is taken, copying one file to a new name, removing and
// renaming. An interface so tests can make any single step fail; the real one works on the disk.
// Used on the app's start-up thread before the store opens.
#include <string>

namespace hearthwall {

class FileOperations {
 public:
  virtual ~FileOperations() = default;

  // Whether anything is at the path (a dangling link counts). Throws SystemCallError when that
  // can't be told (a folder on the way can't be searched, a loop of links).
  virtual bool exists(const std::string& path) = 0;
  // Copies the regular file at `from` to a new file at `to` (mode 0600, contents synced to disk).
  // Refuses when anything is already at `to`, and never follows a link there. A failed copy
  // leaves nothing at `to`. Throws SystemCallError.
  virtual void copyFile(const std::string& from, const std::string& to) = 0;
  // Removes the file; nothing at the path is no error. Throws SystemCallError.
  virtual void removeFile(const std::string& path) = 0;
  // Moves the file to its new name (replacing what is there), then syncs the folder so the new
  // name survives a crash. Throws SystemCallError.
  virtual void renameFile(const std::string& from, const std::string& to) = 0;
};

// The operations on the real file system.
FileOperations& systemFileOperations();

}  // namespace hearthwall
