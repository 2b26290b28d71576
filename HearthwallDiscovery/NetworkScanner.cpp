#include "HearthwallDiscovery/NetworkScanner.h"

#include <algorithm>
#include <exception>
#include <future>
#include <variant>

#include "HearthwallDiscovery/ATTGatewayClient.h"
#include "HearthwallDiscovery/MDNSScanner.h"
#include "HearthwallDiscovery/DiscoveryError.h"
#include "HearthwallDiscovery/DiscoveryMerger.h"
#include "HearthwallDiscovery/PingSweeper.h"
#include "core/Constants.h"
#include "platform/NeighbourTable.h"

namespace hearthwall {
namespace {

// The largest block swept: 1021 hosts is a few seconds of requests.
constexpr int largestSweptPrefix = 22;

class SystemScanSources final : public ScanSources {
 public:
  explicit SystemScanSources(std::shared_ptr<HttpClient> http) : http_(std::move(http)) {}
  NetworkInfo networkInfo() override { return NetworkInfo::current(); }
  std::set<IPv4> ping(const std::vector<IPv4>& targets, double timeout) override {
    return PingSweeper::sweep(targets, timeout);
  }
  std::vector<ARPEntry> neighbourTable() override { return ARPTable::entries(dumpIPv4Neighbours()); }
  std::vector<MDNSObservation> browse(double duration) override { return MDNSScanner::scan(duration); }
  std::shared_ptr<RouterClientListing> gatewayListing(IPv4 gateway) override {
    return std::make_shared<ATTGatewayClient>(gateway, http_);
  }

 private:
  std::shared_ptr<HttpClient> http_;
};

// What a failed source says in the report.
std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "An unknown error occurred.";
  }
}

template <class T>
using Outcome = std::variant<T, std::exception_ptr>;

template <class Work>
auto attempt(Work&& work) -> Outcome<decltype(work())> {
  try {
    return work();
  } catch (...) {
    return std::current_exception();
  }
}

// Runs `work` on a thread of its own; a thread that cannot be started runs it here instead.
template <class Work>
auto startChild(Work work) -> std::future<decltype(work())> {
  try {
    return std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, work);
  }
}

struct RouterResult {
  std::optional<GatewayInfo> gateway;
  std::vector<RouterClient> clients;
  std::optional<std::string> issue;
  std::optional<std::string> note;
};

bool isUnsupportedRouter(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DiscoveryError& error) {
    return error.kind() == DiscoveryErrorKind::routerHTTPStatus ||
           error.kind() == DiscoveryErrorKind::routerUnrecognized;
  } catch (...) {
    return false;
  }
}

RouterResult routerStep(std::shared_ptr<RouterClientListing> listing, std::optional<IPv4> gatewayIP,
                        ScanSources& sources) {
  RouterResult result;
  if (!listing) {
    if (!gatewayIP) {
      result.note = "No default gateway; skipping the router device list.";
      return result;
    }
    auto made = attempt([&] { return sources.gatewayListing(*gatewayIP); });
    if (auto* failure = std::get_if<std::exception_ptr>(&made)) {
      result.issue = describe(*failure);
      return result;
    }
    listing = std::get<0>(std::move(made));
  }
  auto info = attempt([&] { return listing->gatewayInfo(); });
  if (auto* failure = std::get_if<std::exception_ptr>(&info)) {
    if (isUnsupportedRouter(*failure)) {
      result.note = "Your router's device list isn't supported yet; using ARP, ping and mDNS only.";
    } else {
      result.issue = describe(*failure);
    }
    return result;
  }
  result.gateway = std::get<0>(std::move(info));
  auto clients = attempt([&] { return listing->clients(); });
  if (auto* failure = std::get_if<std::exception_ptr>(&clients)) {
    result.issue = describe(*failure);
    return result;
  }
  result.clients = std::get<0>(std::move(clients));
  return result;
}

std::optional<MACAddress> neighbourMAC(const std::vector<ARPEntry>& table, IPv4 address) {
  const auto found = std::find_if(table.begin(), table.end(), [&](const ARPEntry& e) { return e.ip == address; });
  return found == table.end() ? std::nullopt : std::optional(found->mac);
}

}  // namespace

std::shared_ptr<ScanSources> makeSystemScanSources(std::shared_ptr<HttpClient> http) {
  return std::make_shared<SystemScanSources>(std::move(http));
}

