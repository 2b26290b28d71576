// The app's service set on virtual time with fakes for every system piece: the build order, a
// set that starts nothing, the daemon manager made once on first use, a store that cannot be
// opened (no services, the settings copy done, no tray window), and the wiring: a parent's block
// reaching the daemon and the router once their syncs have started, discovery to the router
// service's client listing and to the new-device notification.
#include <gtest/gtest.h>

#include "Hearthwall/services/AppServices.h"
#include "HearthwallData/DeviceRepository.h"
#include "HearthwallData/StoreError.h"
#include "Hearthwall/testing/FakeRouter.h"
#include "Hearthwall/testing/ServiceRig.h"
#include "testing/FakeAuthenticator.h"
#include "testing/FakeDesktopNotifications.h"
#include "testing/FakeLaunchAtLogin.h"
#include "testing/FakeSecretStore.h"
#include "testing/FakeServiceManager.h"
#include "testing/FakeSessionEvents.h"
#include "testing/FakeTimeZoneSource.h"
#include "testing/MemorySettingsSuite.h"

namespace hearthwall {
namespace {

using testsupport::FakeRouter;
using testsupport::FakeRouterAdapter;

// `mac` must be a well-formed address, because the parse result is dereferenced without a check.
DiscoveredDevice online(const std::string& mac, std::string hostname) {
  DiscoveredDevice device;
  device.mac = *MACAddress::parse(mac);
  device.hostname = std::move(hostname);
  device.isOnline = true;
  return device;
}

// Each test builds its own HearthwallApp as a local from environment(). The app therefore goes
// away before these members, which the environment reaches through raw pointers and captured
// `this`.
class AppServicesTest : public testing::Test {
 protected:
  // Hands the app the fixture's own fakes, so a test can steer them and read back what the
  // services did. The callbacks read the fixture when they are called, not when the environment is
  // built.
  AppEnvironment environment() {
    AppEnvironment environment;
    environment.work = &rig.work;
    environment.clock = &rig.clock;
    environment.defaults = defaults;
    // The earlier suite holds the two values later checks look for: a tray choice of false and a
    // fail mode of open. `defaults` starts empty, so finding either one there shows that the copy
    // ran.
    environment.legacySuites = [this] {
      return std::vector<std::shared_ptr<SettingsSuite>>{std::make_shared<MemorySettingsSuite>(
          Json::object_t{{std::string(NotificationService::showInTrayKey), false}, {"filter.failMode", "open"}})};
    };
    // Reads `storeFails` at the moment the app opens its store, so a test must set the flag before
    // it constructs the app.
    environment.openStore = [this] {
      if (storeFails) throw StoreError(StoreErrorKind::open, "Couldn't open the household store: disk I/O error");
      return ModelContainer::openInMemory();
    };
    environment.helperClient = rig.client;
    environment.authenticator = std::make_shared<FakeAuthenticator>();
    environment.sessionEvents = sessionEvents;
    environment.secretStore = std::make_shared<FakeSecretStore>();
    environment.serviceManager = serviceManager;
    environment.timeZones = zones;
    // Adapters made for different credentials still share the one `router`, so `router.synced`
    // gathers the pushes of each of them.
    environment.makeRouterAdapter = [this](const OpenWrtCredentials& credentials) -> std::shared_ptr<RouterAdapter> {
      return std::make_shared<FakeRouterAdapter>(router, credentials);
    };
    // Stands in for a network scan. It notes the listing it was given, null included, and reports
    // whatever `found` holds at that moment, so a test changes `found` between scans to let a
    // device appear.
    environment.scanner = [this](std::shared_ptr<const OUIDatabase>, std::shared_ptr<RouterClientListing> listing) {
      listings.push_back(listing);
      ScanReport report;
      report.startedAt = rig.clock.now();
      report.finishedAt = rig.clock.now();
      report.devices = found;
      return report;
    };
    environment.loadVendorTable = [] { return std::make_shared<const OUIDatabase>(""); };
    environment.notifications = desktop;
    environment.launchAtLogin = std::make_shared<FakeLaunchAtLogin>();
    // Copies the name into a string, since a string_view doesn't keep the text it points to alive.
    environment.onStep = [this](std::string_view step) { steps.emplace_back(step); };
    return environment;
  }

