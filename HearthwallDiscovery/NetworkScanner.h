#pragma once
// One discovery pass over the home network: the network facts, then the router's own client list,
// a service browse and a ping sweep side by side (the neighbour table is read right after the
// sweep has filled it), and the merge of everything into one sorted device list. A scan never
// fails as a whole: a source that fails leaves its message under its name in `issues` and the
// others go on; remarks that are no failure go to `notes`. Blocking; run it on a worker thread.
// A scanner keeps no state between scans, and every source sits behind ScanSources so scans are
// tested with fakes.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HearthwallDiscovery/MDNSObservation.h"
#include "HearthwallDiscovery/NetworkInfo.h"
#include "HearthwallDiscovery/OUIDatabase.h"
#include "base/Moment.h"
#include "core/ARPTable.h"
#include "core/DiscoveryRecords.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/Logger.h"

namespace hearthwall {

struct ScanReport {
  Moment startedAt;
  Moment finishedAt;
  // Nothing only when the network facts could not be read.
  std::optional<NetworkInfo> network;
  // The router, as its listing reported it or as built from the network facts.
  std::optional<GatewayInfo> gateway;
  std::vector<DiscoveredDevice> devices;
  // One message per failed source; only router, arp, ping and mdns are keys.
  std::map<DiscoverySource, std::string> issues;
  // Remarks in the order they arose.
  std::vector<std::string> notes;
};

// What a scan reads; each call may block and may throw (its message becomes the source's issue).
class ScanSources {
 public:
  virtual ~ScanSources() = default;
  virtual NetworkInfo networkInfo() = 0;
  virtual std::set<IPv4> ping(const std::vector<IPv4>& targets, double timeout) = 0;
  virtual std::vector<ARPEntry> neighbourTable() = 0;
  virtual std::vector<MDNSObservation> browse(double duration) = 0;
  // The router listing used when none is configured: the AT&T gateway client for `gateway`.
  virtual std::shared_ptr<RouterClientListing> gatewayListing(IPv4 gateway) = 0;
};

// The real sources: NetworkInfo, the ping sweep, the kernel's neighbour table, the service browse
// and the AT&T gateway client over `http`.
std::shared_ptr<ScanSources> makeSystemScanSources(std::shared_ptr<HttpClient> http);

class NetworkScanner {
 public:
  // `oui` nothing: no vendor names. `routerListing` nothing: the AT&T gateway client is asked when
  // the network has a gateway. Durations in seconds. `logger` defaults to the app's "discovery"
  // category.
  NetworkScanner(std::shared_ptr<const OUIDatabase> oui, std::shared_ptr<RouterClientListing> routerListing,
                 double mdnsDuration, double pingTimeout, std::shared_ptr<ScanSources> sources = nullptr,
                 std::shared_ptr<Logger> logger = nullptr, const Clock& clock = systemClock());

  // Never throws.
  ScanReport scan() const;

  // The addresses a scan pings: the hosts of the network around `network.localIP`, at most the
  // /22 that holds it, without this computer.
  static std::vector<IPv4> pingTargets(const NetworkInfo& network);

 private:
  std::shared_ptr<const OUIDatabase> oui_;
  std::shared_ptr<RouterClientListing> routerListing_;
  double mdnsDuration_;
  double pingTimeout_;
  std::shared_ptr<ScanSources> sources_;
  std::shared_ptr<Logger> logger_;
  const Clock& clock_;
};

}  // namespace hearthwall
