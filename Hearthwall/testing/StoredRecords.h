#pragma once
// Small makers of stored household records for the view models' and the views' tests: a person
// and a device inserted into a context and saved at once (each save reaches the views' store
// subscriptions, as an edit in the app would). Main thread, like the store.
#include <memory>
#include <string>

#include "HearthwallData/ModelContext.h"

namespace hearthwall::testsupport {

// A person at level moderate with SafeSearch and allow-list mode off.
std::shared_ptr<Profile> storedProfile(ModelContext& context, std::string name, std::string avatar = "person.fill");

struct DeviceFacts {
  std::string name;          // the parent's name for it
  double firstSeen = 0;      // seconds since 2001; also the last sighting
  DeviceType type = DeviceType::phone;
  Profile* owner = nullptr;  // its person, if any
  bool online = true;
};
// A device without MAC addresses, address or vendor unless the test sets them afterwards.
std::shared_ptr<Device> storedDevice(ModelContext& context, DeviceFacts facts);

}  // namespace hearthwall::testsupport
