#pragma once
// What a saved household change sets off beyond the app's own screens, in one place. Every
// successful save of the store (any context, on the thread that saved: the main thread) reaches,
// in this order:
//   household saved → the configuration sync rebuilds the daemon's filter configuration from the
//                     store 0.4 s after the last save of a burst and, when it differs from the one
//                     the daemon last accepted, sends it over the control socket
//                     (FilterSyncService::householdSaved);
//                   → the router sync re-applies the household's blocks on an OpenWrt router 0.3 s
//                     after the last save and plans the wake-up at the earliest pause end anew
//                     (RouterService::householdSaved).
// A service not started yet, or gone, lets saves pass. The screens' own refreshes after a save
// follow the store's save signal themselves and are not part of this.
//
// The service set makes one (AppServices::make); a test may wire either service alone. Made and
// released on the main thread.
#include <memory>

#include "Hearthwall/services/FilterSyncService.h"
#include "Hearthwall/services/RouterService.h"
#include "HearthwallData/SaveSignal.h"

namespace hearthwall {

class HouseholdSaveObserver {
 public:
  // Follows the store's saves until destroyed. Either service may be null.
  HouseholdSaveObserver(std::weak_ptr<FilterSyncService> filterSync, std::weak_ptr<RouterService> router);
  HouseholdSaveObserver(const HouseholdSaveObserver&) = delete;
  HouseholdSaveObserver& operator=(const HouseholdSaveObserver&) = delete;

  // What one save sets off.
  void householdSaved() const;

 private:
  std::weak_ptr<FilterSyncService> filterSync_;
  std::weak_ptr<RouterService> router_;
  // Last, so it ends first: no save reaches this object while it is being taken apart.
  SaveSubscription subscription_;
};

}  // namespace hearthwall
