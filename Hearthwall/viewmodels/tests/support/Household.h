#pragma once
// The screens' view models over the whole app on fakes (AppRig): the view environment, the
// store's main context and small makers of stored people and devices, for the people, schedule,
// router and settings tests.
#include <memory>
#include <optional>
#include <string>

#include "Hearthwall/testing/AppRig.h"

#include <gtest/gtest.h>

#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "HearthwallData/Device.h"
#include "HearthwallData/Profile.h"

namespace hearthwall::testsupport {

class ViewModelTest : public testing::Test {
 protected:
  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }
  ModelContext& context() { return app->services()->container->mainContext(); }

  std::shared_ptr<Profile> person(std::string name, FilterLevel level = FilterLevel::moderate) {
    auto record = std::make_shared<Profile>(UUID::random(), std::move(name), "person.fill", level, false, false);
    context().insert(record);
    context().save();
    return record;
  }
  std::shared_ptr<Device> device(std::string name, Profile* owner = nullptr, bool online = true) {
    auto record = std::make_shared<Device>(UUID::random(), std::vector<MACAddress>{}, std::nullopt, std::nullopt,
                                           std::move(name), std::nullopt, DeviceType::phone, Moment{100}, Moment{100},
                                           online, false, std::nullopt);
    context().insert(record);
    if (owner) context().setProfile(*record, owner);
    context().save();
    return record;
  }
  // Lets everything that can run now run (the lock's prompt, the worker's jobs, their answers).
  void settle() { rig.settle(); }

  AppRig rig;
  std::unique_ptr<HearthwallApp> app = rig.make();
};

}  // namespace hearthwall::testsupport
