#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDiscovery/DiscoveryError.h"
#include "HearthwallDiscovery/NetworkScanner.h"
#include "base/SystemCallError.h"
#include "testing/FakeClock.h"
#include "testing/RecordingLogger.h"

namespace hearthwall {
namespace {

IPv4 ip(const char* text) { return *IPv4::parse(text); }
MACAddress mac(const char* text) { return *MACAddress::parse(text); }

const MACAddress gatewayMAC = mac("00:00:00:00:00:01");

// A router listing that answers or fails as told.
class ScriptedListing final : public RouterClientListing {
 public:
  std::function<GatewayInfo()> info;
  std::function<std::vector<RouterClient>()> list = [] { return std::vector<RouterClient>{}; };
  GatewayInfo gatewayInfo() override { return info(); }
  std::vector<RouterClient> clients() override { return list(); }
};

// The gateway client of a gateway whose system page answers 404.
std::shared_ptr<RouterClientListing> notFoundGateway() {
  auto listing = std::make_shared<ScriptedListing>();
  listing->info = []() -> GatewayInfo { throw DiscoveryError::routerHTTPStatus(404); };
  return listing;
}

// Every source of a scan, scripted.
class FakeSources final : public ScanSources {
 public:
  std::function<NetworkInfo()> network = [] {
    return NetworkInfo{"eth0", ip("192.168.1.23"), ip("255.255.255.0"), ip("192.168.1.1"), mac("00:00:00:00:00:23")};
  };
  std::function<std::set<IPv4>(const std::vector<IPv4>&)> pinger = [](const std::vector<IPv4>&) {
    return std::set<IPv4>{ip("192.168.1.40")};
  };
  std::function<std::vector<ARPEntry>()> table = [] {
    return std::vector<ARPEntry>{{ip("192.168.1.1"), gatewayMAC, 2, false},
                                 {ip("192.168.1.40"), mac("00:00:00:00:00:40"), 2, false}};
  };
  std::function<std::vector<MDNSObservation>()> browser = [] { return std::vector<MDNSObservation>{}; };
  std::shared_ptr<RouterClientListing> gateway = notFoundGateway();

  NetworkInfo networkInfo() override { return network(); }
  std::set<IPv4> ping(const std::vector<IPv4>& targets, double) override {
    {
      std::lock_guard lock(mutex);
      pinged = targets;
      pingFinished = true;
    }
    return pinger(targets);
  }
  std::vector<ARPEntry> neighbourTable() override {
    std::lock_guard lock(mutex);
    tableReadAfterPing = pingFinished;
    return table();
  }
  std::vector<MDNSObservation> browse(double) override { return browser(); }
  std::shared_ptr<RouterClientListing> gatewayListing(IPv4 address) override {
    std::lock_guard lock(mutex);
    listingAddress = address;
    return gateway;
  }

  std::mutex mutex;
  std::vector<IPv4> pinged;
  bool pingFinished = false;
  bool tableReadAfterPing = false;
  std::optional<IPv4> listingAddress;
};

class Scan : public ::testing::Test {
 protected:
  ScanReport scan(std::shared_ptr<RouterClientListing> listing = nullptr) {
    return NetworkScanner(nullptr, std::move(listing), 4, 2, sources_, logger_, clock_).scan();
  }

