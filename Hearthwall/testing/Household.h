#pragma once
// Households for the view models' and the views' tests: makers of stored devices, people and
// schedules over a store's main context, and one sample household of ten devices in every access
// state (blocked, paused, held by a person's or a device's schedule, allowed, this computer),
// online and offline, with and without vendors, names, people and private addresses. Everything
// is saved at once; main thread only, like the store.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HearthwallData/ModelContext.h"

namespace hearthwall::testsupport {

// A stored device with these MAC texts, online, of unknown type, first and last seen at `seen`;
// `adjust` sets the rest before the save.
std::shared_ptr<Device> addDevice(ModelContext& context, std::vector<std::string> macs, Moment seen,
                                  const std::function<void(Device&)>& adjust = {});
// A stored person at the moderate level.
std::shared_ptr<Profile> addProfile(ModelContext& context, const std::string& name,
                                    const std::string& avatar = "person.fill");
// A stored block window on every day of the week, from `startMinutes` to `endMinutes`.
void addBlockWindow(ModelContext& context, const std::string& name, int startMinutes, int endMinutes, Profile* profile,
                    Device* device);

// The sample household as judged at `now` (a FixedOffsetCalendar(0) day): its people and devices.
struct SampleHousehold {
  std::shared_ptr<Profile> anna, ben;
  std::shared_ptr<Device> annasPhone;    // Anna's, allowed, online, vendor Apple
  std::shared_ptr<Device> annasLaptop;   // Anna's, paused for 30 minutes
  std::shared_ptr<Device> bensTablet;    // Ben's, held offline by Ben's "Bedtime" (all day)
  std::shared_ptr<Device> bensConsole;   // Ben's, blocked, offline
  std::shared_ptr<Device> livingRoomTV;  // no person, allowed, offline for two hours
  std::shared_ptr<Device> printer;       // no person, no address, offline
  std::shared_ptr<Device> privatePhone;  // no vendor, a private address, no name but its MAC
  std::shared_ptr<Device> thisComputer;  // the computer that runs the filter
  std::shared_ptr<Device> speaker;       // "Homework" schedule of its own
  std::shared_ptr<Device> camera;        // blocked and paused: blocked wins
};
SampleHousehold addSampleHousehold(ModelContext& context, Moment now);

}  // namespace hearthwall::testsupport
