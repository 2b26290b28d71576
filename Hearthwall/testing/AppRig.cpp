/*
 * Wires the rig's fakes into one AppEnvironment. The constructor registers the helper's unit
 * before any environment exists, and environment() then hands out raw pointers to the rig's work
 * and clock, shared pointers to its fakes and a few callbacks. The store and scanner callbacks
 * capture the rig itself, so the rig must outlive the app built on it, and what a test changes
 * later in storeFailure, found or scanIssues counts from the next call.
 */
#include "Hearthwall/testing/AppRig.h"

#include "HearthwallData/StoreError.h"
#include "core/Constants.h"

namespace hearthwall::testsupport {

AppRig::AppRig() { serviceManager->install(std::string(HearthwallConstants::helperUnitName), {"enabled", "active"}); }

AppEnvironment AppRig::environment() {
  AppEnvironment environment;
  environment.work = &work;
  environment.clock = &clock;
  environment.defaults = defaults;
  environment.legacySuites = [] { return std::vector<std::shared_ptr<SettingsSuite>>{}; };
  environment.openStore = [this]() -> std::unique_ptr<ModelContainer> {
    if (storeFailure) throw StoreError(StoreErrorKind::open, *storeFailure);
    return ModelContainer::openInMemory();
  };
  environment.helperClient = client;
  environment.authenticator = authenticator;
  environment.sessionEvents = sessionEvents;
  environment.secretStore = secretStore;
  environment.serviceManager = serviceManager;
  environment.timeZones = timeZones;
  // Ignores both arguments and copies the findings at call time, so a report already returned
  // keeps its old devices.
  environment.scanner = [this](std::shared_ptr<const OUIDatabase>, std::shared_ptr<RouterClientListing>) {
    ++scans;
    ScanReport report;
    report.startedAt = clock.now();
    report.finishedAt = clock.now();
    report.devices = found;
    report.issues = scanIssues;
    report.notes = scanNotes;
    return report;
  };
  environment.loadVendorTable = [] { return std::make_shared<const OUIDatabase>(""); };
  environment.notifications = desktop;
  environment.launchAtLogin = launchAtLogin;
  return environment;
}

}  // namespace hearthwall::testsupport
