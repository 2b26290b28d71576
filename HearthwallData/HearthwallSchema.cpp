#include "HearthwallData/HearthwallSchema.h"

#include <string>
#include <system_error>
#include <vector>

#include "HearthwallData/StoreError.h"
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

void removeQuietly(FileOperations& files, const std::string& path) {
  try {
    files.removeFile(path);
  } catch (...) {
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
  return makeContainer(false, directory, systemFileOperations());
}

std::unique_ptr<ModelContainer> makeContainer(bool inMemory, const std::filesystem::path& directory,
                                              FileOperations& files, ModelContainer::Options options) {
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
  migrateLegacyStore(directory, files);
  return ModelContainer::openFile(path, std::move(held), options);
}

bool migrateLegacyStore(const std::filesystem::path& directory, FileOperations& files) {
  const auto target = storeFile(directory, storeName);
  std::string source;
  try {
    if (files.exists(target)) return false;
    for (const auto name : legacyStoreNames) {
      if (files.exists(storeFile(directory, name))) {
        source = storeFile(directory, name);
        break;
      }
    }
  } catch (...) {
    return false;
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
    // The database's own name appears last: its presence is what marks the copy as done.
    for (auto it = copied.rbegin(); it != copied.rend(); ++it)
      files.renameFile(copying(*it), target + std::string(*it));
    return true;
  } catch (...) {
    for (const auto suffix : storeSuffixes) {
      removeQuietly(files, target + std::string(suffix));
      removeQuietly(files, copying(suffix));
    }
    return false;
  }
}

}  // namespace hearthwall::HearthwallSchema
