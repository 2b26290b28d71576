// Merging scans into device records and the router record.
#include "support/RepositoryFixture.h"

#include <sqlite3.h>

#include "HearthwallData/StoreError.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

using ScanMerge = RepositoryTest;
using Result = DeviceRepository::ApplyResult;

// Exercises how a scan's findings are merged into stored device records, and how a detected
// gateway is merged into the router record. Tests fill the context through fixture helpers, call
// the repository, then read the same record objects back to see what changed and what stayed. The
// counts compared are, in order, records inserted, records updated and records that went from
// online to offline. The last test leaves the fixture and uses a store file, because it needs a
// second SQLite connection that can block the save.
TEST_F(ScanMerge, CountsAndMatchesTable) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, bool>> stored;  // MAC text, online
    std::vector<std::pair<std::string, bool>> scan;    // MAC text, online
    Result result;
    std::size_t recordsAfter;
  };
  // The counts follow from the rows. With an empty scan, two stored devices give {0, 0, 1} because
  // one of them was already offline and does not count as going offline. In the last row the
  // upper-case text does not match, so the scan inserts a second record and the stored one, now
  // unmatched, goes offline: {1, 0, 1} and two records.
  const Case cases[] = {
      {"an empty scan sets everyone offline",
       {{"a8:00:00:00:00:01", true}, {"a8:00:00:00:00:02", false}},
       {},
       {0, 0, 1},
       2},
      {"an unknown offline device makes no record", {}, {{"a8:00:00:00:00:01", false}}, {0, 0, 0}, 0},
      {"a known offline device is updated and goes offline",
       {{"a8:00:00:00:00:01", true}},
       {{"a8:00:00:00:00:01", false}},
       {0, 1, 1},
       1},
      {"the same new MAC twice: one insert, one update",
       {},
       {{"a8:00:00:00:00:01", true}, {"a8:00:00:00:00:01", true}},
       {1, 1, 0},
       1},
      {"an online match stays online", {{"a8:00:00:00:00:01", true}}, {{"a8:00:00:00:00:01", true}}, {0, 1, 0}, 1},
      {"MAC texts compare exactly", {{"A8:00:00:00:00:01", true}}, {{"a8:00:00:00:00:01", true}}, {1, 0, 1}, 2},
  };
  for (const auto& c : cases) {
    // The cases share one context, so the devices of the case before are deleted first; the save
    // below writes these deletions together with the new rows.
    for (const auto& device : context.fetch<Device>()) context.deleteRecord(*device);
    for (const auto& [text, online] : c.stored) device({text}, online);
    context.save();
    std::vector<DiscoveredDevice> scan;
    for (const auto& [text, online] : c.scan) scan.push_back(discovered(text, online));
    // Discards the saves counted during set-up, so that the count checked after the merge is the
    // merge's own.
    takeSaves();
    EXPECT_EQ(repository.apply(scan, Moment{5000}), c.result) << c.name;
    // One save for the whole merge, even when the scan is empty or changes no record.
    EXPECT_EQ(takeSaves(), 1) << c.name;
    EXPECT_EQ(context.fetchCount<Device>(), c.recordsAfter) << c.name;
    EXPECT_FALSE(context.hasChanges()) << c.name;
  }
}

