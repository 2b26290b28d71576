// The store: one object per record, links kept on both ends, the delete rules in memory and in
// the file, saves as single transactions with a failed save keeping its edits, the did-save
// signal, exact moments and a full household surviving a reopen.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <fstream>

#include <sys/stat.h>

#include "HearthwallData/HearthwallSchema.h"
#include "HearthwallData/ModelContainer.h"
#include "HearthwallData/SaveSignal.h"
#include "HearthwallData/StoreError.h"
#include "testing/RecordingLogger.h"
#include "testing/SmallFileSystem.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

// Tests the store's records, links, delete rules, saves and signals, in memory where that is
// enough and on a file where the disk, a lock or a reopen matters. The helpers build a record,
// insert it and then link it, in that order, because links are accepted just between records the
// context holds. File tests close one container before they open the next, since a store file
// admits one at a time, and compare what the new one loads. Separate SQLite connections hold a
// lock, change the file or inspect it.
MACAddress mac(std::string_view text) { return *MACAddress::parse(text); }

// The device starts online, unblocked and without a pause, with its sightings at Moments 10 and
// 20. A null profile leaves it unassigned.
std::shared_ptr<Device> newDevice(ModelContext& context, std::string_view macText, Profile* profile = nullptr) {
  auto device = std::make_shared<Device>(UUID::random(), std::vector<MACAddress>{mac(macText)}, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt, DeviceType::unknown, Moment{10},
                                         Moment{20}, true, false, std::nullopt);
  context.insert(device);
  context.setProfile(*device, profile);
  return device;
}

// The two flags are safe search, on, and allow-list mode, off; the reopen test relies on the first
// and flips the second.
std::shared_ptr<Profile> newProfile(ModelContext& context, std::string name) {
  auto profile = std::make_shared<Profile>(UUID::random(), std::move(name), "person", FilterLevel::moderate, true,
                                           false);
  context.insert(profile);
  return profile;
}

// Profile and device may both be given, or neither: the rule is stored either way, and what it
// applies to is worked out later by scope().
std::shared_ptr<Rule> newRule(ModelContext& context, RuleKind kind, std::string value, Profile* profile,
                              Device* device = nullptr, bool enabled = true) {
  auto rule = std::make_shared<Rule>(UUID::random(), kind, std::move(value), enabled);
  context.insert(rule);
  context.setProfile(*rule, profile);
  context.setDevice(*rule, device);
  return rule;
}

// The name goes into the rule's value, and the times are minutes since midnight. A start after the
// end is allowed: 1320 to 420 means 22:00 to 07:00 the next morning.
std::shared_ptr<Rule> newScheduleRule(ModelContext& context, std::string name, std::vector<int> days, int start,
                                      int end, Profile* profile, Device* device = nullptr, bool enabled = true) {
  auto rule = newRule(context, RuleKind::schedule, std::move(name), profile, device, enabled);
  auto schedule = std::make_shared<Schedule>(UUID::random(), std::move(days), TimeOfDay{start}, TimeOfDay{end},
                                             ScheduleAction::block);
  context.insert(schedule);
  context.setSchedule(*rule, schedule.get());
  return rule;
}

