#pragma once
// Why the household store failed: it could not be opened, another process holds it, a save did
// not go through, a stored row cannot be read back, or a second record with a taken identifier
// was inserted. Each case
// carries the underlying detail in its message, which the app shows as it stands.
#include <string>
#include <string_view>

#include "base/Error.h"
#include "base/UUID.h"

namespace hearthwall {

enum class StoreErrorKind { open, save, damaged, duplicateIdentifier, inUse };
using StoreError = TypedError<StoreErrorKind>;

// "Couldn't open the household store: <detail>"
StoreError storeOpenError(std::string_view detail);
// "Couldn't save the household store: <detail>"
StoreError storeSaveError(std::string_view detail);
// "The household store holds a damaged record: <detail>"
StoreError storeDamagedError(std::string_view detail);
// "A record with the identifier <UUID> is already in the store."
StoreError duplicateIdentifierError(const UUID& id);
// "Another Hearthwall is using the household store (<path>). Quit it, then open Hearthwall again."
StoreError storeInUseError(std::string_view path);
// The store's disk is full (or the user's quota on it). Opening: "The disk holding <folder> is
// full: free some space, then open Hearthwall again". Saving: "Couldn't save the household store:
// the disk holding <folder> is full. Free some space, then try again."
StoreError storeDiskFullError(std::string_view folder);
StoreError storeSaveDiskFullError(std::string_view folder);
// "The household store file <path> is read-only. Make it writable again (chmod u+w <path>), then
// open Hearthwall again." `path` may be the store, its "-wal" or its "-shm".
StoreError storeReadOnlyError(std::string_view path);
// "The household store's folder <folder> is on a read-only file system. Make it writable again,
// then open Hearthwall again."
StoreError storeReadOnlyFileSystemError(std::string_view folder);

// The household an earlier version of Hearthwall kept in `earlier` (a file in `folder`) could not
// be copied into place; nothing was opened over it, and the next start copies again. The disk is
// full: "The disk holding <folder> is full, so the household an earlier version of Hearthwall kept
// in <earlier> couldn't be copied. It is still there: free some space, then open Hearthwall
// again." Otherwise: "Couldn't copy the household an earlier version of Hearthwall kept in
// <earlier> into <folder> (<reason>). It is still there: open Hearthwall again to try once more."
StoreError storeCopyDiskFullError(std::string_view folder, std::string_view earlier);
StoreError storeCopyError(std::string_view folder, std::string_view earlier, std::string_view reason);
// Whether an earlier version's household waits in `folder` to be copied could not be told:
// "Couldn't look in <folder> for the household of an earlier version of Hearthwall (<reason>).
// Open Hearthwall again to try once more."
StoreError storeLookupError(std::string_view folder, std::string_view reason);

}  // namespace hearthwall
