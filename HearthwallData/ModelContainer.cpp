#include "HearthwallData/ModelContainer.h"

#include "HearthwallData/RecordRows.h"

namespace hearthwall {
namespace {

// The record types in the order their tables are made.
const std::vector<const TableSchema*>& storeTables() {
  static const std::vector<const TableSchema*> tables{
      &RecordRows::table<Router>(), &RecordRows::table<Device>(),   &RecordRows::table<Profile>(),
      &RecordRows::table<Rule>(),   &RecordRows::table<Schedule>(), &RecordRows::table<Blocklist>()};
  return tables;
}

}  // namespace

ModelContainer::ModelContainer(std::unique_ptr<StoreDatabase> database)
    : database_(std::move(database)), context_(std::make_unique<ModelContext>(*database_)) {}

std::unique_ptr<ModelContainer> ModelContainer::openFile(const std::string& path, Options options) {
  return std::unique_ptr<ModelContainer>(
      new ModelContainer(StoreDatabase::openFile(path, options.busyTimeout, storeTables())));
}

std::unique_ptr<ModelContainer> ModelContainer::openInMemory() {
  return std::unique_ptr<ModelContainer>(new ModelContainer(StoreDatabase::openInMemory(storeTables())));
}

}  // namespace hearthwall