// Runs SQL on the store file through a connection of its own.
void executeOn(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // A failed ASSERT returns from this helper, not from the calling test, which would go on.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // SQLite leaves foreign keys off for a new connection by default; without this line a delete
  // would remove the named row and touch nothing that refers to it.
  sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // sqlite3_free accepts null, which is what error still is after a success.
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST(LinkedRecords, BlockedCategoriesScopeAndWindows) {
  auto container = ModelContainer::openInMemory();
  auto& context = container->mainContext();
  auto anna = newProfile(context, "Anna");
  // Of these four rules one counts: gambling is disabled, Adult differs in case from the known
  // text, and social belongs to a website rule, not a category rule.
  newRule(context, RuleKind::blockCategory, "adult", anna.get());
  newRule(context, RuleKind::blockCategory, "gambling", anna.get(), nullptr, false);
  newRule(context, RuleKind::blockCategory, "Adult", anna.get());
  newRule(context, RuleKind::blockDomain, "social", anna.get());
  EXPECT_EQ(anna->blockedCategories(), std::set<BlockCategory>{BlockCategory::adult});

  auto tablet = newDevice(context, "a8:00:00:00:00:01");
  // A rule with both a person and a device gets the empty scope, the same as a rule with neither.
  // Removing one link gives the scope of the one that remains.
  auto both = newRule(context, RuleKind::blockDomain, "x.com", anna.get(), tablet.get());
  EXPECT_EQ(both->scope(), Rule::Scope{});
  context.setProfile(*both, nullptr);
  EXPECT_EQ(both->scope(), (Rule::Scope{Rule::Scope::Kind::device, tablet->id()}));
  context.setDevice(*both, nullptr);
  EXPECT_EQ(both->scope(), Rule::Scope{});
  context.setProfile(*both, anna.get());
  EXPECT_EQ(both->scope(), (Rule::Scope{Rule::Scope::Kind::profile, anna->id()}));

  // A schedule rule without its schedule, and a website rule with one, give no window.
  auto bare = newRule(context, RuleKind::schedule, "Bare", anna.get());
  EXPECT_EQ(bare->scheduleWindow(), std::nullopt);
  auto schedule = std::make_shared<Schedule>(UUID::random(), std::vector<int>{1}, TimeOfDay{0}, TimeOfDay{60},
                                             ScheduleAction::block);
  context.insert(schedule);
  context.setSchedule(*both, schedule.get());
  EXPECT_EQ(both->scheduleWindow(), std::nullopt);

  // Disabled rules still give their window; the stored values are clamped only in the window.
  auto bedtime = newScheduleRule(context, "Bedtime", {1, 7}, 1320, 420, anna.get(), nullptr, false);
  EXPECT_EQ(bedtime->scheduleWindow(),
            ScheduleWindow::make({1, 7}, 1320, 420, ScheduleAction::block, bedtime->id(), "Bedtime"));
  // Out-of-range values are written straight into the stored fields. In the window, days outside 1
  // to 7 are dropped, so {0, 3, 8} becomes {3}; 1500 is held to 1439, the last minute of a day,
  // and -5 to 0; the action text pause reads as block.
  bedtime->schedule()->days = {0, 3, 8};
  bedtime->schedule()->startMinutes = 1500;
  bedtime->schedule()->endMinutes = -5;
  bedtime->schedule()->actionRaw = "pause";
  const auto window = bedtime->scheduleWindow();
  // Stops here if there is no window, as the lines below dereference it.
  ASSERT_TRUE(window);
  EXPECT_EQ(window->days, std::set<int>{3});
  EXPECT_EQ(window->startMinutes, 1439);
  EXPECT_EQ(window->endMinutes, 0);
  EXPECT_EQ(window->action, ScheduleAction::block);
}

TEST(LinkedRecords, ADevicesOwnSchedulesReplaceItsPersons) {
  auto container = ModelContainer::openInMemory();
  auto& context = container->mainContext();
  auto anna = newProfile(context, "Anna");
  auto school = newScheduleRule(context, "School", {2, 3}, 480, 900, anna.get());
  auto night = newScheduleRule(context, "Night", {1}, 1320, 420, anna.get());
  auto phone = newDevice(context, "a8:00:00:00:00:01", anna.get());
  auto own = newScheduleRule(context, "Homework", {4}, 900, 1020, nullptr, phone.get());
  // A schedule rule without a schedule gives no window. It stays enabled after the other own rule
  // is turned off, which shows that it does not keep the person's schedules away.
  newRule(context, RuleKind::schedule, "No schedule", nullptr, phone.get());

  // One own window is enough to set aside both of the person's; the lists are not merged.
  EXPECT_EQ(phone->effectiveSchedules(), std::vector<ScheduleWindow>{*own->scheduleWindow()});
  // With no own window left in force the phone falls back to its person's schedules, in the order
  // their rules were inserted.
  own->enabled = false;
  EXPECT_EQ(phone->effectiveSchedules(),
            (std::vector<ScheduleWindow>{*school->scheduleWindow(), *night->scheduleWindow()}));
  // Without a person there is nothing to fall back to, and the result is empty rather than an
  // error.
  context.setProfile(*phone, nullptr);
  EXPECT_TRUE(phone->effectiveSchedules().empty());
}

TEST(Store, KeepsOneObjectPerRecordAndBothEndsOfEveryLink) {
  auto container = ModelContainer::openInMemory();
  auto& context = container->mainContext();
  auto anna = newProfile(context, "Anna");
  auto ben = newProfile(context, "Ben");
  auto first = newDevice(context, "a8:00:00:00:00:01");
  auto second = newDevice(context, "a8:00:00:00:00:02");

  // Linked out of insertion order, listed in insertion order.
  context.setProfile(*second, anna.get());
  context.setProfile(*first, anna.get());
  EXPECT_EQ(anna->devices(), (std::vector<Device*>{first.get(), second.get()}));
  // Assigning a new person moves the device: it leaves the first person's list in the same step,
  // so it does not appear under two people.
  context.setProfile(*first, ben.get());
  EXPECT_EQ(anna->devices(), std::vector<Device*>{second.get()});
  EXPECT_EQ(ben->devices(), std::vector<Device*>{first.get()});
  EXPECT_EQ(first->profile(), ben.get());

  auto rule = newRule(context, RuleKind::schedule, "Night", anna.get());
  auto one = std::make_shared<Schedule>(UUID::random(), std::vector<int>{1}, TimeOfDay{}, TimeOfDay{},
                                        ScheduleAction::block);
  auto two = std::make_shared<Schedule>(UUID::random(), std::vector<int>{2}, TimeOfDay{}, TimeOfDay{},
                                        ScheduleAction::block);
  context.insert(one);
  context.insert(two);
  context.setSchedule(*rule, one.get());
  // A rule has one schedule. Setting the second clears the first one's link back but leaves that
  // schedule in the store, which is why two are counted below.
  context.setSchedule(*rule, two.get());
  EXPECT_EQ(one->rule(), nullptr);
  EXPECT_EQ(two->rule(), rule.get());

  // Compares shared pointers, so it checks that fetch hands out the held objects and not equal
  // copies.
  EXPECT_EQ(context.fetch<Profile>(), (std::vector<std::shared_ptr<Profile>>{anna, ben}));
  EXPECT_EQ(context.find<Device>(second->id()), second);
  EXPECT_EQ(context.find<Device>(UUID::random()), nullptr);
  EXPECT_EQ(context.fetchCount<Schedule>(), 2u);

  // A second record with a taken id is refused; inserting a held record again changes nothing.
  auto twin = std::make_shared<Profile>(anna->id(), "Twin", "", FilterLevel::off, false, false);
  try {
    context.insert(twin);
    FAIL() << "inserted a second record with one id";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreErrorKind::duplicateIdentifier);
    EXPECT_EQ(error.message(),
              "A record with the identifier " + anna->id().description() + " is already in the store.");
  }
  // This is the very object the context holds, not just one with the same id, so it is accepted
  // without effect; the twin above was another object.
  context.insert(anna);
  EXPECT_EQ(context.fetchCount<Profile>(), 2u);
  // Links are only made between records of the context.
  auto stranger = std::make_shared<Profile>(UUID::random(), "Stranger", "", FilterLevel::off, false, false);
  // Wrong use of the context is reported as std::logic_error, while the taken id above comes as a
  // StoreError.
  EXPECT_THROW(context.setProfile(*first, stranger.get()), std::logic_error);
}

