// The discovery service on virtual time with a scripted scanner and the real store: the first
// scan and later ones with the new-device hook's names, overlapping scans, the router listing
// asked anew for each scan, a vendor table that cannot be loaded, a store that refuses the merge,
// and the auto-scan loop's timing.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "Hearthwall/services/DiscoveryService.h"
#include "HearthwallData/ModelContainer.h"
#include "Hearthwall/testing/ServiceRig.h"
#include "testing/RecordingLogger.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using Summary = DiscoveryService::ScanSummary;

// The address is dereferenced straight from the parser, so it must be well formed. The vendor
// stays unset; a test that needs one fills it in by hand.
DiscoveredDevice seen(const std::string& mac, std::optional<std::string> hostname, bool online = true) {
  DiscoveredDevice device;
  device.mac = *MACAddress::parse(mac);
  device.hostname = std::move(hostname);
  device.isOnline = online;
  return device;
}

// A router that lists no clients: only its identity matters here.
struct NamedListing final : RouterClientListing {
  GatewayInfo gatewayInfo() override { return {}; }
  std::vector<RouterClient> clients() override { return {}; }
};

// Drives the real service and store with a scanner that returns whatever report the test put in
// next. The scanner and the loader record their calls, so tests can count scans and vendor loads.
class DiscoveryTest : public testing::Test {
 protected:
  void SetUp() { makeService(ModelContainer::openInMemory()); }

  // Also called by a test to swap the in-memory store for one on disk. The container is set first
  // because the service works on that container's main context.
  void makeService(std::unique_ptr<ModelContainer> store) {
    container = std::move(store);
    DiscoveryService::Dependencies dependencies;
    dependencies.context = &container->mainContext();
    dependencies.loadVendorTable = [this]() -> std::shared_ptr<const OUIDatabase> {
      // Counted before the throw, so a failed load counts as an attempt too. The table is looked
      // up when the load runs, so a test can set it to null after the service is made.
      ++vendorLoads;
      if (!vendorTable)
        throw OUIDatabaseError(OUIDatabaseErrorKind::missing, "oui.tsv missing from HearthwallDiscovery resources");
      return vendorTable;
    };
    dependencies.scanner = [this](std::shared_ptr<const OUIDatabase> oui,
                                  std::shared_ptr<RouterClientListing> listing) {
      scans.push_back({std::move(oui), std::move(listing)});
      ScanReport report = next;
      // The times come from the rig's clock and overwrite those in the report. The end is placed
      // scanSeconds later without moving the clock, which gives each scan a duration of 7.25
      // seconds.
      report.startedAt = rig.clock.now();
      report.finishedAt = rig.clock.now().adding(scanSeconds);
      return report;
    };
    dependencies.logger = log;
    discovery = DiscoveryService::make(rig.work, dependencies);
    // One entry for each call of the hook, so the outer size counts calls and the inner lists hold
    // the names of one merge.
    discovery->onNewDevices = [this](const std::vector<std::string>& names) { hooked.push_back(names); };
  }

  // One whole scan: the vendor table (first time), the pass and the merge.
  void scanOnce(ScanReport report) {
    // Set before the scan starts, because the scanner copies it when the worker gets to it and not
    // when scan() is called.
    next = std::move(report);
    discovery->scan();
    rig.settle();
  }

  testsupport::ServiceRig rig;
  std::unique_ptr<ModelContainer> container;
  // A single prefix, A80000, which the addresses starting with a8:00:00 share.
  std::shared_ptr<const OUIDatabase> vendorTable = std::make_shared<OUIDatabase>("A80000\tAcme Devices\n");
  int vendorLoads = 0;
  struct Scan {
    std::shared_ptr<const OUIDatabase> oui;
    std::shared_ptr<RouterClientListing> listing;
  };
  std::vector<Scan> scans;
  ScanReport next;
  double scanSeconds = 7.25;
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::shared_ptr<DiscoveryService> discovery;
  std::vector<std::vector<std::string>> hooked;
};