TEST_F(ScanMerge, ANewDeviceIsFirstSeenNowAndTakesWhatTheScanReports) {
  auto d = discovered("a8:00:00:00:00:01", true);
  d.ipv4 = "192.168.1.20";
  d.hostname = "ipad";
  d.mdnsName = "Anna's iPad";
  d.model = "iPad13,1";
  d.vendor = "Apple";
  d.suggestedType = DeviceType::tablet;
  d.connection = "wifi";
  d.sources = {DiscoverySource::mdns, DiscoverySource::arp};
  // The fraction shows that the moment handed in is kept unrounded as both first and last
  // sighting.
  const Moment now{787000000.123};
  repository.apply({d}, now);
  const auto device = context.fetch<Device>().front();
  EXPECT_EQ(device->macAddresses, std::vector<std::string>{"a8:00:00:00:00:01"});
  EXPECT_EQ(device->firstSeen, now);
  EXPECT_EQ(device->lastSeen, now);
  EXPECT_TRUE(device->isOnline);
  EXPECT_EQ(device->currentIP, "192.168.1.20");
  EXPECT_EQ(device->hostname, "ipad");
  EXPECT_EQ(device->mdnsName, "Anna's iPad");
  EXPECT_EQ(device->model, "iPad13,1");
  EXPECT_EQ(device->vendor, "Apple");
  EXPECT_EQ(device->type(), DeviceType::tablet);
  EXPECT_EQ(device->connection, "wifi");
  // The scan names mdns before arp; the record lists arp first and keeps mdns under the text
  // bonjour.
  EXPECT_EQ(device->sourcesRaw, (std::vector<std::string>{"arp", "bonjour"}));
  // A new record starts without a custom name, a block or a user-set kind: the suggested tablet
  // kind does not count as set by the user.
  EXPECT_EQ(device->customName, std::nullopt);
  EXPECT_FALSE(device->isBlocked);
  EXPECT_FALSE(device->typeIsUserSet);
}

TEST_F(ScanMerge, UpdatesKeepWhatThePersonDecidedAndWhatTheScanDoesNotSay) {
  auto anna = profile("Anna");
  // The checks below rely on the first and last sightings of Moment 100 that this record starts
  // with. It is offline, so an offline match adds nothing to the third count.
  auto stored = device({"a8:00:00:00:00:01", "a8:00:00:00:00:02"}, false);
  stored->customName = "Den TV";
  stored->currentIP = "10.0.0.5";
  stored->hostname = "tv";
  stored->isThisComputer = true;
  stored->setSources({DiscoverySource::router});
  stored->pausedUntil = Moment{9999};
  context.setProfile(*stored, anna.get());

  // Matched through the second MAC text, offline: the known address and last sighting stay.
  auto offline = discovered("a8:00:00:00:00:02", false);
  offline.ipv4 = "10.0.0.9";
  offline.suggestedType = DeviceType::tv;
  offline.sources = {DiscoverySource::ping};
  EXPECT_EQ(repository.apply({offline}, Moment{200}), (Result{0, 1, 0}));
  EXPECT_EQ(context.fetchCount<Device>(), 1u);
  EXPECT_EQ(stored->currentIP, "10.0.0.5");
  EXPECT_EQ(stored->lastSeen, Moment{100});
  EXPECT_EQ(stored->hostname, "tv");
  // An offline match still passes on its suggested kind, unlike its address.
  EXPECT_EQ(stored->type(), DeviceType::tv);
  // Sources add up: the stored router source stays and the scan's ping joins it.
  EXPECT_EQ(stored->sources(), (std::set<DiscoverySource>{DiscoverySource::router, DiscoverySource::ping}));
  EXPECT_TRUE(stored->isThisComputer);

  // Online: the address and sighting follow; the kind follows suggestions until the parent sets one.
  auto online = discovered("a8:00:00:00:00:01", true);
  online.ipv4 = "10.0.0.9";
  online.suggestedType = DeviceType::console;
  repository.apply({online}, Moment{300});
  EXPECT_EQ(stored->currentIP, "10.0.0.9");
  EXPECT_EQ(stored->lastSeen, Moment{300});
  EXPECT_EQ(stored->type(), DeviceType::console);
  // An unknown suggestion carries no news, so the console kind from the scan before stays.
  online.suggestedType = DeviceType::unknown;
  repository.apply({online}, Moment{400});
  EXPECT_EQ(stored->type(), DeviceType::console);
  repository.setType(*stored, DeviceType::tv);
  online.suggestedType = DeviceType::phone;
  repository.apply({online}, Moment{500});
  EXPECT_EQ(stored->type(), DeviceType::tv);

  EXPECT_EQ(stored->customName, "Den TV");
  EXPECT_EQ(stored->firstSeen, Moment{100});
  EXPECT_EQ(stored->pausedUntil, Moment{9999});
  EXPECT_EQ(stored->profile(), anna.get());
  // Matching by either MAC text neither adds nor drops one.
  EXPECT_EQ(stored->macAddresses.size(), 2u);
}