TEST(Store, DeleteRulesInMemory) {
  auto container = ModelContainer::openInMemory();
  auto& context = container->mainContext();
  auto anna = newProfile(context, "Anna");
  auto phone = newDevice(context, "a8:00:00:00:00:01", anna.get());
  auto laptop = newDevice(context, "a8:00:00:00:00:02", anna.get());
  auto night = newScheduleRule(context, "Night", {1}, 1320, 420, anna.get());
  auto site = newRule(context, RuleKind::blockDomain, "example.com", anna.get());
  auto own = newScheduleRule(context, "Own", {2}, 60, 120, nullptr, phone.get());
  auto lonely = newScheduleRule(context, "Lonely", {3}, 60, 120, nullptr, laptop.get());

  // Deleting a schedule leaves its rule, which then gives no window.
  context.deleteRecord(*lonely->schedule());
  EXPECT_EQ(lonely->schedule(), nullptr);
  EXPECT_EQ(lonely->scheduleWindow(), std::nullopt);
  // The rule itself stays linked to its device; it has merely lost its schedule.
  EXPECT_EQ(laptop->rules(), std::vector<Rule*>{lonely.get()});

  // Deleting a device deletes its own rules with their schedules and leaves its person one device.
  auto ownSchedule = context.find<Schedule>(own->schedule()->id());
  // The shared pointer taken just before keeps the schedule's object alive, so its deleted state
  // can still be read afterwards.
  context.deleteRecord(*phone);
  EXPECT_TRUE(phone->isDeleted());
  EXPECT_TRUE(own->isDeleted());
  EXPECT_TRUE(ownSchedule->isDeleted());
  EXPECT_EQ(anna->devices(), std::vector<Device*>{laptop.get()});
  // The phone's rule was linked to the device and not to the person, so the person's two rules are
  // untouched.
  EXPECT_EQ(anna->rules(), (std::vector<Rule*>{night.get(), site.get()}));

  // Deleting a person deletes the person's rules and their schedules; the devices stay.
  auto nightSchedule = context.find<Schedule>(night->schedule()->id());
  context.deleteRecord(*anna);
  EXPECT_TRUE(night->isDeleted());
  EXPECT_TRUE(nightSchedule->isDeleted());
  EXPECT_TRUE(site->isDeleted());
  EXPECT_FALSE(laptop->isDeleted());
  EXPECT_EQ(laptop->profile(), nullptr);
  EXPECT_EQ(context.fetch<Device>(), std::vector<std::shared_ptr<Device>>{laptop});
  // This rule survives because it belongs to the laptop, not to the deleted person.
  EXPECT_EQ(context.fetch<Rule>(), std::vector<std::shared_ptr<Rule>>{lonely});
  EXPECT_EQ(context.fetchCount<Schedule>(), 0u);
  // Deleting the same record again is a caller's error, not a silent no-op.
  EXPECT_THROW(context.deleteRecord(*anna), std::logic_error);
}

class StoreFile : public ::testing::Test {
 protected:
  // The returned container holds the file until it is destroyed, so tests scope or reset it before
  // they open the store again.
  std::unique_ptr<ModelContainer> open(ModelContainer::Options options = {}) {
    return ModelContainer::openFile(path, options);
  }
  // Must come before path, whose initializer uses it: members are initialized in the order of
  // their declaration.
  TemporaryDirectory dir;
  std::string path = dir.file("Hearthwall.store");
};

