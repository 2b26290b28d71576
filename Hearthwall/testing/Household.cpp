/*
 * Fills a store with devices, people and block windows through a ModelContext. addDevice,
 * addProfile and addBlockWindow each write one record, and addSampleHousehold builds on them:
 * people come before the devices that refer to them, and a device comes before a schedule of its
 * own. Times and windows are worked out from the `now` passed in, so the household looks the same
 * at whatever moment a test picks.
 */
#include "Hearthwall/testing/Household.h"

#include "HearthwallData/DeviceRepository.h"
#include "platform/Calendar.h"

namespace hearthwall::testsupport {

std::shared_ptr<Device> addDevice(ModelContext& context, std::vector<std::string> macs, Moment seen,
                                  const std::function<void(Device&)>& adjust) {
  // The record starts with an empty MAC list because the texts are assigned as given just below,
  // without being parsed here.
  auto record = std::make_shared<Device>(UUID::random(), std::vector<MACAddress>{}, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, DeviceType::unknown, seen, seen, true, false,
                                         std::nullopt);
  record->macAddresses = std::move(macs);
  context.insert(record);
  // Runs after the insert, so `adjust` can link a profile through the context, and before the
  // save, so its changes are stored with the new record.
  if (adjust) adjust(*record);
  context.save();
  return record;
}

std::shared_ptr<Profile> addProfile(ModelContext& context, const std::string& name, const std::string& avatar) {
  auto record = std::make_shared<Profile>(UUID::random(), name, avatar, FilterLevel::moderate, false, false);
  context.insert(record);
  context.save();
  return record;
}

void addBlockWindow(ModelContext& context, const std::string& name, int startMinutes, int endMinutes, Profile* profile,
                    Device* device) {
  // Both minute values are dereferenced unchecked, so they must be ones that fromMinutes accepts.
  // The start may be later than the end: at 23:30 the sample's Bedtime runs from 1350 (22:30) to
  // 60 (01:00).
  DeviceRepository(context).addSchedule(name, {1, 2, 3, 4, 5, 6, 7}, *TimeOfDay::fromMinutes(startMinutes),
                                        *TimeOfDay::fromMinutes(endMinutes), ScheduleAction::block, profile, device);
}

SampleHousehold addSampleHousehold(ModelContext& context, Moment now) {
  SampleHousehold home;
  home.anna = addProfile(context, "Anna", "figure.child");
  home.ben = addProfile(context, "Ben", "🧒");
  const Moment earlier = now.adding(-40 * 86400);
  // Returns an `adjust` function for addDevice. A null name, ip, vendor or person leaves that
  // field as it was, which is how the sample gets devices without them. It also moves firstSeen
  // back 40 days, while the last sighting stays at the `seen` given to addDevice.
  auto named = [&](const char* name, DeviceType type, const char* ip, const char* vendor, Profile* person) {
    // Captures by value because the returned function runs after this call's parameters are gone;
    // only the context is held by reference.
    return [=, &context](Device& device) {
      if (name) device.customName = name;
      device.setType(type);
      if (ip) device.currentIP = ip;
      if (vendor) device.vendor = vendor;
      device.firstSeen = earlier;
      if (person) context.setProfile(device, person);
    };
  };
  // Minute of the day at offset zero, so the machine's own time zone has no effect: 14:20 gives 14
  // * 60 + 20 = 860.
  const int minute = FixedOffsetCalendar(0).localTime(now).hour * 60 + FixedOffsetCalendar(0).localTime(now).minute;
  // Wraps into 0 to 1439. The second modulo is needed because % keeps the sign in C++: at 00:20 an
  // offset of -60 gives -40, then 1400, which is 23:20.
  auto around = [&](int offset) { return ((minute + offset) % 1440 + 1440) % 1440; };

  home.annasPhone = addDevice(
      context, {"a4:83:e7:11:22:33"}, now,
      named("Anna's iPhone", DeviceType::phone, "192.168.1.23", "Apple, Inc.", home.anna.get()));
  home.annasLaptop = addDevice(context, {"3c:22:fb:44:55:66"}, now, [&](Device& device) {
    named("Anna's MacBook", DeviceType::computer, "192.168.1.24", "Apple, Inc.", home.anna.get())(device);
    device.pausedUntil = now.adding(1800);
  });
  home.bensTablet = addDevice(context, {"f0:18:98:77:88:99"}, now,
                              named("Ben's iPad", DeviceType::tablet, "192.168.1.31", "Apple, Inc.", home.ben.get()));
  // The window is placed around `now` so that it is in force then: at 14:20 it runs from 13:20 to
  // 15:50.
  addBlockWindow(context, "Bedtime", around(-60), around(90), home.ben.get(), nullptr);
  home.bensConsole = addDevice(context, {"98:b6:e9:10:20:30"}, now.adding(-3 * 3600), [&](Device& device) {
    named("Nintendo Switch", DeviceType::console, "192.168.1.40", "Nintendo Co., Ltd", home.ben.get())(device);
    // addDevice makes every device online, so an offline one has to say so here.
    device.isOnline = false;
    device.isBlocked = true;
  });
  home.livingRoomTV = addDevice(context, {"a8:23:fe:01:02:03"}, now.adding(-2 * 3600), [&](Device& device) {
    named(nullptr, DeviceType::tv, "192.168.1.50", "LG Electronics", nullptr)(device);
    device.mdnsName = "Living Room TV";
    device.isOnline = false;
  });
  home.printer = addDevice(context, {"00:1b:a9:aa:bb:cc"}, now.adding(-86400 * 2), [&](Device& device) {
    named(nullptr, DeviceType::printer, nullptr, "Brother Industries", nullptr)(device);
    device.hostname = "BRN001BA9AABBCC";
    device.isOnline = false;
  });
  // The first byte 0xda has the 0x02 bit set, which marks a locally administered address, as
  // phones use for private ones.
  home.privatePhone = addDevice(context, {"da:a1:19:0e:5f:21"}, now,
                                named(nullptr, DeviceType::phone, "192.168.1.77", nullptr, nullptr));
  home.thisComputer = addDevice(context, {"8c:85:90:de:ad:01"}, now, [&](Device& device) {
    named(nullptr, DeviceType::computer, "192.168.1.10", "Apple, Inc.", nullptr)(device);
    device.hostname = "hearth-desktop";
    device.isThisComputer = true;
    device.setSources({DiscoverySource::thisComputer});
  });
  home.speaker = addDevice(context, {"b8:27:eb:12:34:56"}, now,
                           named("Kitchen Speaker", DeviceType::speaker, "192.168.1.61", "Sonos, Inc.", nullptr));
  addBlockWindow(context, "Homework", around(-30), around(45), nullptr, home.speaker.get());
  home.camera = addDevice(context, {"2c:aa:8e:65:43:21"}, now, [&](Device& device) {
    named("Door Camera", DeviceType::camera, "192.168.1.90", "Wyze Labs", nullptr)(device);
    device.isBlocked = true;
    device.pausedUntil = now.adding(3600);
  });
  // These devices were already saved by addDevice, so their sources are stored only by the save
  // after this loop. The list holds pointers to the members to avoid copying the shared pointers.
  for (auto* device : {&home.annasPhone, &home.annasLaptop, &home.bensTablet, &home.speaker}) {
    (*device)->setSources({DiscoverySource::arp, DiscoverySource::ping});
  }
  context.save();
  return home;
}

}  // namespace hearthwall::testsupport
