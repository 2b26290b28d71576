#include "HearthwallData/ModelContainer.h"

#include "HearthwallData/RecordRows.h"
#include "HearthwallData/RouterRemoval.h"
#include "HearthwallData/StoreError.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace hearthwall {
namespace {

// The record types in the order their tables are made.
const std::vector<const TableSchema*>& storeTables() {
  static const std::vector<const TableSchema*> tables{
      &RecordRows::table<Router>(),       &RecordRows::table<Device>(),   &RecordRows::table<Profile>(),
      &RecordRows::table<Rule>(),         &RecordRows::table<Schedule>(), &RecordRows::table<Blocklist>(),
      &RecordRows::table<RouterRemoval>()};
  return tables;
}

}  // namespace

ModelContainer::ModelContainer(std::optional<FileLock> held, std::unique_ptr<StoreDatabase> database)
    : held_(std::move(held)), database_(std::move(database)), context_(std::make_unique<ModelContext>(*database_)) {}

FileLock ModelContainer::hold(const std::string& path) {
  std::optional<FileLock> lock;
  try {
    lock = FileLock::tryHold(path + ".lock");
  } catch (const std::system_error& error) {
    if (error.code().value() == EROFS)
      throw storeReadOnlyFileSystemError(std::filesystem::path(path).parent_path().string());
    if (error.code().value() == EACCES) throw storeReadOnlyError(path + ".lock");
    throw storeOpenError(error.what());
  }
  if (!lock) throw storeInUseError(path);
  return std::move(*lock);
}

std::unique_ptr<ModelContainer> ModelContainer::openFile(const std::string& path, Options options) {
  return openFile(path, hold(path), options);
}

std::unique_ptr<ModelContainer> ModelContainer::openFile(const std::string& path, FileLock held, Options options) {
  auto database = StoreDatabase::openFile(path, options.busyTimeout, storeTables());
  return std::unique_ptr<ModelContainer>(new ModelContainer(std::move(held), std::move(database)));
}

std::unique_ptr<ModelContainer> ModelContainer::openInMemory() {
  return std::unique_ptr<ModelContainer>(new ModelContainer(std::nullopt, StoreDatabase::openInMemory(storeTables())));
}

}  // namespace hearthwall