  std::shared_ptr<FakeSources> sources_ = std::make_shared<FakeSources>();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  FakeClock clock_;
};

TEST_F(Scan, A24SweepsItsHostsWithoutThisComputer) {
  const auto report = scan();
  EXPECT_EQ(sources_->pinged.size(), 253u);
  EXPECT_EQ(std::count(sources_->pinged.begin(), sources_->pinged.end(), ip("192.168.1.23")), 0);
  EXPECT_TRUE(sources_->tableReadAfterPing);
  ASSERT_EQ(report.notes.size(), 1u);  // only the router note: no prefix note for a /24
  EXPECT_EQ(report.notes[0], "Your router's device list isn't supported yet; using ARP, ping and mDNS only.");
  ASSERT_EQ(report.devices.size(), 2u);
  EXPECT_EQ(report.devices[0].ipv4, "192.168.1.23");
  EXPECT_EQ(report.devices[1].sources, (std::set{DiscoverySource::arp, DiscoverySource::ping}));
  EXPECT_EQ(logger_->messages(), std::vector<std::string>{"Scan found 2 devices (2 online), issues: 0"});
}

TEST_F(Scan, A16SweepsThe22AroundThisComputerWithANote) {
  sources_->network = [] {
    return NetworkInfo{"eth0", ip("10.20.6.9"), ip("255.255.0.0"), std::nullopt, std::nullopt};
  };
  const auto report = scan();
  EXPECT_EQ(sources_->pinged.size(), 1021u);
  EXPECT_EQ(sources_->pinged.front(), ip("10.20.4.1"));
  EXPECT_EQ(sources_->pinged.back(), ip("10.20.7.254"));
  EXPECT_EQ(report.notes,
            (std::vector<std::string>{"Your network is a /16; only the /22 around this computer is ping-swept.",
                                      "No default gateway; skipping the router device list."}));
  EXPECT_FALSE(report.gateway);
  EXPECT_FALSE(report.issues.contains(DiscoverySource::router));
}

TEST_F(Scan, A31HasNothingToSweep) {
  sources_->network = [] {
    return NetworkInfo{"eth0", ip("10.0.0.0"), ip("255.255.255.254"), std::nullopt, std::nullopt};
  };
  scan();
  EXPECT_TRUE(sources_->pinged.empty());
}

TEST_F(Scan, UnsupportedGatewayIsANoteAndTheGatewayIsBuiltFromTheNetwork) {
  const auto report = scan();
  EXPECT_EQ(sources_->listingAddress, ip("192.168.1.1"));
  EXPECT_TRUE(report.issues.empty());
  ASSERT_TRUE(report.gateway);
  EXPECT_EQ(*report.gateway, (GatewayInfo{"192.168.1.1", gatewayMAC, {}, {}, {}}));
  // The router itself is not among the devices.
  for (const auto& device : report.devices) EXPECT_NE(device.mac, gatewayMAC);
}

TEST_F(Scan, RouterStepRules) {
  auto listing = std::make_shared<ScriptedListing>();
  listing->info = []() -> GatewayInfo { throw DiscoveryError::routerUnreachable("Connection refused"); };
  auto report = scan(listing);
  EXPECT_EQ(report.issues.at(DiscoverySource::router), "Couldn't reach the router: Connection refused");
  EXPECT_TRUE(report.notes.empty());

  // The facts arrive but the list fails: the gateway stays, its MAC filled from the table.
  listing->info = [] { return GatewayInfo{"192.168.1.1", std::nullopt, "Acme", "R1", "1.0"}; };
  listing->list = []() -> std::vector<RouterClient> { throw std::runtime_error("list broke"); };
  report = scan(listing);
  EXPECT_EQ(report.issues.at(DiscoverySource::router), "list broke");
  ASSERT_TRUE(report.gateway);
  EXPECT_EQ(*report.gateway, (GatewayInfo{"192.168.1.1", gatewayMAC, "Acme", "R1", "1.0"}));

  // A configured listing is asked even without a gateway address, and its clients are merged.
  sources_->network = [] {
    return NetworkInfo{"eth0", ip("192.168.1.23"), ip("255.255.255.0"), std::nullopt, std::nullopt};
  };
  listing->list = [] {
    return std::vector<RouterClient>{{mac("00:00:00:00:00:77"), "192.168.1.77", "Den-TV", true, "Ethernet"}};
  };
  report = scan(listing);
  EXPECT_TRUE(report.issues.empty());
  EXPECT_EQ(report.gateway->mac, std::nullopt);  // no gateway address to look up
  EXPECT_TRUE(std::any_of(report.devices.begin(), report.devices.end(), [](const DiscoveredDevice& d) {
    return d.hostname == "Den-TV" && d.suggestedType == DeviceType::tv;
  }));
}

TEST_F(Scan, FailedSourcesAreIssuesAndTheRestIsMerged) {
  sources_->pinger = [](const std::vector<IPv4>&) -> std::set<IPv4> {
    throw DiscoveryError::system("socket(ICMP)", EACCES);
  };
  sources_->table = []() -> std::vector<ARPEntry> { throw SystemCallError("recvmsg", ETIMEDOUT); };
  sources_->browser = []() -> std::vector<MDNSObservation> { throw DiscoveryError::localNetworkDenied(); };
  const auto report = scan();
  EXPECT_EQ(report.issues.at(DiscoverySource::ping), DiscoveryError::system("socket(ICMP)", EACCES).message());
  EXPECT_EQ(report.issues.at(DiscoverySource::arp), SystemCallError("recvmsg", ETIMEDOUT).message());
  EXPECT_EQ(report.issues.at(DiscoverySource::mdns), DiscoveryError::localNetworkDenied().message());
  EXPECT_FALSE(report.issues.contains(DiscoverySource::thisComputer));
  ASSERT_EQ(report.devices.size(), 1u);  // this computer
  EXPECT_TRUE(report.devices[0].isThisComputer);
  ASSERT_TRUE(report.gateway);
  EXPECT_FALSE(report.gateway->mac);
}

TEST_F(Scan, NoNetworkIsTheOnlyIssue) {
  sources_->network = []() -> NetworkInfo { throw DiscoveryError::noActiveNetwork(); };
  const auto report = scan();
  EXPECT_EQ(
      report.issues,
      (std::map<DiscoverySource, std::string>{{DiscoverySource::arp, "This computer isn't connected to a network."}}));
  EXPECT_FALSE(report.network);
  EXPECT_FALSE(report.gateway);
  EXPECT_TRUE(report.devices.empty());
  EXPECT_TRUE(report.notes.empty());
  EXPECT_TRUE(logger_->messages().empty());
}

}  // namespace
}  // namespace hearthwall
