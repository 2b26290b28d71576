#include "HearthwallData/HearthwallSchema.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "HearthwallData/StoreError.h"
#include "base/SystemCallError.h"
#include "core/Constants.h"
#include "platform/AtomicFile.h"

namespace hearthwall::HearthwallSchema {
namespace {

// The database itself, its write-ahead log and its shared-memory index.
constexpr std::array<std::string_view, 3> storeSuffixes{"", "-wal", "-shm"};
// Appended while a copy is not yet in place.
constexpr std::string_view copyingSuffix = ".copying";

std::string storeFile(const std::filesystem::path& directory, std::string_view name) {
  return (directory / (std::string(name) + ".store")).string();
}

// The household's words for a copy that failed, by what the file system said.
StoreError copyError(const std::filesystem::path& directory, std::string_view earlier, const std::exception& error) {
  const auto* call = dynamic_cast<const SystemCallError*>(&error);
  if (!call) return storeCopyError(directory.string(), earlier, error.what());
  if (call->code() == ENOSPC || call->code() == EDQUOT) return storeCopyDiskFullError(directory.string(), earlier);
  if (call->code() == EROFS) return storeReadOnlyFileSystemError(directory.string());
  return storeCopyError(directory.string(), earlier, std::strerror(call->code()));
}

// What a failed copy put in place goes; what cannot go stays for the next start, which removes it
// before it copies again.
void removeAfterFailedCopy(FileOperations& files, const std::string& path, Logger& log) {
  try {
    files.removeFile(path);
  } catch (const std::exception& error) {
    log.error(formatLog("Couldn't remove %s after a failed copy: %s", path.c_str(), error.what()));
  }
}

}  // namespace

std::filesystem::path storeDirectory(const EnvironmentLookup& environment) {
  return userDataHome(environment) / storeName;
}

std::unique_ptr<ModelContainer> makeContainer(bool inMemory) {
  if (inMemory) return ModelContainer::openInMemory();
  std::filesystem::path directory;
  try {
    directory = storeDirectory();
  } catch (const std::exception& error) {
    throw storeOpenError(error.what());
  }
  const auto log = makeSystemLogger(std::string(HearthwallConstants::appBundleIdentifier), "store");
  return makeContainer(false, directory, systemFileOperations(), *log);
}

std::unique_ptr<ModelContainer> makeContainer(bool inMemory, const std::filesystem::path& directory,
                                              FileOperations& files, Logger& log, ModelContainer::Options options) {
  if (inMemory) return ModelContainer::openInMemory();
  try {
    ensureDirectory(directory.string(), 0700);
  } catch (const std::system_error& error) {
    // On a read-only file system the folder's create or chmod is the first step to fail: the
    // household gets the sentence for that case, not the system call's words.
    if (error.code() == std::errc::read_only_file_system) throw storeReadOnlyFileSystemError(directory.string());
    throw storeOpenError(error.what());
  }
  // Held before the copy, so a second start at the same moment neither copies over this one's
  // copy nor opens the store beside it.
  const auto path = storeFile(directory, storeName);
  FileLock held = ModelContainer::hold(path);
  migrateLegacyStore(directory, files, log);
  return ModelContainer::openFile(path, std::move(held), options);
}

bool migrateLegacyStore(const std::filesystem::path& directory, FileOperations& files, Logger& log) {
  const auto target = storeFile(directory, storeName);
  std::string source;
  std::string_view earlier;
  try {
    if (files.exists(target)) return false;
    for (const auto name : legacyStoreNames) {
      if (files.exists(storeFile(directory, name))) {
        source = storeFile(directory, name);
        earlier = name;
        break;
      }
    }
  } catch (const std::exception& error) {
    // Whether an earlier household waits here is unknown, and an empty store opened now would
    // bury it for good: the copy never runs once the current store exists.
    log.error(formatLog("Couldn't look for an earlier store in %s: %s", directory.c_str(), error.what()));
    throw storeLookupError(directory.string(), error.what());
  }
  if (source.empty()) return false;

  const auto copying = [&](std::string_view suffix) {
    return target + std::string(suffix) + std::string(copyingSuffix);
  };
  try {
    for (const auto suffix : storeSuffixes) {
      files.removeFile(target + std::string(suffix));
      files.removeFile(copying(suffix));
    }
    std::vector<std::string_view> copied;
    for (const auto suffix : storeSuffixes) {
      if (!files.exists(source + std::string(suffix))) continue;
      files.copyFile(source + std::string(suffix), copying(suffix));
      copied.push_back(suffix);
    }
    // The database's own name appears last: its presence is what marks the copy as done, so a
    // copy cut short (a full disk, a crash) is never taken for a finished one.
    for (auto it = copied.rbegin(); it != copied.rend(); ++it)
      files.renameFile(copying(*it), target + std::string(*it));
  } catch (const std::exception& error) {
    log.error(
        formatLog("Couldn't copy the earlier store %s into %s: %s", source.c_str(), directory.c_str(), error.what()));
    for (const auto suffix : storeSuffixes) {
      removeAfterFailedCopy(files, target + std::string(suffix), log);
      removeAfterFailedCopy(files, copying(suffix), log);
    }
    // Nothing opens in its place: an empty store now would stand for good beside the household
    // the earlier store still holds. The next start copies again.
    throw copyError(directory, std::string(earlier) + ".store", error);
  }
  log.info(formatLog("Copied the earlier store %s into %s", source.c_str(), directory.c_str()));
  return true;
}

}  // namespace hearthwall::HearthwallSchema
