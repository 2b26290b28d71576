// One whole scan with the real sources inside network namespaces: this computer at 10.77.0.2/24
// with a default route via 10.77.0.1, and two peers behind a bridge that answer pings. Needs root;
// skips without it.
#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "HearthwallDiscovery/DiscoveryError.h"
#include "HearthwallDiscovery/NetworkScanner.h"
#include "testing/NetworkNamespace.h"
#include "testing/RecordingLogger.h"

namespace hearthwall {
namespace {

// A router that says it is not one of ours, so the scan neither waits on nor needs a gateway.
class UnsupportedRouter final : public RouterClientListing {
 public:
  GatewayInfo gatewayInfo() override { throw DiscoveryError::routerHTTPStatus(404); }
  std::vector<RouterClient> clients() override { return {}; }
};

TEST(ScanNamespace, TwoPeersAreListedFromArpAndPing) {
  std::string why;
  auto host = NetworkNamespace::create("sh", why);
  auto peers = host ? NetworkNamespace::create("sp", why) : nullptr;
  if (!host || !peers) GTEST_SKIP() << why;

  peers->ip({"link", "add", "br0", "type", "bridge"});
  host->addVeth("hw0", *peers, "hwp0");
  host->ip({"link", "set", "hw0", "address", "02:77:00:00:00:02"});
  host->ip({"addr", "add", "10.77.0.2/24", "dev", "hw0"});
  host->ip({"link", "set", "hw0", "up"});
  host->ip({"route", "add", "default", "via", "10.77.0.1"});
  host->allowUnprivilegedPing();
  peers->ip({"link", "set", "hwp0", "master", "br0"});
  peers->ip({"link", "set", "hwp0", "up"});
  peers->ip({"link", "set", "br0", "up"});
  // Each peer is a namespace of its own behind the bridge, with a MAC of its own.
  std::vector<std::unique_ptr<NetworkNamespace>> devices;
  for (int i = 0; i < 2; ++i) {
    auto device = NetworkNamespace::create("sd", why);
    if (!device) GTEST_SKIP() << why;
    const std::string side = "hwd" + std::to_string(i);
    device->addVeth("eth0", *peers, side);
    device->ip({"link", "set", "eth0", "address", "02:77:00:00:01:0" + std::to_string(i)});
    device->ip({"addr", "add", "10.77.0." + std::to_string(10 + i) + "/24", "dev", "eth0"});
    device->ip({"link", "set", "eth0", "up"});
    peers->ip({"link", "set", side, "master", "br0"});
    peers->ip({"link", "set", side, "up"});
    devices.push_back(std::move(device));
  }

  ScanReport report;
  host->run([&] {
    NetworkScanner scanner(nullptr, std::make_shared<UnsupportedRouter>(), 0.5, 1.0, nullptr,
                           std::make_shared<RecordingLogger>());
    report = scanner.scan();
  });

  EXPECT_FALSE(report.issues.contains(DiscoverySource::ping)) << report.issues[DiscoverySource::ping];
  EXPECT_FALSE(report.issues.contains(DiscoverySource::arp)) << report.issues[DiscoverySource::arp];
  ASSERT_TRUE(report.network);
  EXPECT_EQ(report.network->interface, "hw0");
  ASSERT_EQ(report.devices.size(), 3u);
  EXPECT_EQ(report.devices[0].ipv4, "10.77.0.2");
  EXPECT_TRUE(report.devices[0].isThisComputer);
  for (int i = 0; i < 2; ++i) {
    const auto& device = report.devices[1 + i];
    EXPECT_EQ(device.ipv4, "10.77.0." + std::to_string(10 + i));
    EXPECT_EQ(device.mac, MACAddress::parse("02:77:00:00:01:0" + std::to_string(i)));
    EXPECT_EQ(device.sources, (std::set{DiscoverySource::arp, DiscoverySource::ping}));
    EXPECT_TRUE(device.isOnline);
  }
  ASSERT_TRUE(report.gateway);
  EXPECT_EQ(report.gateway->ipv4, "10.77.0.1");
}

}  // namespace
}  // namespace hearthwall
