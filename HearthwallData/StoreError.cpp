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

StoreError storeCopyDiskFullError(std::string_view folder, std::string_view earlier) {
  return StoreError(StoreErrorKind::open, "The disk holding " + std::string(folder) +
                                              " is full, so the household an earlier version of Hearthwall kept in " +
                                              std::string(earlier) +
                                              " couldn't be copied. It is still there: free some space, then open "
                                              "Hearthwall again.");
}

StoreError storeCopyError(std::string_view folder, std::string_view earlier, std::string_view reason) {
  return StoreError(StoreErrorKind::open, "Couldn't copy the household an earlier version of Hearthwall kept in " +
                                              std::string(earlier) + " into " + std::string(folder) + " (" +
                                              std::string(reason) +
                                              "). It is still there: open Hearthwall again to try once more.");
}

StoreError storeLookupError(std::string_view folder, std::string_view reason) {
  return StoreError(StoreErrorKind::open, "Couldn't look in " + std::string(folder) +
                                              " for the household of an earlier version of Hearthwall (" +
                                              std::string(reason) + "). Open Hearthwall again to try once more.");
}

}  // namespace hearthwall
