#pragma once
// An in-memory household store for the services' tests, with small makers of devices and people
// and a count of the store's saves.
#include <memory>
#include <string>
#include <vector>

#include "HearthwallData/ModelContainer.h"
#include "HearthwallData/SaveSignal.h"

namespace hearthwall::testsupport {

struct Household {
  std::unique_ptr<ModelContainer> container = ModelContainer::openInMemory();
  ModelContext& context = container->mainContext();
  int saves = 0;
  SaveSubscription counting = StoreSaves::subscribe([this](const SaveEvent& event) {
    if (event.context == &context) ++saves;
  });

  // A stored device with these MAC texts; saved when `save` is true.
  std::shared_ptr<Device> device(std::vector<std::string> macs, bool save = true) {
    auto record = std::make_shared<Device>(UUID::random(), std::vector<MACAddress>{}, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, DeviceType::unknown, Moment{100}, Moment{100},
                                           true, false, std::nullopt);
    record->macAddresses = std::move(macs);
    context.insert(record);
    if (save) context.save();
    return record;
  }
  std::shared_ptr<Profile> profile(std::string name) {
    auto record = std::make_shared<Profile>(UUID::random(), std::move(name), "person", FilterLevel::moderate, true,
                                            false);
    context.insert(record);
    context.save();
    return record;
  }
};

}  // namespace hearthwall::testsupport
