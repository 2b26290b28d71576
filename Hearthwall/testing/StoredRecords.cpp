/*
 * Makes one person or one device, inserts it into the given context and saves before returning, so
 * a record is already stored when the test gets it. The returned pointer is the inserted object,
 * and later changes to it need a save of their own.
 */
#include "Hearthwall/testing/StoredRecords.h"

namespace hearthwall::testsupport {

std::shared_ptr<Profile> storedProfile(ModelContext& context, std::string name, std::string avatar) {
  auto record = std::make_shared<Profile>(UUID::random(), std::move(name), std::move(avatar), FilterLevel::moderate,
                                          false, false);
  context.insert(record);
  context.save();
  return record;
}

std::shared_ptr<Device> storedDevice(ModelContext& context, DeviceFacts facts) {
  auto record = std::make_shared<Device>(UUID::random(), std::vector<MACAddress>{}, std::nullopt, std::nullopt,
                                         std::move(facts.name), std::nullopt, facts.type, Moment{facts.firstSeen},
                                         Moment{facts.firstSeen}, facts.online, false, std::nullopt);
  context.insert(record);
  // Linked between insert and save, so the device is never saved without its owner.
  if (facts.owner) context.setProfile(*record, facts.owner);
  context.save();
  return record;
}

}  // namespace hearthwall::testsupport
