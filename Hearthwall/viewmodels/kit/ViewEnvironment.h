#pragma once
// What every view of the main window and the tray window reads: the app's service set and the
// daemon manager, handed down from the program to each view model as one value (the services are
// shared; the value is cheap to copy). The filter settings are reached through the configuration
// sync (`services.filterSync->settings()`), the store through `services.container`. Main thread
// only, like the services themselves.
#include <memory>

#include "Hearthwall/services/AppServices.h"
#include "Hearthwall/services/HelperManager.h"

namespace hearthwall {

struct ViewEnvironment {
  AppServices services;
  std::shared_ptr<HelperManager> helperManager;

  // The store's main context, on which views make their repositories.
  ModelContext& mainContext() const { return services.container->mainContext(); }
  FilterSettings& settings() const { return services.filterSync->settings(); }
};

}  // namespace hearthwall
