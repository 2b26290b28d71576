#pragma once
// The app's one set of long-lived services, built once at start-up in a fixed order, and the
// application as its windows see it: the set, or the store's error that stopped it, and the daemon
// manager, made the first time a window asks for it. Building copies the earlier app names'
// settings once, opens the store (a store that cannot be opened stops the build: no service is
// made and the windows show the error), makes each service, and wires them: the household's saves
// to the configuration and router syncs (HouseholdSaveObserver), discovery to the router service's
// client listing and to the new-device notification. It starts none of the services' long-running
// work: the main window does once it is shown.
//
// Everything here runs on the main thread. AppEnvironment holds what the services need of the
// system; systemEnvironment() gives the real pieces, tests put fakes in.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Hearthwall/services/ActivityService.h"
#include "Hearthwall/services/AppLock.h"
#include "Hearthwall/services/BackgroundWork.h"
#include "Hearthwall/services/DeviceManager.h"
#include "Hearthwall/services/DiscoveryService.h"
#include "Hearthwall/services/FilterSyncService.h"
#include "Hearthwall/services/HelperClient.h"
#include "Hearthwall/services/HelperManager.h"
#include "Hearthwall/services/HouseholdSaveObserver.h"
#include "Hearthwall/services/NotificationService.h"
#include "Hearthwall/services/RouterService.h"
#include "HearthwallData/ModelContainer.h"
#include "platform/Authenticator.h"
#include "platform/Clock.h"
#include "platform/DesktopNotifications.h"
#include "platform/LaunchAtLogin.h"
#include "platform/SecretStore.h"
#include "platform/ServiceManager.h"
#include "platform/SessionEvents.h"
#include "platform/TimeZoneSource.h"
#include "platform/SettingsSuite.h"

namespace hearthwall {

struct AppEnvironment {
  // The main thread and the workers of blocking work; must outlive the services.
  BackgroundWork* work = nullptr;
  const Clock* clock = &systemClock();
  // The user's settings suite ("com.velm.Hearthwall").
  std::shared_ptr<SettingsSuite> defaults;
  // Opens the earlier app names' suites, for the one-time copy.
  std::function<std::vector<std::shared_ptr<SettingsSuite>>()> legacySuites;
  // Opens the household store; throws the store's error.
  std::function<std::unique_ptr<ModelContainer>()> openStore;
  // The daemon's client, shared by every service that asks the daemon.
  std::shared_ptr<HelperClient> helperClient;
  // The app lock's owner authentication and session events.
  std::shared_ptr<Authenticator> authenticator;
  std::shared_ptr<SessionEvents> sessionEvents;
  // How the app was installed (the package, or a build tree), for the lock's words.
  AppInstall install;
  // The user's keyring, for the router password, and the worker its calls wait on one at a time
  // (the background work's when none is given).
  std::shared_ptr<SecretStore> secretStore;
  std::shared_ptr<BlockingWorker> keyringWorker;
  // The service manager the daemon manager asks about the daemon's unit.
  std::shared_ptr<ServiceManager> serviceManager;
  // The system's time zone as it changes while the app runs; without one the zone read at start
  // stays.
  std::shared_ptr<TimeZoneSource> timeZones;
  // Left empty, each service uses its own real piece: the OpenWrt adapter, the network scanner
  // and the bundled vendor table, the session bus's notification server, the autostart entry.
  RouterService::AdapterFactory makeRouterAdapter;
  DiscoveryService::Scanner scanner;
  DiscoveryService::VendorTableLoader loadVendorTable;
  std::shared_ptr<DesktopNotifications> notifications;
  std::shared_ptr<LaunchAtLogin> launchAtLogin;
  // Told the name of each step of the build as it ends ("settings copy", "store", "lock", ...).
  std::function<void(std::string_view step)> onStep;
};

// The real pieces: the settings suite in $XDG_CONFIG_HOME/Hearthwall (the earlier names' beside
// it), the store in $XDG_DATA_HOME/Hearthwall, the control socket, polkit, logind, the keyring,
// systemd, the watch on /etc/localtime. Throws when the settings suite exists but cannot be read.
AppEnvironment systemEnvironment(BackgroundWork& work);

struct AppServices {
  std::shared_ptr<ModelContainer> container;
  std::shared_ptr<DiscoveryService> discovery;
  std::shared_ptr<DeviceManager> devices;
  // Holds the filter settings (filterSync->settings()).
  std::shared_ptr<FilterSyncService> filterSync;
  std::shared_ptr<ActivityService> activity;
  std::shared_ptr<RouterService> router;
  std::shared_ptr<AppLock> lock;
  std::shared_ptr<NotificationService> notifications;
  // Hands every household save to filterSync and router.
  std::shared_ptr<const HouseholdSaveObserver> householdSaves;
  // What the views use beside the services: the daemon's client (a refresh of the lists, the
  // day's statistics), the workers of their own blocking reads and the clock of "now".
  std::shared_ptr<HelperClient> helperClient;
  BackgroundWork* work = nullptr;
  const Clock* clock = nullptr;
  // The settings suite every service above reads: the views keep their own switches in it too
  // ("devices.showOffline", "map.showOffline"), through the one object that writes the file.
  std::shared_ptr<SettingsSuite> defaults;

  // Builds the set: the settings copy, the store, then the lock, discovery, device actions,
  // filter settings, configuration sync, activity, router sync and notifications, then the
  // wiring. Throws the store's error, with only the settings copy done.
  static AppServices make(AppEnvironment& environment);
};

class HearthwallApp {
 public:
  // Builds the service set; a store failure is kept, not thrown.
  explicit HearthwallApp(AppEnvironment environment);

  // The service set; nothing when the store could not be opened.
  const AppServices* services() const { return services_ ? &*services_ : nullptr; }
  // Why the store could not be opened; null when the set was built.
  std::exception_ptr storeError() const { return storeError_; }
  // The daemon manager: made on the first call, the same object from then on.
  std::shared_ptr<HelperManager> helperManager();

  // Whether the tray window is shown: the notification service's choice, and never without
  // services (a write is then ignored).
  bool showsTray() const;
  void setShowsTray(bool shown);

 private:
  AppEnvironment environment_;
  std::optional<AppServices> services_;
  std::exception_ptr storeError_;
  std::shared_ptr<HelperManager> helperManager_;
  // Hands each status of a running daemon to the configuration sync (which, after each send the
  // daemon took, has the manager read the status again).
  Observation daemonStatuses_;
};

}  // namespace hearthwall
