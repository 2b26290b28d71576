#pragma once
// The whole app's service set over fakes, for the view models' and the views' tests: the
// services' rig (virtual time, a worker the test runs, a scripted daemon) with a settings suite in
// memory, an in-memory store (or one that cannot be opened), a scripted owner authentication and
// session, a keyring, a service manager that knows the daemon's unit, a scanner that reports what
// the test put in `found`, and a notification server. make() builds the app on it; nothing is
// started until a view asks.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Hearthwall/services/AppServices.h"
#include "Hearthwall/testing/ServiceRig.h"
#include "platform/Calendar.h"
#include "testing/FakeAuthenticator.h"
#include "testing/FakeDesktopNotifications.h"
#include "testing/FakeLaunchAtLogin.h"
#include "testing/FakeSecretStore.h"
#include "testing/FakeServiceManager.h"
#include "testing/FakeSessionEvents.h"
#include "testing/FakeTimeZoneSource.h"
#include "testing/MemorySettingsSuite.h"

namespace hearthwall::testsupport {

struct AppRig : ServiceRig {
  std::shared_ptr<MemorySettingsSuite> defaults = std::make_shared<MemorySettingsSuite>();
  std::shared_ptr<FakeAuthenticator> authenticator = std::make_shared<FakeAuthenticator>();
  std::shared_ptr<FakeSessionEvents> sessionEvents = std::make_shared<FakeSessionEvents>();
  std::shared_ptr<FakeSecretStore> secretStore = std::make_shared<FakeSecretStore>();
  // The daemon's unit is enabled and active: a refresh asks the scripted daemon.
  std::shared_ptr<FakeServiceManager> serviceManager = std::make_shared<FakeServiceManager>();
  std::shared_ptr<FakeDesktopNotifications> desktop = std::make_shared<FakeDesktopNotifications>();
  std::shared_ptr<FakeLaunchAtLogin> launchAtLogin = std::make_shared<FakeLaunchAtLogin>();
  // The system's time zone, changed by hand; at first the zone this process runs in.
  std::shared_ptr<FakeTimeZoneSource> timeZones = std::make_shared<FakeTimeZoneSource>(
      makeCurrentCalendar()->timeZoneIdentifier());
  // What each scan finds, and how many scans have run.
  std::vector<DiscoveredDevice> found;
  // The per-source problems and the notes each scan reports.
  std::map<DiscoverySource, std::string> scanIssues;
  std::vector<std::string> scanNotes;
  int scans = 0;
  // When set, opening the store throws a store error with this message.
  std::optional<std::string> storeFailure;

  AppRig();

  AppEnvironment environment();
  // The app over this rig.
  std::unique_ptr<HearthwallApp> make() { return std::make_unique<HearthwallApp>(environment()); }
};

}  // namespace hearthwall::testsupport
