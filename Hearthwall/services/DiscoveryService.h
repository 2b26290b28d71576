#pragma once
// Scans of the home network and the store's device records kept in step with them. The scan
// itself is the network scanner's; this service hands it the vendor table (loaded once, off the
// main thread), the router's own client list (asked anew for every scan) and the pass's timings,
// merges the report into the store through the device repository, tells a hook the names of the
// devices a scan added (never for the first scan into an empty store), and publishes the outcome:
// whether a scan runs, the summary of the last saved scan, the problems and notes of the last
// scan, and why its results were not saved.
//
// One instance for the life of the app, on the main thread. The vendor table load and the scan
// run on a worker and come back there; at most one scan runs at a time.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Hearthwall/services/BackgroundWork.h"
#include "Hearthwall/services/Observable.h"
#include "HearthwallData/ModelContext.h"
#include "HearthwallDiscovery/NetworkScanner.h"
#include "HearthwallDiscovery/OUIDatabase.h"
#include "base/Moment.h"
#include "core/DiscoveryRecords.h"
#include "platform/Logger.h"

namespace hearthwall {

class DiscoveryService : public std::enable_shared_from_this<DiscoveryService> {
 public:
  // The last scan whose results were saved.
  struct ScanSummary {
    // The report's end.
    Moment finishedAt;
    // Seconds from the report's start to its end (the scanner's own time stamps).
    double duration = 0;
    // The report's devices seen online.
    int online = 0;
    // Device records the merge created.
    int newDevices = 0;
    friend bool operator==(const ScanSummary&, const ScanSummary&) = default;
  };

  // Seconds the service browse listens and a ping waits in each pass.
  static constexpr double mdnsDuration = 4;
  static constexpr double pingTimeout = 2;
  // The interval the main window's auto-scan runs with.
  static constexpr std::chrono::seconds autoScanInterval{120};
  // Added to `notes` when the vendor table cannot be loaded.
  static constexpr std::string_view vendorTableNote =
      "Vendor names are unavailable: the bundled OUI table couldn't be loaded.";

  // Loads the vendor table; blocking, run on a worker. Throws when it is missing or unreadable.
  using VendorTableLoader = std::function<std::shared_ptr<const OUIDatabase>()>;
  // One discovery pass with the vendor table (or none) and the router listing (or none);
  // blocking, run on a worker; never throws.
  using Scanner = std::function<ScanReport(std::shared_ptr<const OUIDatabase>, std::shared_ptr<RouterClientListing>)>;

  struct Dependencies {
    // The store's main context, which scans are merged into.
    ModelContext* context = nullptr;
    VendorTableLoader loadVendorTable = [] { return OUIDatabase::load(); };
    // The network scanner over the system's own sources when none is given.
    Scanner scanner;
    // Category "discovery" of the app's log when none is given.
    std::shared_ptr<Logger> logger;
  };

  using Done = std::function<void()>;

  // `work` must outlive the service. Neither loads the vendor table nor scans.
  static std::shared_ptr<DiscoveryService> make(BackgroundWork& work, Dependencies dependencies);

  const Observable<bool>& isScanning() const { return isScanning_; }
  const Observable<std::optional<ScanSummary>>& lastScan() const { return lastScan_; }
  // Per source, the problem the last finished scan reported.
  const Observable<std::map<DiscoverySource, std::string>>& issues() const { return issues_; }
  // The notes of the last finished scan; while the first scan runs without a vendor table, the
  // vendor-table note.
  const Observable<std::vector<std::string>>& notes() const { return notes_; }
  // Why a scan's results were not saved; cleared by the next save that succeeds.
  const Observable<std::optional<std::string>>& error() const { return error_; }

  // Receives the display names of the devices a scan added (the app wires it to the new-device
  // notification). Set once by the app after construction.
  std::function<void(const std::vector<std::string>&)> onNewDevices = [](const std::vector<std::string>&) {};
  // Asked once per scan for the router's own client list (the app wires it to the router
  // service's connected OpenWrt adapter); nothing lets the scanner find the router itself.
  std::function<std::shared_ptr<RouterClientListing>()> routerListingProvider = [] {
    return std::shared_ptr<RouterClientListing>();
  };

  // One scan; `done` runs when it has ended. A call while a scan runs returns at once (`done`
  // too): it is not queued. Never fails: problems end in `issues`, `notes` and `error`.
  void scan(Done done = {});
  // Scans now, then `interval` after each scan ends, for as long as the service exists. Later
  // calls do nothing, whatever their interval.
  void startAutoScan(std::chrono::nanoseconds interval);

 private:
  DiscoveryService(BackgroundWork& work, Dependencies dependencies);

  void scanWith(std::shared_ptr<const OUIDatabase> oui, Done done);
  void finishScan(const ScanReport& report, const Done& done);
  // Merges the report into the store; throws the store's error.
  void merge(const ScanReport& report);
  void autoScanPass(std::chrono::nanoseconds interval);

  BackgroundWork& work_;
  Dependencies dependencies_;
  Observable<bool> isScanning_{false};
  Observable<std::optional<ScanSummary>> lastScan_;
  Observable<std::map<DiscoverySource, std::string>> issues_;
  Observable<std::vector<std::string>> notes_;
  Observable<std::optional<std::string>> error_;
  // Not loaded yet: nothing. Loaded, or known to be unavailable (a null table): decided.
  std::optional<std::shared_ptr<const OUIDatabase>> oui_;
  bool autoScanStarted_ = false;
};

}  // namespace hearthwall
