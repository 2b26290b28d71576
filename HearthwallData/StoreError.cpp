#include "HearthwallData/StoreError.h"

namespace hearthwall {

StoreError storeOpenError(std::string_view detail) {
  return StoreError(StoreErrorKind::open, "Couldn't open the household store: " + std::string(detail));
}

StoreError storeSaveError(std::string_view detail) {
  return StoreError(StoreErrorKind::save, "Couldn't save the household store: " + std::string(detail));
}

StoreError storeDamagedError(std::string_view detail) {
  return StoreError(StoreErrorKind::damaged, "The household store holds a damaged record: " + std::string(detail));
}

StoreError duplicateIdentifierError(const UUID& id) {
  return StoreError(StoreErrorKind::duplicateIdentifier,
                    "A record with the identifier " + id.description() + " is already in the store.");
}

StoreError storeInUseError(std::string_view path) {
  return StoreError(StoreErrorKind::inUse, "Another Hearthwall is using the household store (" + std::string(path) +
                                               "). Quit it, then open Hearthwall again.");
}

StoreError storeDiskFullError(std::string_view folder) {
  return StoreError(StoreErrorKind::open, "The disk holding " + std::string(folder) +
                                              " is full: free some space, then open Hearthwall again");
}

StoreError storeSaveDiskFullError(std::string_view folder) {
  return StoreError(StoreErrorKind::save, "Couldn't save the household store: the disk holding " + std::string(folder) +
                                              " is full. Free some space, then try again.");
}

StoreError storeReadOnlyError(std::string_view path) {
  return StoreError(StoreErrorKind::open, "The household store file " + std::string(path) +
                                              " is read-only. Make it writable again (chmod u+w " + std::string(path) +
                                              "), then open Hearthwall again.");
}

StoreError storeReadOnlyFileSystemError(std::string_view folder) {
  return StoreError(StoreErrorKind::open, "The household store's folder " + std::string(folder) +
                                              " is on a read-only file system. Make it writable again, then open "
                                              "Hearthwall again.");
}

}  // namespace hearthwall
