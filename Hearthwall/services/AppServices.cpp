#include "Hearthwall/services/AppServices.h"

#include "Hearthwall/services/LegacySettings.h"
#include "HearthwallData/HearthwallSchema.h"
#include "core/Constants.h"
#include "platform/Logger.h"
#include "platform/SerialQueue.h"

namespace hearthwall {

namespace {

void step(const AppEnvironment& environment, std::string_view name) {
  if (environment.onStep) environment.onStep(name);
}

}  // namespace

AppEnvironment systemEnvironment(BackgroundWork& work) {
  const std::string subsystem(HearthwallConstants::appBundleIdentifier);
  const auto settingsLog = makeSystemLogger(subsystem, "settings");
  AppEnvironment environment;
  environment.work = &work;
  environment.defaults = openSettingsSuite(subsystem, settingsFolder(), settingsLog);
  environment.legacySuites = [settingsLog] { return LegacySettings::legacySuites(settingsFolder(), settingsLog); };
  environment.openStore = [] { return HearthwallSchema::makeContainer(false); };
  environment.helperClient = std::make_shared<HelperClient>(
      makeHelperSocketTransport(std::string(HearthwallConstants::controlSocketPath)), work);
  environment.authenticator = makePolkitAuthenticator();
  environment.sessionEvents = makeLogindSessionEvents();
  try {
    environment.install = AppInstall::of(runningExecutablePath());
  } catch (const std::exception&) {
    // No /proc: the lock names the build folder as a placeholder.
  }
  environment.secretStore = makeLibsecretStore();
  // Its own line: a keyring waiting on its unlock prompt holds up no other blocking work.
  environment.keyringWorker = std::make_shared<SerialQueue>("keyring");
  environment.serviceManager = makeSystemdServiceManager();
  environment.timeZones = makeLocaltimeTimeZoneSource();
  return environment;
}

AppServices AppServices::make(AppEnvironment& environment) {
  BackgroundWork& work = *environment.work;
  MainExecutor& main = work.main();

  const auto legacy = environment.legacySuites ? environment.legacySuites()
                                               : std::vector<std::shared_ptr<SettingsSuite>>{};
  LegacySettings::migrate(*environment.defaults, legacy);
  step(environment, "settings copy");

  // The copy has run by now, also when the store then fails.
  AppServices services;
  services.defaults = environment.defaults;
  services.container = environment.openStore();
  step(environment, "store");
  services.helperClient = environment.helperClient;
  services.work = &work;
  services.clock = environment.clock;
  ModelContext* context = &services.container->mainContext();

  services.lock = AppLock::make(
      work, {environment.defaults, environment.authenticator, environment.sessionEvents, environment.install});
  step(environment, "lock");

  DiscoveryService::Dependencies discovery;
  discovery.context = context;
  if (environment.loadVendorTable) discovery.loadVendorTable = environment.loadVendorTable;
  discovery.scanner = environment.scanner;
  services.discovery = DiscoveryService::make(work, std::move(discovery));
  step(environment, "discovery");

  DeviceManager::Dependencies devices;
  devices.context = context;
  devices.lock = services.lock;
  devices.clock = environment.clock;
  services.devices = DeviceManager::make(std::move(devices));
  step(environment, "devices");

  auto settings = std::make_shared<FilterSettings>(environment.defaults);
  step(environment, "filter settings");

  FilterSyncService::Dependencies sync;
  sync.context = context;
  sync.settings = settings;
  sync.client = environment.helperClient;
  sync.clock = environment.clock;
  sync.timeZones = environment.timeZones;
  services.filterSync = FilterSyncService::make(main, std::move(sync));
  step(environment, "configuration sync");

  services.activity = ActivityService::make(main, {environment.helperClient, environment.clock, nullptr});
  step(environment, "activity");

  RouterService::Dependencies router;
  router.context = context;
  router.keyring = std::make_shared<Keyring>(environment.secretStore);
  router.makeAdapter = environment.makeRouterAdapter;
  router.clock = environment.clock;
  router.keyringWorker = environment.keyringWorker;
  services.router = RouterService::make(work, std::move(router));
  step(environment, "router sync");

  NotificationService::Dependencies notifications;
  notifications.context = context;
  notifications.defaults = environment.defaults;
  notifications.client = environment.helperClient;
  notifications.notifications = environment.notifications;
  notifications.launchAtLogin = environment.launchAtLogin;
  notifications.clock = environment.clock;
  services.notifications = NotificationService::make(work, std::move(notifications));
  step(environment, "notifications");

  // A save reaches the daemon and the router here, and nowhere else.
  services.householdSaves = std::make_shared<const HouseholdSaveObserver>(services.filterSync, services.router);
  // Read anew at every scan, so a router connected later is used without rewiring. Both hold
  // their service weakly: the set owns the services, not the hooks.
  services.discovery->routerListingProvider = [router = std::weak_ptr<RouterService>(services.router)] {
    const auto service = router.lock();
    return service ? service->clientListing() : nullptr;
  };
  services.discovery->onNewDevices = [notifications = std::weak_ptr<NotificationService>(services.notifications)](
                                         const std::vector<std::string>& names) {
    if (const auto service = notifications.lock()) service->notifyNewDevices(names);
  };
  step(environment, "wiring");
  return services;
}

HearthwallApp::HearthwallApp(AppEnvironment environment) : environment_(std::move(environment)) {
  try {
    services_.emplace(AppServices::make(environment_));
  } catch (...) {
    storeError_ = std::current_exception();
  }
}

std::shared_ptr<HelperManager> HearthwallApp::helperManager() {
  if (!helperManager_) {
    HelperManager::Dependencies dependencies;
    dependencies.serviceManager = environment_.serviceManager;
    dependencies.client = environment_.helperClient;
    dependencies.clock = environment_.clock;
    helperManager_ = HelperManager::make(*environment_.work, std::move(dependencies));
    if (services_) {
      // A send the daemon took changes what it reports (a damaged saved file is no longer in
      // force): every screen reads it now, not at the next poll.
      services_->filterSync->setOnAccepted([manager = std::weak_ptr<HelperManager>(helperManager_)] {
        if (const auto strong = manager.lock()) strong->refresh();
      });
      // A daemon replaced between two refreshes, or one that lost its configuration, never looks
      // stopped: every status it answers says what it holds, with or without a window open.
      daemonStatuses_ = helperManager_->state().observe(
          [sync = std::weak_ptr<FilterSyncService>(services_->filterSync)](const HelperState& state) {
            const auto service = sync.lock();
            if (service && state.kind() == HelperState::Kind::running) service->daemonStatusSeen(*state.status());
          });
    }
  }
  return helperManager_;
}

bool HearthwallApp::showsTray() const { return services_ && services_->notifications->showInTray().get(); }

void HearthwallApp::setShowsTray(bool shown) {
  if (services_) services_->notifications->setShowInTray(shown);
}

}  // namespace hearthwall