TEST_F(StoreFile, AFullHouseholdSurvivesAReopenExactly) {
  // Near 726000000 neighbouring doubles are about 0.00000012 apart, so this value comes back equal
  // just if all its bits do. A text form with 15 significant digits, or a count of whole
  // microseconds, could not hold it.
  const double oddMoment = std::nextafter(726000000.123456789, 1e12);
  // The ids outlive the first container, so the reopened records are looked up by value and not
  // through old pointers.
  UUID annaID, phoneID, ruleID, scheduleID, listID, routerID;
  {
    auto container = open();
    auto& context = container->mainContext();
    // Quotes and SQL in a name must be stored as plain text; spliced into a statement, this one
    // would break it.
    auto anna = newProfile(context, "Anna \"Nan\" O'Neil'); DROP TABLE Device; --");
    // Raw texts are stored letter for letter, including the capital; nothing normalizes them on
    // the way to the file or back.
    anna->filterLevelRaw = "Strict";
    anna->allowListMode = true;
    auto phone = newDevice(context, "a8:00:00:00:00:01", anna.get());
    // The list may hold a text that does not parse as a MAC address; the reopen must bring it back
    // unchanged and in second place.
    phone->macAddresses.push_back("not a mac");
    phone->currentIP = "192.168.1.20";
    // An empty host name is a value of its own and must not come back as absent.
    phone->hostname = "";
    phone->customName = "Anna’s phone";
    phone->vendor = "Apple";
    phone->typeRaw = "phone";
    phone->firstSeen = Moment{oddMoment};
    // Moments may be negative, and the pause below is a tiny fraction: neither the sign nor the
    // small size may be lost.
    phone->lastSeen = Moment{-0.5};
    phone->isBlocked = true;
    phone->pausedUntil = Moment{1e-9};
    phone->mdnsName = "Anna's iPhone";
    phone->model = "iPhone15,2";
    phone->connection = "wifi";
    phone->setSources({DiscoverySource::arp, DiscoverySource::mdns});
    phone->isThisComputer = true;
    phone->typeIsUserSet = true;
    auto rule = newScheduleRule(context, "Homework", {2, 4}, 900, 1020, nullptr, phone.get(), false);
    rule->schedule()->setAction(ScheduleAction::allow);
    auto list = std::make_shared<Blocklist>(UUID::random(), BlockCategory::doh,
                                            *URL::parse("https://lists.example/doh.txt"), Moment{oddMoment}, 4242);
    list->enabled = false;
    context.insert(list);
    auto router = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "One", "192.168.1.1",
                                           RouterAdapterType::openWrt, "openwrt@192.168.1.1", Moment{oddMoment});
    router->macAddress = "a8:00:00:00:00:fe";
    router->manufacturer = "GL.iNet";
    router->firmwareVersion = "23.05";
    router->username = "root";
    router->useHTTPS = true;
    context.insert(router);
    context.save();
    annaID = anna->id();
    phoneID = phone->id();
    ruleID = rule->id();
    scheduleID = rule->schedule()->id();
    listID = list->id();
    routerID = router->id();
  }
  auto container = open();
  auto& context = container->mainContext();
  // Loading alone must not mark anything as changed.
  EXPECT_FALSE(context.hasChanges());
  const auto anna = context.find<Profile>(annaID);
  ASSERT_TRUE(anna);
  EXPECT_EQ(anna->name, "Anna \"Nan\" O'Neil'); DROP TABLE Device; --");
  EXPECT_EQ(anna->filterLevelRaw, "Strict");
  EXPECT_EQ(anna->avatar, "person");
  EXPECT_TRUE(anna->safeSearch);
  EXPECT_TRUE(anna->allowListMode);

  const auto phone = context.find<Device>(phoneID);
  ASSERT_TRUE(phone);
  // Links are rebuilt at both ends as pointers to the objects this context holds.
  EXPECT_EQ(phone->profile(), anna.get());
  EXPECT_EQ(anna->devices(), std::vector<Device*>{phone.get()});
  EXPECT_EQ(phone->macAddresses, (std::vector<std::string>{"a8:00:00:00:00:01", "not a mac"}));
  EXPECT_EQ(phone->currentIP, "192.168.1.20");
  EXPECT_EQ(phone->hostname, "");
  EXPECT_EQ(phone->customName, "Anna’s phone");
  EXPECT_EQ(phone->vendor, "Apple");
  EXPECT_EQ(phone->typeRaw, "phone");
  EXPECT_EQ(phone->firstSeen.sinceReference, oddMoment);  // the same double, not a near one
  EXPECT_EQ(phone->lastSeen, Moment{-0.5});
  EXPECT_EQ(phone->pausedUntil, Moment{1e-9});
  EXPECT_TRUE(phone->isOnline);
  EXPECT_TRUE(phone->isBlocked);
  EXPECT_EQ(phone->mdnsName, "Anna's iPhone");
  EXPECT_EQ(phone->model, "iPhone15,2");
  EXPECT_EQ(phone->connection, "wifi");
  EXPECT_EQ(phone->sourcesRaw, (std::vector<std::string>{"arp", "bonjour"}));
  EXPECT_TRUE(phone->isThisComputer);
  EXPECT_TRUE(phone->typeIsUserSet);

  const auto rule = context.find<Rule>(ruleID);
  ASSERT_TRUE(rule);
  EXPECT_EQ(phone->rules(), std::vector<Rule*>{rule.get()});
  EXPECT_EQ(rule->device(), phone.get());
  EXPECT_EQ(rule->profile(), nullptr);
  EXPECT_EQ(rule->kindRaw, "schedule");
  EXPECT_EQ(rule->value, "Homework");
  EXPECT_FALSE(rule->enabled);
  ASSERT_TRUE(rule->schedule());
  EXPECT_EQ(rule->schedule()->id(), scheduleID);
  EXPECT_EQ(rule->schedule()->rule(), rule.get());
  EXPECT_EQ(rule->schedule()->days, (std::vector<int>{2, 4}));
  EXPECT_EQ(rule->schedule()->startMinutes, 900);
  EXPECT_EQ(rule->schedule()->endMinutes, 1020);
  EXPECT_EQ(rule->schedule()->actionRaw, "allow");

  const auto list = context.find<Blocklist>(listID);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->categoryRaw, "doh");
  EXPECT_EQ(list->sourceURL.absoluteString(), "https://lists.example/doh.txt");
  EXPECT_EQ(list->lastUpdated->sinceReference, oddMoment);
  EXPECT_EQ(list->domainCount, 4242);
  EXPECT_FALSE(list->enabled);

  const auto router = context.find<Router>(routerID);
  ASSERT_TRUE(router);
  EXPECT_EQ(router->brandRaw, "openWrt");
  EXPECT_EQ(router->model, "One");
  EXPECT_EQ(router->gatewayIP, "192.168.1.1");
  EXPECT_EQ(router->adapterTypeRaw, "openWrt");
  EXPECT_EQ(router->keyringRef, "openwrt@192.168.1.1");
  EXPECT_EQ(router->lastReachable->sinceReference, oddMoment);
  EXPECT_EQ(router->macAddress, "a8:00:00:00:00:fe");
  EXPECT_EQ(router->manufacturer, "GL.iNet");
  EXPECT_EQ(router->firmwareVersion, "23.05");
  EXPECT_EQ(router->username, "root");
  EXPECT_TRUE(router->useHTTPS);
}