TEST_F(ScanMerge, TheRouterIsFoundByAddressRepointedAndBranded) {
  GatewayInfo gateway{"192.168.1.254", mac("a8:00:00:00:00:fe"), "Arris", "BGW320-505", "3.21"};
  const auto created = repository.upsertRouter(gateway, Moment{10});
  EXPECT_EQ(created->brandRaw, "att");
  EXPECT_EQ(created->adapterTypeRaw, "dnsOnly");
  EXPECT_EQ(created->macAddress, "a8:00:00:00:00:fe");
  EXPECT_EQ(created->manufacturer, "Arris");
  EXPECT_EQ(created->firmwareVersion, "3.21");
  EXPECT_EQ(created->lastReachable, Moment{10});
  EXPECT_FALSE(created->useHTTPS);

  struct Case {
    std::optional<std::string> model;
    std::string brandBefore;
    std::string brandAfter;
  };
  // The brand comes from the model text, compared with case: BGW210 turns unknown into att, bgw210
  // does not. A model that points to no brand, or no model at all, leaves the stored brand alone
  // instead of resetting it to unknown.
  const Case cases[] = {
      {"BGW210", "unknown", "att"},
      {"bgw210", "unknown", "unknown"},
      {"Archer", "openWrt", "openWrt"},
      {std::nullopt, "openWrt", "openWrt"},
  };
  for (const auto& c : cases) {
    // The same record serves all cases, so the fields a case may change are put back before the
    // merge.
    created->brandRaw = c.brandBefore;
    created->model = "before";
    created->keyringRef = "openwrt@router";
    created->setAdapterType(RouterAdapterType::openWrt);
    // A new address re-points the one stored router; absent facts clear nothing.
    const auto router = repository.upsertRouter(
        GatewayInfo{"10.0.0.1", std::nullopt, std::nullopt, c.model, std::nullopt}, Moment{20});
    // Compares pointers: the merge must return the held object, not a new one with equal values.
    EXPECT_EQ(router, created);
    EXPECT_EQ(context.fetchCount<Router>(), 1u);
    EXPECT_EQ(router->gatewayIP, "10.0.0.1");
    EXPECT_EQ(router->brandRaw, c.brandAfter) << c.model.value_or("(no model)");
    EXPECT_EQ(router->model, c.model.value_or("before"));
    EXPECT_EQ(router->macAddress, "a8:00:00:00:00:fe");
    EXPECT_EQ(router->keyringRef, "openwrt@router");
    EXPECT_EQ(router->adapterType(), RouterAdapterType::openWrt);
  }
  // Of several routers, the one with the address is chosen.
  auto second = std::make_shared<Router>(UUID::random(), RouterBrand::unknown, "", "172.16.0.1",
                                         RouterAdapterType::dnsOnly, std::nullopt, std::nullopt);
  context.insert(second);
  EXPECT_EQ(repository.upsertRouter(GatewayInfo{"172.16.0.1", {}, {}, {}, {}}, Moment{30}), second);
}

TEST(ScanMergeStore, AFailedSaveIsPassedOnWithTheMergeLeftInTheContext) {
  // Declared first so that it is destroyed last, after the container has closed the file inside
  // it.
  TemporaryDirectory dir;
  const auto path = dir.file("Hearthwall.store");
  auto container = ModelContainer::openFile(path, ModelContainer::Options{std::chrono::milliseconds(0)});
  DeviceRepository repository(container->mainContext());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything, so the save from
  // the container's connection cannot get it.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  DiscoveredDevice found;
  found.mac = *MACAddress::parse("a8:00:00:00:00:01");
  found.isOnline = true;
  EXPECT_THROW(repository.apply({found}, Moment{1}), StoreError);
  // The count includes the record that has not reached the file.
  EXPECT_EQ(container->mainContext().fetchCount<Device>(), 1u);
  EXPECT_TRUE(container->mainContext().hasChanges());
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

}  // namespace
}  // namespace hearthwall