NetworkScanner::NetworkScanner(std::shared_ptr<const OUIDatabase> oui,
                               std::shared_ptr<RouterClientListing> routerListing, double mdnsDuration,
                               double pingTimeout, std::shared_ptr<ScanSources> sources, std::shared_ptr<Logger> logger,
                               const Clock& clock)
    : oui_(std::move(oui)),
      routerListing_(std::move(routerListing)),
      mdnsDuration_(mdnsDuration),
      pingTimeout_(pingTimeout),
      sources_(sources ? std::move(sources) : makeSystemScanSources(makeHttpClient())),
      logger_(logger ? std::move(logger)
                     : makeSystemLogger(std::string(HearthwallConstants::appBundleIdentifier), "discovery")),
      clock_(clock) {}

std::vector<IPv4> NetworkScanner::pingTargets(const NetworkInfo& network) {
  auto hosts = network.subnet().hosts(network.localIP, largestSweptPrefix);
  std::erase(hosts, network.localIP);
  return hosts;
}

ScanReport NetworkScanner::scan() const {
  ScanReport report;
  report.startedAt = clock_.now();
  auto network = attempt([&] { return sources_->networkInfo(); });
  if (auto* failure = std::get_if<std::exception_ptr>(&network)) {
    report.issues[DiscoverySource::arp] = describe(*failure);
    report.finishedAt = clock_.now();
    return report;
  }
  const NetworkInfo info = std::get<0>(network);
  report.network = info;

  const int prefix = info.netmask == IPv4{} ? 0 : info.subnet().prefixLength();
  if (prefix < largestSweptPrefix) {
    report.notes.push_back("Your network is a /" + std::to_string(prefix) +
                           "; only the /22 around this computer is ping-swept.");
  }

  // Each child gets its own copies; the scanner's sources are shared and must allow it.
  auto sources = sources_;
  auto router = startChild([sources, listing = routerListing_, gatewayIP = info.gatewayIP] {
    return routerStep(listing, gatewayIP, *sources);
  });
  auto browse = startChild(
      [sources, duration = mdnsDuration_] { return attempt([&] { return sources->browse(duration); }); });
  auto ping = startChild([sources, targets = pingTargets(info), timeout = pingTimeout_] {
    return attempt([&] { return sources->ping(targets, timeout); });
  });

  DiscoveryInputs inputs{info, {}, {}, {}, {}};
  auto replies = ping.get();
  if (auto* failure = std::get_if<std::exception_ptr>(&replies)) {
    report.issues[DiscoverySource::ping] = describe(*failure);
  } else {
    inputs.pingReplies = std::get<0>(std::move(replies));
  }
  // Only now: the sweep's traffic has made the kernel resolve the devices that answered.
  auto table = attempt([&] { return sources_->neighbourTable(); });
  if (auto* failure = std::get_if<std::exception_ptr>(&table)) {
    report.issues[DiscoverySource::arp] = describe(*failure);
  } else {
    inputs.arp = std::get<0>(std::move(table));
  }
  auto observations = browse.get();
  if (auto* failure = std::get_if<std::exception_ptr>(&observations)) {
    report.issues[DiscoverySource::mdns] = describe(*failure);
  } else {
    inputs.mdns = std::get<0>(std::move(observations));
  }
  RouterResult routerResult = router.get();
  if (routerResult.issue) report.issues[DiscoverySource::router] = *routerResult.issue;
  if (routerResult.note) report.notes.push_back(*routerResult.note);

  // The router's own record: the listing's, its MAC filled from the neighbour table when it gave
  // none, or one built from the network's gateway.
  report.gateway = std::move(routerResult.gateway);
  if (info.gatewayIP) {
    if (!report.gateway) {
      report.gateway = GatewayInfo{
          info.gatewayIP->description(), neighbourMAC(inputs.arp, *info.gatewayIP), {}, {}, {}};
    } else if (!report.gateway->mac) {
      report.gateway->mac = neighbourMAC(inputs.arp, *info.gatewayIP);
    }
  }

  inputs.routerClients = std::move(routerResult.clients);
  report.devices = DiscoveryMerger::merge(inputs, oui_.get());
  const auto online = std::count_if(report.devices.begin(), report.devices.end(),
                                    [](const DiscoveredDevice& device) { return device.isOnline; });
  logger_->info(formatLog("Scan found %ld devices (%ld online), issues: %ld", static_cast<long>(report.devices.size()),
                          static_cast<long>(online), static_cast<long>(report.issues.size())));
  report.finishedAt = clock_.now();
  return report;
}

}  // namespace hearthwall