TEST_F(StoreFile, FetchOrderIsInsertionOrderAcrossReopens) {
  std::vector<UUID> order;
  {
    auto container = open();
    auto& context = container->mainContext();
    auto anna = newProfile(context, "Anna");
    for (int i = 0; i < 6; ++i) {
      // Ids are random, so their order says nothing about insertion order.
      auto rule = newRule(context, RuleKind::blockDomain, "site" + std::to_string(i) + ".com", nullptr);
      order.push_back(rule->id());
    }
    // Linked in reverse, to the person.
    auto rules = context.fetch<Rule>();
    // The person's list must follow the order in which the rules were inserted, not the order in
    // which they were linked; linking in reverse makes the two differ.
    for (auto it = rules.rbegin(); it != rules.rend(); ++it) context.setProfile(**it, anna.get());
    context.save();
  }
  auto container = open();
  auto& context = container->mainContext();
  std::vector<UUID> fetched, linked;
  for (const auto& rule : context.fetch<Rule>()) fetched.push_back(rule->id());
  for (const auto* rule : context.fetch<Profile>().front()->rules()) linked.push_back(rule->id());
  EXPECT_EQ(fetched, order);
  EXPECT_EQ(linked, order);
  // Records inserted after a reopen come after the stored ones.
  newRule(context, RuleKind::blockDomain, "later.com", nullptr);
  // The new rule is not saved, yet it already takes its place after the stored ones.
  EXPECT_EQ(context.fetch<Rule>().back()->value, "later.com");
}

