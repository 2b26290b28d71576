#pragma once
// Atomic file replacement: a temporary file in the same directory, created with the final mode,
// written, synced and renamed over the target, then the directory synced. Readers see the old
// file or the new one, never a mix; a crash leaves at most a stray temporary file.
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace hearthwall {

// Throws std::system_error on failure; the target is then unchanged.
void writeFileAtomically(const std::string& path, std::string_view contents, mode_t mode);

// Takes the bytes of a file, in order, one piece per call.
using FileContentsSink = std::function<void(std::string_view)>;

// The same for contents too large to assemble first: `produce` hands the bytes to the sink in
// pieces of any size (buffered here). An exception from `produce` is passed on after the
// temporary file is removed; the target is then unchanged.
void writeFileAtomically(const std::string& path, const std::function<void(const FileContentsSink&)>& produce,
                         mode_t mode);

// A file written and synced beside its target under a temporary name, which `commit` then
// renames over the target: for files that belong together, each made ready before any takes its
// place. Removed when it goes uncommitted. The constructors throw as writeFileAtomically does.
class StagedFile {
 public:
  StagedFile(const std::string& path, const std::function<void(const FileContentsSink&)>& produce, mode_t mode);
  StagedFile(const std::string& path, std::string_view contents, mode_t mode);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Replaces the target and syncs its folder. Throws std::system_error ("rename <temporary>");
  // the target is then unchanged and the temporary gone.
  void commit();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string temporary_;
  bool committed_ = false;
};

// Whether `name` is that of a temporary file writeFileAtomically makes: the target's name, then
// ".tmp-" and its number in decimal.
bool isAtomicTemporaryName(std::string_view name);

// Removes the temporaries a writer that died left in `directory` (regular files whose name is a
// temporary's; nothing else, and nothing below it), and returns their names. Call it only while
// nothing writes there. A directory that cannot be read gives nothing.
std::vector<std::string> removeLeftoverTemporaries(const std::string& directory);

// Creates the directory (and parents) if missing and sets its mode. Throws std::system_error.
void ensureDirectory(const std::string& path, mode_t mode);

}  // namespace hearthwall