TEST_F(DiscoveryTest, TheFirstScanFillsTheStoreQuietlyAndLaterScansNameTheirNewDevices) {
  ScanReport first;
  // One device with a name, one without, and one offline that the store has never seen. The first
  // two are stored, so the summary below counts 2 online and 2 new.
  first.devices = {seen("a8:00:00:00:00:01", "anna-phone"), seen("a8:00:00:00:00:02", std::nullopt),
                   seen("a8:00:00:00:00:03", "printer", false)};
  first.gateway = GatewayInfo{"192.168.1.1", MACAddress::parse("a8:00:00:00:00:fe"), "Acme", "R1", "1.0"};
  first.issues = {{DiscoverySource::mdns, "The service browse failed."}};
  first.notes = {"A note."};
  const Moment startedAt = rig.clock.now();
  scanOnce(first);

  EXPECT_TRUE(hooked.empty()) << "the first scan into an empty store tells nobody";
  EXPECT_EQ(container->mainContext().fetchCount<Device>(), 2u) << "an unknown offline device is not stored";
  EXPECT_EQ(container->mainContext().fetchCount<Router>(), 1u);
  EXPECT_EQ(discovery->lastScan().get(), (Summary{startedAt.adding(7.25), 7.25, 2, 2}));
  EXPECT_EQ(discovery->issues().get(), first.issues);
  EXPECT_EQ(discovery->notes().get(), first.notes);
  EXPECT_FALSE(discovery->isScanning().get());
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].oui, vendorTable);

  // Known devices only: nothing new, no hook.
  rig.clock.advance(60);
  // The same report a minute later finds both stored devices again, and the offline printer is
  // still left out, so the merge creates nothing.
  scanOnce(first);
  EXPECT_TRUE(hooked.empty());
  EXPECT_EQ(discovery->lastScan().get()->newDevices, 0);

  // Two newcomers, and one already known.
  rig.clock.advance(60);
  ScanReport later;
  later.devices = {seen("a8:00:00:00:00:01", "anna-phone"), seen("a8:00:00:00:00:04", "bens-laptop"),
                   seen("a8:00:00:00:00:05", std::nullopt)};
  // The scripted scanner looks up no vendors, so it is set here. Without a host name the display
  // name falls back to the vendor followed by "device".
  later.devices[2].vendor = "Acme Devices";
  scanOnce(later);
  ASSERT_EQ(hooked.size(), 1u);
  EXPECT_EQ(hooked[0], (std::vector<std::string>{"bens-laptop", "Acme Devices device"}))
      << "the display names of exactly the records this merge created";
  EXPECT_EQ(discovery->lastScan().get()->newDevices, 2);
  EXPECT_EQ(discovery->lastScan().get()->online, 3);
  // Three scans have run by now, and the table loaded for the first served them all.
  EXPECT_EQ(vendorLoads, 1);
}

TEST_F(DiscoveryTest, AScanWhileOneRunsReturnsAtOnce) {
  next.devices = {seen("a8:00:00:00:00:01", "anna-phone")};
  discovery->scan();
  EXPECT_TRUE(discovery->isScanning().get());
  bool secondDone = false;
  // The first scan hasn't been settled, so it still counts as running. The second returns without
  // starting a pass, and its completion runs inside the call itself.
  discovery->scan([&] { secondDone = true; });
  EXPECT_TRUE(secondDone) << "not queued";
  EXPECT_TRUE(discovery->isScanning().get());
  rig.settle();
  EXPECT_FALSE(discovery->isScanning().get());
  EXPECT_EQ(scans.size(), 1u);
}

TEST_F(DiscoveryTest, EveryScanAsksForTheRouterListingAnew) {
  std::shared_ptr<RouterClientListing> connected;
  int asked = 0;
  // Captures the variable by reference, so assigning connected between the scans changes what the
  // service gets the next time it asks.
  discovery->routerListingProvider = [&] {
    ++asked;
    return connected;
  };
  scanOnce({});
  connected = std::make_shared<NamedListing>();
  scanOnce({});
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0].listing, nullptr) << "no router connected yet: the scanner finds it itself";
  EXPECT_EQ(scans[1].listing, connected) << "connected later, used without rewiring";
  EXPECT_EQ(asked, 2);
}

TEST_F(DiscoveryTest, AMissingVendorTableIsNotedOnceAndNeverLoadedAgain) {
  vendorTable = nullptr;
  ScanReport report;
  report.notes = {"Your network is a /16; only the /22 around this computer is ping-swept."};
  next = report;
  discovery->scan();
  // Stepped by hand and not with settle(), because the note is visible only between the failed
  // load and the end of the scan: main starts the work, the worker runs the load, main publishes
  // the note.
  rig.main.runReady();
  rig.worker.runNext();  // the vendor table load fails
  rig.main.runReady();
  EXPECT_EQ(discovery->notes().get(), std::vector<std::string>{std::string(DiscoveryService::vendorTableNote)});
  // The scan goes on without a table: the scanner receives null and its report is still used.
  rig.settle();
  EXPECT_EQ(discovery->notes().get(), report.notes) << "the report's notes replace the whole list";
  EXPECT_EQ(scans[0].oui, nullptr);

  std::vector<std::vector<std::string>> notes;
  // Collects each change during the second scan. The one expected value is the empty list of that
  // report, so the vendor note isn't shown even for a moment.
  const auto observation = discovery->notes().observe([&](const auto& value) { notes.push_back(value); });
  scanOnce({});
  EXPECT_EQ(vendorLoads, 1) << "not tried again";
  EXPECT_EQ(notes, (std::vector<std::vector<std::string>>{{}})) << "the note never comes back";
  EXPECT_EQ(scans[1].oui, nullptr);
}

