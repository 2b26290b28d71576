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

}  // namespace hearthwall