TEST_F(StoreFile, DeletionsReachTheFileAndItsForeignKeysCarryTheSameRules) {
  UUID annaID, laptopID;
  {
    auto container = open();
    auto& context = container->mainContext();
    auto anna = newProfile(context, "Anna");
    auto ben = newProfile(context, "Ben");
    auto laptop = newDevice(context, "a8:00:00:00:00:01", anna.get());
    newScheduleRule(context, "Night", {1}, 1320, 420, anna.get());
    newScheduleRule(context, "Own", {1}, 60, 120, nullptr, laptop.get());
    newRule(context, RuleKind::blockDomain, "ben.com", ben.get());
    context.save();
    // This person was saved first, so the next save has to remove rows that are already in the
    // file, the person's rule among them.
    context.deleteRecord(*ben);
    context.save();
    annaID = anna->id();
    laptopID = laptop->id();
  }
  // The file's own rules, without the app: deleting a person row nulls its devices and takes its
  // rules and their schedules; deleting a device row takes its rules.
  executeOn(path, "DELETE FROM Profile WHERE id = '" + annaID.description() + "'");
  {
    auto container = open();
    auto& context = container->mainContext();
    EXPECT_EQ(context.fetchCount<Profile>(), 0u);
    ASSERT_EQ(context.fetchCount<Device>(), 1u);
    EXPECT_EQ(context.fetch<Device>().front()->profile(), nullptr);
    // Night went with the person. Own hangs on the device, whose row stays, so this rule and its
    // schedule are the ones left.
    ASSERT_EQ(context.fetchCount<Rule>(), 1u);
    EXPECT_EQ(context.fetch<Rule>().front()->value, "Own");
    EXPECT_EQ(context.fetchCount<Schedule>(), 1u);
  }
  // The container above is closed by now. An open one has already read the household and would not
  // notice a row removed behind its back.
  executeOn(path, "DELETE FROM Device WHERE id = '" + laptopID.description() + "'");
  auto container = open();
  EXPECT_EQ(container->mainContext().fetchCount<Rule>(), 0u);
  // The schedule goes in two steps: deleting the device's row takes the rule, and the rule's row
  // takes the schedule.
  EXPECT_EQ(container->mainContext().fetchCount<Schedule>(), 0u);
}

TEST_F(StoreFile, AFailedSaveThrowsAndKeepsItsEditsForTheNextSave) {
  auto container = open(ModelContainer::Options{std::chrono::milliseconds(0)});
  auto& context = container->mainContext();
  auto anna = newProfile(context, "Anna");
  context.save();

  int saves = 0;
  // Saves of other contexts are signalled here too, so the handler counts just those of this one.
  const auto subscription = StoreSaves::subscribe([&](const SaveEvent& event) {
    if (event.context == &context) ++saves;
  });
  anna->name = "Anna Lee";
  auto phone = newDevice(context, "a8:00:00:00:00:01", anna.get());

  // Another connection holds the write lock, so this save cannot go through.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // An immediate transaction takes the write lock without changing a row, so the rollback later
  // leaves the file as it was.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  try {
    context.save();
    FAIL() << "the save went through";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreErrorKind::save);
    EXPECT_EQ(error.message(), "Couldn't save the household store: database is locked");
  }
  // No signal may go out for a failed save, or listeners would react to data that is not in the
  // file.
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(context.hasChanges());
  // The edit and the new link stay in memory, and the context still knows that they are unsaved,
  // so the second save writes them without the test repeating them.
  EXPECT_EQ(anna->name, "Anna Lee");
  EXPECT_EQ(phone->profile(), anna.get());

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  context.save();
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(context.hasChanges());
  // Closed before the reopen, because the file is held until then; the new container can therefore
  // show just what reached the file.
  container.reset();
  auto reopened = open();
  EXPECT_EQ(reopened->mainContext().fetch<Profile>().front()->name, "Anna Lee");
  EXPECT_EQ(reopened->mainContext().fetch<Profile>().front()->devices().size(), 1u);
}

std::string openFailure(const std::string& path) {
  try {
    // The container is a temporary and closes at once, so a successful try leaves the store free
    // for the next step.
    ModelContainer::openFile(path);
  } catch (const StoreError& error) {
    return error.message();
  }
  return "opened";
}

// A full disk, at the store's first opening and at a save, is said in a household's words; once
// there is room the store opens and the edits the failed save kept are written.
TEST(StoreOnASmallDisk, AFullDiskIsSaidSoAndTheStoreWorksOnceThereIsRoom) {
  SmallFileSystem disk(1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  const std::string path = (disk.path() / "Hearthwall.store").string();
  disk.fill();
  // An opening that has to create the store needs room too, so it already fails here.
  EXPECT_EQ(openFailure(path),
            "The disk holding " + disk.path().string() + " is full: free some space, then open Hearthwall again");
  disk.empty();

  auto container = ModelContainer::openFile(path);
  // Saved while there is room, so the failure below comes at a save to a working store and not at
  // its creation.
  newProfile(container->mainContext(), "Anna");
  container->mainContext().save();
  disk.fill();
  // 200 names of 2000 characters make about 400,000 bytes, so the save cannot fit into what is
  // left on the filled disk.
  for (int i = 0; i < 200; ++i) newProfile(container->mainContext(), std::string(2000, 'a' + i % 26));
  try {
    container->mainContext().save();
    ADD_FAILURE() << "saved on a full disk";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.message(), "Couldn't save the household store: the disk holding " + disk.path().string() +
                                   " is full. Free some space, then try again.");
  }
  disk.empty();
  // Nothing is inserted again here: the 200 profiles of the failed save are still pending, and
  // with the one saved earlier they make the 201 counted after the reopen.
  container->mainContext().save();
  container.reset();
  EXPECT_EQ(ModelContainer::openFile(path)->mainContext().fetchCount<Profile>(), 201u);
}