TEST_F(DiscoveryTest, AStoreThatRefusesTheMergeKeepsTheLastSummaryAndSaysWhy) {
  TemporaryDirectory folder;
  const auto path = folder.file("Hearthwall.store");
  // The store has to be a file here, so that a second SQLite connection can open it and stand in
  // the way.
  makeService(ModelContainer::openFile(path, ModelContainer::Options{0ms}));
  ScanReport report;
  report.devices = {seen("a8:00:00:00:00:01", "anna-phone")};
  scanOnce(report);
  const auto saved = discovery->lastScan().get();
  ASSERT_TRUE(saved);

  // Another connection holds the write lock.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock without changing anything. The service's save then
  // fails with "database is locked" until the rollback.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  rig.clock.advance(60);
  ScanReport refused;
  refused.devices = {seen("a8:00:00:00:00:02", "new")};
  refused.gateway = GatewayInfo{"192.168.1.1", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  refused.issues = {{DiscoverySource::ping, "Ping failed."}};
  refused.notes = {"Fresh note."};
  scanOnce(refused);
  const std::string reason = "Couldn't save the household store: database is locked";
  EXPECT_EQ(discovery->error().get(), "Couldn't save scan results: " + reason);
  EXPECT_EQ(discovery->lastScan().get(), saved);
  // Issues and notes describe the scan and not the store, so they are replaced even though the
  // merge was refused. Only the summary stays at the last saved scan.
  EXPECT_EQ(discovery->issues().get(), refused.issues);
  EXPECT_EQ(discovery->notes().get(), refused.notes);
  EXPECT_FALSE(discovery->isScanning().get());
  EXPECT_TRUE(hooked.empty());
  EXPECT_TRUE(log->contains("Saving scan failed: " + reason));

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  rig.clock.advance(60);
  // The device is already known, but the scan ends two minutes after the first, so its summary
  // differs from the saved one.
  scanOnce(report);
  EXPECT_EQ(discovery->error().get(), std::nullopt) << "the next save clears it";
  EXPECT_NE(discovery->lastScan().get(), saved);
}

TEST_F(DiscoveryTest, TheAutoScanStartsAtOnceAndWaitsItsIntervalAfterEachScan) {
  discovery->startAutoScan(DiscoveryService::autoScanInterval);
  // The loop is already running, so this call changes nothing. With 10 seconds in force, the 119
  // seconds below would have brought a second scan.
  discovery->startAutoScan(10s);
  rig.settle();
  EXPECT_EQ(scans.size(), 1u) << "the first scan comes without a wait";
  rig.main.advance(119s);
  rig.settle();
  EXPECT_EQ(scans.size(), 1u) << "the second call's interval is ignored";
  // 119 + 1 = 120 seconds after the first scan, which is the interval given in the first call.
  rig.main.advance(1s);
  rig.settle();
  EXPECT_EQ(scans.size(), 2u);

  // A toolbar scan under way when the loop comes round: the loop waits a whole interval again.
  rig.main.advance(119s);
  // Started at 119 seconds and left unsettled, so it is still under way when the loop wakes at
  // 120. The loop's own scan returns at once, and its next turn comes 120 seconds later.
  discovery->scan();
  rig.main.advance(1s);
  rig.settle();
  EXPECT_EQ(scans.size(), 3u) << "only the toolbar's scan ran";
  rig.main.advance(120s);
  rig.settle();
  EXPECT_EQ(scans.size(), 4u);

  // Dropping the fixture's pointer must be enough to end the service, so the loop may not keep it
  // alive. No timer may be left waiting either.
  discovery.reset();
  rig.main.advance(600s);
  rig.settle();
  EXPECT_EQ(scans.size(), 4u) << "the loop ends with the service";
  EXPECT_EQ(rig.main.waitingCount(), 0u);
}

}  // namespace
}  // namespace hearthwall
