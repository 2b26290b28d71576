#include "Hearthwall/services/HouseholdSaveObserver.h"

namespace hearthwall {

HouseholdSaveObserver::HouseholdSaveObserver(std::weak_ptr<FilterSyncService> filterSync,
                                             std::weak_ptr<RouterService> router)
    : filterSync_(std::move(filterSync)),
      router_(std::move(router)),
      subscription_(StoreSaves::subscribe([this](const SaveEvent&) { householdSaved(); })) {}

void HouseholdSaveObserver::householdSaved() const {
  // The daemon first, then the router: each only plans its own wait, so neither holds the other
  // up.
  if (const auto filterSync = filterSync_.lock()) filterSync->householdSaved();
  if (const auto router = router_.lock()) router->householdSaved();
}

}  // namespace hearthwall