  // Declared first and so destroyed last, after the fakes below.
  testsupport::ServiceRig rig;
  std::shared_ptr<MemorySettingsSuite> defaults = std::make_shared<MemorySettingsSuite>();
  std::shared_ptr<FakeSessionEvents> sessionEvents = std::make_shared<FakeSessionEvents>();
  std::shared_ptr<FakeServiceManager> serviceManager = std::make_shared<FakeServiceManager>();
  std::shared_ptr<FakeDesktopNotifications> desktop = std::make_shared<FakeDesktopNotifications>();
  std::shared_ptr<FakeTimeZoneSource> zones = std::make_shared<FakeTimeZoneSource>();
  FakeRouter router;
  bool storeFails = false;
  // One entry per scan, in scan order; null where the scan was given no router.
  std::vector<std::shared_ptr<RouterClientListing>> listings;
  std::vector<DiscoveredDevice> found;
  std::vector<std::string> steps;
};

TEST_F(AppServicesTest, TheSetIsBuiltInOrderAndStartsNothing) {
  HearthwallApp app(environment());
  ASSERT_NE(app.services(), nullptr);
  EXPECT_EQ(app.storeError(), nullptr);
  // Comparing the whole list makes a missing, extra or reordered step fail, not just a wrong first
  // or last one.
  EXPECT_EQ(steps,
            (std::vector<std::string>{"settings copy", "store", "lock", "discovery", "devices", "filter settings",
                                      "configuration sync", "activity", "router sync", "notifications", "wiring"}));
  const auto& services = *app.services();
  EXPECT_TRUE(services.container && services.discovery && services.devices && services.filterSync &&
              services.activity && services.router && services.lock && services.notifications);
  EXPECT_EQ(services.filterSync->settings().failMode().get(), FailMode::open) << "read after the settings copy";
  EXPECT_EQ(services.defaults, defaults) << "the views' switches go through the same suite";

  EXPECT_EQ(rig.worker.queued(), 0u) << "no scan, sync, push or monitor started";
  EXPECT_EQ(rig.main.waitingCount(), 0u);
  EXPECT_FALSE(services.notifications->isMonitoring());
  EXPECT_FALSE(zones->isListening());
  EXPECT_TRUE(serviceManager->calls().empty()) << "no daemon manager yet";
  // Together with the check above, this pins the listening to start(): building the service is not
  // enough.
  services.filterSync->start();
  EXPECT_TRUE(zones->isListening()) << "the configuration sync follows the system's time zone";

  const auto manager = app.helperManager();
  EXPECT_EQ(app.helperManager(), manager) << "made once, on first use";
  EXPECT_EQ(manager->state().get(), HelperState::unknown());
}

TEST_F(AppServicesTest, AStoreThatCannotOpenLeavesNoServicesAndNoTrayWindow) {
  storeFails = true;
  HearthwallApp app(environment());
  EXPECT_EQ(app.services(), nullptr);
  ASSERT_NE(app.storeError(), nullptr);
  EXPECT_EQ(describe(app.storeError()), "Couldn't open the household store: disk I/O error");
  // The store's own step is missing too, so a step is reported only once it has succeeded.
  EXPECT_EQ(steps, std::vector<std::string>{"settings copy"}) << "nothing after the store";
  EXPECT_EQ(defaults->boolean("app.migratedLegacySettings"), true) << "the copy ran before the store";
  EXPECT_EQ(defaults->object(NotificationService::showInTrayKey), Json(false));

  // The copy left false here. Storing true first means that the false from showsTray() can only
  // come from the missing services, not from the stored choice.
  defaults->set(NotificationService::showInTrayKey, true);
  EXPECT_FALSE(app.showsTray()) << "never without services";
  // The key already holds true, so a stray write of true would leave the value unchanged. Only the
  // count of writes can show it.
  const int writes = defaults->writes(NotificationService::showInTrayKey);
  app.setShowsTray(true);
  EXPECT_EQ(defaults->writes(NotificationService::showInTrayKey), writes) << "a write is ignored";
  EXPECT_FALSE(sessionEvents->isListening()) << "no app lock was made";
}

TEST_F(AppServicesTest, TheTrayWindowFollowsTheNotificationServicesChoice) {
  HearthwallApp app(environment());
  EXPECT_FALSE(app.showsTray()) << "the earlier name's choice, copied";
  // The choice starts as the copied false, so the two checks after this can pass only if the
  // setter reached the same suite the getter reads.
  app.setShowsTray(true);
  EXPECT_TRUE(app.showsTray());
  EXPECT_EQ(defaults->object(NotificationService::showInTrayKey), Json(true));
}

TEST_F(AppServicesTest, AParentsBlockReachesTheDaemonAndTheRouterOnceTheirSyncsHaveStarted) {
  using namespace std::chrono_literals;
  HearthwallApp app(environment());
  const auto& services = *app.services();
  rig.daemon->answerStatus(testsupport::runningStatus());
  DeviceRepository repository(services.container->mainContext());
  // Puts the phone in the store the services share, before either sync runs. It is the only
  // device, which is why front() below is the right one.
  repository.apply({online("a8:00:00:00:00:01", "anna-phone")}, rig.clock.now());
  const auto phone = services.container->mainContext().fetch<Device>().front();
  EXPECT_EQ(rig.main.waitingCount(), 0u) << "a save before the start sets nothing off";

  services.filterSync->start();
  services.router->start();
  // Stays empty until the callback runs, so the assertion below can tell a save that never
  // finished from one that failed.
  std::optional<Outcome<void>> saved;
  services.router->saveSettings({"192.168.1.1", false, "root", router.password},
                                [&](Outcome<void> outcome) { saved.emplace(std::move(outcome)); });
  // Lets both syncs make their first push. One configuration at the daemon and one empty block set
  // at the router are the baseline for the counts after the block.
  rig.main.advance(1s);
  rig.settle();
  ASSERT_TRUE(saved && saved->ok());
  ASSERT_EQ(rig.daemon->applied().size(), 1u);
  ASSERT_EQ(router.synced.size(), 1u);
  EXPECT_TRUE(router.synced[0].empty());

  services.devices->block(phone->id());
  rig.settle();
  ASSERT_TRUE(phone->isBlocked);
  // Stops one millisecond short of the daemon's delay: the router has its second push and the
  // daemon still has one. The last millisecond then brings the daemon's second, which pins the
  // wait to exactly saveDelay.
  rig.main.advance(FilterSyncService::saveDelay - 1ms);
  rig.settle();
  EXPECT_EQ(router.synced.size(), 2u) << "the router's wait is the shorter one";
  EXPECT_EQ(rig.daemon->applied().size(), 1u);
  rig.main.advance(1ms);
  rig.settle();
  ASSERT_EQ(rig.daemon->applied().size(), 2u);
  // Still two: the daemon's push did not set off a further one to the router.
  ASSERT_EQ(router.synced.size(), 2u);
  EXPECT_EQ(router.synced[1], (RouterBlockSet{{*MACAddress::parse("a8:00:00:00:00:01"), std::nullopt}}));
  ASSERT_EQ(rig.daemon->applied()[1].devices.size(), 1u);
  EXPECT_TRUE(rig.daemon->applied()[1].devices[0].isBlocked);
}

TEST_F(AppServicesTest, DiscoveryFindsTheRouterConnectedLaterAndTellsOfNewDevices) {
  HearthwallApp app(environment());
  const auto& services = *app.services();
  // Asked for before the first scan, so that the silence after that scan can't be put down to
  // missing permission.
  services.notifications->requestAuthorization();
  rig.settle();

  found = {online("a8:00:00:00:00:01", "anna-phone")};
  services.discovery->scan();
  rig.settle();
  ASSERT_EQ(listings.size(), 1u);
  EXPECT_EQ(listings[0], nullptr) << "no router connected yet";
  EXPECT_TRUE(desktop->shown().empty()) << "the first scan tells nobody";

  std::optional<Outcome<void>> saved;
  services.router->saveSettings({"192.168.1.1", false, "root", router.password},
                                [&](Outcome<void> outcome) { saved.emplace(std::move(outcome)); });
  rig.settle();
  ASSERT_TRUE(saved && saved->ok());

  // The phone stays in the list beside the laptop. Exactly one notification after this scan
  // therefore also shows that a device already known is not announced again.
  found.push_back(online("a8:00:00:00:00:02", "bens-laptop"));
  rig.clock.advance(60);
  services.discovery->scan();
  rig.settle();
  ASSERT_EQ(listings.size(), 2u);
  ASSERT_NE(listings[1], nullptr) << "used without restarting anything";
  // The listing is the very kind of object makeRouterAdapter returns, so the scan gets its clients
  // from the adapter made when the settings were saved.
  EXPECT_NE(dynamic_cast<FakeRouterAdapter*>(listings[1].get()), nullptr);
  ASSERT_EQ(desktop->shown().size(), 1u);
  EXPECT_EQ(desktop->shown()[0].body,
            "bens-laptop joined your network. Assign it to a person in Hearthwall to filter it.");
}

}  // namespace
}  // namespace hearthwall