// A read-only spell: the store's file system read-only names the file and the step; "-wal" and
// "-shm" left read-only beside a store made writable again get the store's mode, and it opens.
TEST(StoreOnASmallDisk, AfterAReadOnlySpellTheStoreOpensAgain) {
  SmallFileSystem disk(4 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  const std::string path = (disk.path() / "Hearthwall.store").string();
  {
    auto container = ModelContainer::openFile(path);
    newProfile(container->mainContext(), "Anna");
    container->mainContext().save();
  }
  // The block above has closed the store, so this test holds no open file on the disk when it
  // turns read-only.
  ASSERT_TRUE(disk.setReadOnly(true));
  const auto readOnlyText = [](const std::filesystem::path& folder) {
    return "The household store's folder " + folder.string() +
           " is on a read-only file system. Make it writable again, then open Hearthwall again.";
  };
  EXPECT_EQ(openFailure(path), readOnlyText(disk.path()));
  // The app's way in makes the folder first (and sets its mode): neither step may hide the case
  // behind the system call's words, for the folder that is there and for one still to be made.
  for (const auto& folder : {disk.path(), disk.path() / "Hearthwall"}) {
    try {
      RecordingLogger log;
      // Uses the real file operations, since the condition under test comes from the system and
      // not from a recorded failure.
      HearthwallSchema::makeContainer(false, folder, systemFileOperations(), log);
      ADD_FAILURE() << "opened on a read-only file system";
    } catch (const StoreError& error) {
      EXPECT_EQ(error.message(), readOnlyText(folder));
    }
  }
  ASSERT_TRUE(disk.setReadOnly(false));

  // What a spell with the store's own mode read-only leaves: companions made read-only with it.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  for (const char* suffix : {"-wal", "-shm"}) {
    // Creates the companion empty; a log without bytes holds no pages, so it cannot alter the
    // store.
    std::ofstream(path + suffix).close();
    ASSERT_EQ(::chmod((path + suffix).c_str(), 0400), 0);
  }
  auto container = ModelContainer::openFile(path);
  EXPECT_EQ(container->mainContext().fetchCount<Profile>(), 1u);
  for (const char* suffix : {"-wal", "-shm"}) {
    // Read while the container is still open, as SQLite normally removes both companions when the
    // last connection closes.
    struct stat companion {};
    ASSERT_EQ(::stat((path + suffix).c_str(), &companion), 0) << suffix;
    // The mask keeps the permission and special bits and drops the file type, leaving a value that
    // can be compared with 0600.
    EXPECT_EQ(companion.st_mode & 07777, 0600u) << suffix << " takes the store's own mode";
  }
}

// A store written before routers' owed removals had a table (schema 1) opens with its records,
// gains the table, and keeps a removal across a reopen.
TEST_F(StoreFile, AnOlderStoreGainsTheRemovalsTableAndKeepsItsRecords) {
  UUID routerID;
  {
    auto container = open();
    auto router = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "", "192.168.1.1",
                                           RouterAdapterType::openWrt, std::string("openwrt@192.168.1.1"),
                                           std::nullopt);
    routerID = router->id();
    container->mainContext().insert(router);
    container->mainContext().save();
  }
  // Turns the current store back into an older one: the table goes and the version number returns
  // to 1, so the next open has an upgrade to do.
  executeOn(path, "DROP TABLE RouterRemoval; PRAGMA user_version = 1");
  UUID removalID;
  {
    auto container = open();
    auto& context = container->mainContext();
    ASSERT_EQ(context.fetchCount<Router>(), 1u);
    // The upgrade must add to the file and not rebuild it, so the router is still there under its
    // old id.
    EXPECT_EQ(context.fetch<Router>().front()->id(), routerID);
    EXPECT_EQ(context.fetchCount<RouterRemoval>(), 0u);
    // Covers a host with a port and an absent keyring reference, which must come back as absent
    // and not as an empty text.
    auto removal = std::make_shared<RouterRemoval>(UUID::random(), "192.168.8.1:8080", true, "admin", std::nullopt,
                                                   Moment{726000000.5});
    removalID = removal->id();
    context.insert(removal);
    context.save();
  }
  auto container = open();
  const auto removals = container->mainContext().fetch<RouterRemoval>();
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals.front()->id(), removalID);
  EXPECT_EQ(removals.front()->host, "192.168.8.1:8080");
  EXPECT_TRUE(removals.front()->useHTTPS);
  EXPECT_EQ(removals.front()->username, "admin");
  EXPECT_EQ(removals.front()->keyringRef, std::nullopt);
  EXPECT_EQ(removals.front()->recordedAt, Moment{726000000.5});
  container->mainContext().deleteRecord(*removals.front());
  container->mainContext().save();
  // The reopen shows that the delete reached the file and not just the context.
  container.reset();
  EXPECT_EQ(open()->mainContext().fetchCount<RouterRemoval>(), 0u);
}

