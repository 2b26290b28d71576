/*
 * Runs a discovery pass as a chain of steps: scan raises isScanning_ and gets the vendor table,
 * scanWith runs the scanner, finishScan publishes what was reported, and merge writes the devices
 * to the store. The two blocking steps go to the worker, and their callbacks hold the service
 * weakly, so a service destroyed meanwhile drops the pass without calling `done`. Otherwise the
 * flag is lowered before `done` runs, so `done` may start another scan. Auto-scan keeps itself
 * going through that callback.
 */
#include "Hearthwall/services/DiscoveryService.h"

#include <algorithm>

#include "HearthwallData/DeviceRepository.h"
#include "core/Constants.h"

namespace hearthwall {

namespace {

// Calling an empty std::function throws, and scan's default `done` is empty.
void call(const DiscoveryService::Done& done) {
  if (done) done();
}

}  // namespace

std::shared_ptr<DiscoveryService> DiscoveryService::make(BackgroundWork& work, Dependencies dependencies) {
  // The logger is settled before the scanner because the default scanner captures a copy of it.
  if (!dependencies.logger) {
    dependencies.logger = makeSystemLogger(std::string(HearthwallConstants::appBundleIdentifier), "discovery");
  }
  if (!dependencies.scanner) {
    dependencies.scanner = [logger = dependencies.logger](std::shared_ptr<const OUIDatabase> oui,
                                                          std::shared_ptr<RouterClientListing> listing) {
      return NetworkScanner(std::move(oui), std::move(listing), mdnsDuration, pingTimeout, nullptr, logger).scan();
    };
  }
  return std::shared_ptr<DiscoveryService>(new DiscoveryService(work, std::move(dependencies)));
}

DiscoveryService::DiscoveryService(BackgroundWork& work, Dependencies dependencies)
    : work_(work), dependencies_(std::move(dependencies)) {}

void DiscoveryService::scan(Done done) {
  if (isScanning_.get()) return call(done);
  isScanning_.set(true);
  // Tests whether the load was decided, not whether there is a table: a stored null pointer also
  // counts, and goes to the scanner as it is.
  if (oui_) return scanWith(*oui_, std::move(done));
  work_.run(dependencies_.loadVendorTable,
            [weak = weak_from_this(), done = std::move(done)](Outcome<std::shared_ptr<const OUIDatabase>> table) {
              const auto self = weak.lock();
              if (!self) return;
              // A failed load is not tried again while the app runs: the scan goes on without
              // vendor names, and the note says so once.
              auto loaded = table.ok() ? table.value() : nullptr;
              if (!loaded) {
                auto notes = self->notes_.get();
                notes.emplace_back(vendorTableNote);
                self->notes_.set(std::move(notes));
              }
              self->oui_ = loaded;
              self->scanWith(std::move(loaded), done);
            });
}

void DiscoveryService::scanWith(std::shared_ptr<const OUIDatabase> oui, Done done) {
  auto listing = routerListingProvider ? routerListingProvider() : nullptr;
  // The task carries its own copies of the scanner and its inputs, so the worker never touches the
  // service, which may be gone by then.
  work_.run([scanner = dependencies_.scanner, oui = std::move(oui),
             listing = std::move(listing)] { return scanner(oui, listing); },
            [weak = weak_from_this(), done = std::move(done)](Outcome<ScanReport> report) {
              const auto self = weak.lock();
              if (!self) return;
              if (report.ok()) return self->finishScan(report.value(), done);
              // The scanner reports its problems rather than throwing; should it throw all the
              // same, the pass ends with nothing merged.
              self->dependencies_.logger->error(formatLog("Scan failed: %s", report.errorDescription().c_str()));
              self->isScanning_.set(false);
              call(done);
            });
}

void DiscoveryService::finishScan(const ScanReport& report, const Done& done) {
  // Published before the merge, so the scan's problems and notes show even when saving fails.
  issues_.set(report.issues);
  notes_.set(report.notes);
  // An exception escaping here would leave isScanning_ raised, and every later scan would return
  // at once.
  try {
    merge(report);
  } catch (...) {
    const std::string description = describe(std::current_exception());
    dependencies_.logger->error(formatLog("Saving scan failed: %s", description.c_str()));
    error_.set("Couldn't save scan results: " + description);
  }
  isScanning_.set(false);
  call(done);
}

void DiscoveryService::merge(const ScanReport& report) {
  ModelContext& context = *dependencies_.context;
  DeviceRepository repository(context);
  if (report.gateway) repository.upsertRouter(*report.gateway, report.finishedAt);
  // Counted before apply, which adds records. With 0 stored and 12 inserted the hook stays silent;
  // with 12 stored and 2 inserted it gets two names.
  const std::size_t storedBefore = context.fetchCount<Device>();
  const auto result = repository.apply(report.devices, report.finishedAt);
  if (storedBefore > 0 && result.inserted > 0) {
    // Every record this merge created carries the pass's end as its first sighting.
    std::vector<std::string> names;
    for (const auto& device : context.fetch<Device>()) {
      if (device->firstSeen == report.finishedAt) names.push_back(device->displayName());
    }
    if (onNewDevices) onNewDevices(names);
  }
  const auto online = std::count_if(report.devices.begin(), report.devices.end(),
                                    [](const DiscoveredDevice& device) { return device.isOnline; });
  // Reached only once apply has returned, so a failed save keeps the previous summary.
  lastScan_.set(ScanSummary{report.finishedAt, report.finishedAt.secondsSince(report.startedAt),
                            static_cast<int>(online), result.inserted});
  error_.set(std::nullopt);
}

void DiscoveryService::startAutoScan(std::chrono::nanoseconds interval) {
  if (autoScanStarted_) return;
  autoScanStarted_ = true;
  autoScanPass(interval);
}

void DiscoveryService::autoScanPass(std::chrono::nanoseconds interval) {
  // The loop holds the service weakly: once the service is gone, the next pass does not come.
  scan([weak = weak_from_this(), &main = work_.main(), interval] {
    main.postAfter(interval, [weak, interval] {
      if (const auto self = weak.lock()) self->autoScanPass(interval);
    });
  });
}

}  // namespace hearthwall