TEST_F(StoreFile, UsesWriteAheadLoggingAndRefusesFilesItCannotRead) {
  {
    auto container = open();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // Asked through a separate connection: write-ahead logging is recorded in the database file
    // itself, so another connection sees it too.
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
  // The container is closed, so this changes a file at rest. A schema number above the known ones
  // must be refused, because its layout cannot be assumed.
  executeOn(path, "PRAGMA user_version = 3");
  EXPECT_THROW(
      {
        try {
          open();
        } catch (const StoreError& error) {
          EXPECT_EQ(error.message(),
                    "Couldn't open the household store: it was written by a newer version of Hearthwall (schema 3)");
          // Passes the error on after its text has been checked, so that EXPECT_THROW can check
          // its type.
          throw;
        }
      },
      StoreError);

  const auto other = dir.file("Other.store");
  // A valid SQLite file with a table of some other program: being a database is not enough to be
  // opened as a store.
  executeOn(other, "CREATE TABLE notes (text TEXT)");
  EXPECT_THROW(ModelContainer::openFile(other), StoreError);
  const auto garbage = dir.file("Garbage.store");
  // 4096 bytes of one letter lack SQLite's file header, so this is no database at all.
  std::ofstream(garbage) << std::string(4096, 'x');
  EXPECT_THROW(ModelContainer::openFile(garbage), StoreError);
}

TEST_F(StoreFile, OneContainerHoldsTheFileAndASecondIsRefusedUntilItGoes) {
  // Two containers on one file each read the household once and save whole rows: the idle one's
  // next save would undo the other's edits. So the second is refused while the first lives.
  auto first = open();
  newProfile(first->mainContext(), "Anna");
  first->mainContext().save();
  try {
    open();
    ADD_FAILURE() << "a second container opened the held store";
  } catch (const StoreError& error) {
    // The refusal has its own kind, which lets a caller tell it from a store that cannot be opened
    // or saved.
    EXPECT_EQ(error.kind(), StoreErrorKind::inUse);
    EXPECT_EQ(error.message(),
              "Another Hearthwall is using the household store (" + path + "). Quit it, then open Hearthwall again.");
  }
  // Destroying the container releases the file, and the next open succeeds with the saved profile
  // in place.
  first.reset();
  const auto second = open();
  ASSERT_EQ(second->mainContext().fetchCount<Profile>(), 1u);
  EXPECT_EQ(second->mainContext().fetch<Profile>()[0]->name, "Anna");
}

TEST(StoreSaves, EverySuccessfulSaveIsSignalledWithWhatItWrote) {
  auto container = ModelContainer::openInMemory();
  auto& context = container->mainContext();
  std::vector<SaveEvent> events;
  auto subscription = StoreSaves::subscribe([&](const SaveEvent& event) {
    // Copies the event, so it can be examined after the handler has returned.
    if (event.context == &context) events.push_back(event);
  });
  auto anna = newProfile(context, "Anna");
  auto ben = newProfile(context, "Ben");
  context.save();
  // The second save mixes two kinds of change, one edited and one removed record, and they are
  // counted separately.
  anna->name = "Anna Lee";
  context.deleteRecord(*ben);
  context.save();
  context.save();  // nothing to write: still a save
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].inserted, 2u);
  EXPECT_EQ(events[1].updated, 1u);
  EXPECT_EQ(events[1].deleted, 1u);
  EXPECT_EQ(events[2].inserted + events[2].updated + events[2].deleted, 0u);

  // A handler may cancel another one during a notification; that one is not called.
  int later = 0;
  // Declared before the first handler, which captures it by reference, and filled once that
  // handler is registered.
  SaveSubscription second;
  auto first = StoreSaves::subscribe([&](const SaveEvent&) { second.cancel(); });
  // The order matters: the first handler runs before this one and cancels it during the same
  // notification, so later stays 0.
  second = StoreSaves::subscribe([&](const SaveEvent&) { ++later; });
  context.save();
  EXPECT_EQ(later, 0);
  subscription.cancel();
  context.save();
  // Three saves from before and the one with the cancelling handler; the last save came after this
  // subscription was cancelled.
  EXPECT_EQ(events.size(), 4u);
}

TEST(Store, RecordsOutliveTheirContextWithoutLinks) {
  std::shared_ptr<Device> phone;
  {
    auto container = ModelContainer::openInMemory();
    auto& context = container->mainContext();
    auto anna = newProfile(context, "Anna");
    // This shared pointer is declared outside the block, so the device survives while the
    // container, its context and the profile go.
    phone = newDevice(context, "a8:00:00:00:00:01", anna.get());
  }
  EXPECT_FALSE(phone->isInserted());
  // profile() returns a plain pointer, so the link must be cleared when the context goes, or it
  // would point at a destroyed profile.
  EXPECT_EQ(phone->profile(), nullptr);
}

}  // namespace
}  // namespace hearthwall
