#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDiscovery/DiscoveryMerger.h"

namespace hearthwall {
namespace {

IPv4 ip(const char* text) { return *IPv4::parse(text); }
MACAddress mac(const char* text) { return *MACAddress::parse(text); }

const MACAddress thisComputer = mac("00:11:22:33:44:01");
const MACAddress gatewayMAC = mac("00:11:22:33:44:fe");

NetworkInfo network(bool withMAC = true) {
  return {"eth0", ip("192.168.1.23"), ip("255.255.255.0"), ip("192.168.1.1"),
          withMAC ? std::optional(thisComputer) : std::nullopt};
}

ARPEntry arp(const char* address, const char* hardware) { return {ip(address), mac(hardware), 2, false}; }

MDNSObservation observation(const char* name, const char* type, std::optional<IPv4> address,
                            std::map<std::string, std::string> txt = {}, bool isLocal = false) {
  return MDNSObservation(name, type, address, isLocal, std::move(txt));
}

const DiscoveredDevice* find(const std::vector<DiscoveredDevice>& devices, const MACAddress& address) {
  const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.mac == address; });
  return found == devices.end() ? nullptr : &*found;
}

std::vector<DiscoveredDevice> merge(const DiscoveryInputs& inputs) { return DiscoveryMerger::merge(inputs, nullptr); }

TEST(DiscoveryMerger, EmptyInputsGiveOnlyThisComputer) {
  EXPECT_TRUE(merge({network(false), {}, {}, {}, {}}).empty());
  const auto devices = merge({network(), {}, {}, {}, {}});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0], (DiscoveredDevice{thisComputer,
                                          "192.168.1.23",
                                          {},
                                          {},
                                          {},
                                          {},
                                          DeviceType::computer,
                                          {},
                                          true,
                                          {DiscoverySource::thisComputer},
                                          true}));
}

TEST(DiscoveryMerger, SourceRules) {
  DiscoveryInputs inputs{network(false), {}, {}, {}, {}};
  inputs.arp = {arp("192.168.1.40", "00:00:00:00:00:40"), arp("10.0.0.5", "00:00:00:00:00:05"),  // other subnet
                arp("192.168.1.1", "00:11:22:33:44:fe")};
  inputs.routerClients = {
      {mac("00:00:00:00:00:50"), "192.168.1.50", "Johns-iPhone", true, "Wi-Fi 5 GHz"},
      {mac("00:00:00:00:00:60"), "192.168.1.60", "Offline-TV", false, "Ethernet"},
      {mac("00:00:00:00:00:70"), "not an address", "Garbled", true, std::nullopt},
      {gatewayMAC, "192.168.1.1", "Gateway", true, std::nullopt},
  };
  inputs.pingReplies = {ip("192.168.1.40"), ip("192.168.1.99")};  // .99 has no MAC
  const auto devices = merge(inputs);

  const auto* arpOnly = find(devices, mac("00:00:00:00:00:40"));
  ASSERT_TRUE(arpOnly);
  EXPECT_EQ(arpOnly->sources, (std::set{DiscoverySource::arp, DiscoverySource::ping}));
  EXPECT_TRUE(arpOnly->isOnline);

  const auto* routerClient = find(devices, mac("00:00:00:00:00:50"));
  ASSERT_TRUE(routerClient);
  EXPECT_EQ(routerClient->hostname, "Johns-iPhone");
  EXPECT_EQ(routerClient->connection, "Wi-Fi 5 GHz");
  EXPECT_EQ(routerClient->suggestedType, DeviceType::phone);

  EXPECT_FALSE(find(devices, mac("00:00:00:00:00:05")));  // another interface's neighbour
  EXPECT_FALSE(find(devices, mac("00:00:00:00:00:60")));  // offline client: not even its name
  EXPECT_FALSE(find(devices, gatewayMAC));                // the router is reported apart
  const auto* garbled = find(devices, mac("00:00:00:00:00:70"));
  ASSERT_TRUE(garbled);
  EXPECT_FALSE(garbled->ipv4);
  EXPECT_EQ(devices.back().mac, mac("00:00:00:00:00:70"));  // no address: last
  EXPECT_EQ(devices.size(), 3u);
}

TEST(DiscoveryMerger, ArpAloneIsOffline) {
  const auto devices = merge({network(false), {}, {arp("192.168.1.40", "00:00:00:00:00:40")}, {}, {}});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_FALSE(devices[0].isOnline);
  EXPECT_EQ(devices[0].sources, std::set{DiscoverySource::arp});
  EXPECT_EQ(devices[0].ipv4, "192.168.1.40");
}

TEST(DiscoveryMerger, MDNSRanksDecideNameAndModel) {
  const auto speaker = mac("00:00:00:00:00:30");
  struct Case {
    const char* what;
    std::vector<MDNSObservation> observations;
    std::optional<std::string> name;
    std::optional<std::string> model;
  };
  const Case cases[] = {
      {"rank 0 beats rank 2, either order",
       {observation("Den", "_raop._tcp", ip("192.168.1.30"), {{"am", "AudioAccessory1,1"}}),
        observation("Den Speaker", "_airplay._tcp", ip("192.168.1.30"), {{"model", "AudioAccessory5,1"}})},
       "Den Speaker",
       "AudioAccessory5,1"},
      {"rank 0 first, rank 2 later",
       {observation("Den Speaker", "_airplay._tcp", ip("192.168.1.30")),
        observation("Den", "_raop._tcp", ip("192.168.1.30"), {{"am", "AudioAccessory1,1"}})},
       "Den Speaker",
       "AudioAccessory1,1"},
      {"equal rank: shorter wins",
       {observation("Den Speaker", "_airplay._tcp", ip("192.168.1.30")),
        observation("Den", "_airplay._tcp", ip("192.168.1.30"))},
       "Den",
       std::nullopt},
      {"equal rank: shorter stays",
       {observation("Den", "_airplay._tcp", ip("192.168.1.30")),
        observation("Den Speaker", "_airplay._tcp", ip("192.168.1.30"))},
       "Den",
       std::nullopt},
      {"equal rank: earlier model stays",
       {observation("A", "_ssh._tcp", ip("192.168.1.30"), {{"model", "first"}}),
        observation("B", "_smb._tcp", ip("192.168.1.30"), {{"model", "second"}})},
       "A",
       "first"},
  };
  for (const auto& c : cases) {
    DiscoveryInputs inputs{network(false), {}, {arp("192.168.1.30", "00:00:00:00:00:30")}, {}, c.observations};
    const auto devices = merge(inputs);
    const auto* device = find(devices, speaker);
    ASSERT_TRUE(device) << c.what;
    EXPECT_EQ(device->mdnsName, c.name) << c.what;
    EXPECT_EQ(device->model, c.model) << c.what;
    EXPECT_TRUE(device->isOnline) << c.what;
  }
}

TEST(DiscoveryMerger, MDNSOfThisComputerAndUnknownAddresses) {
  DiscoveryInputs inputs{network(), {}, {}, {}, {}};
  inputs.mdns = {observation("Workstation", "_ssh._tcp", std::nullopt, {}, true),
                 observation("Own", "_smb._tcp", ip("192.168.1.23")),
                 observation("Stranger", "_airplay._tcp", ip("192.168.1.77")),  // no MAC known
                 observation("Unresolved", "_airplay._tcp", std::nullopt)};
  inputs.routerClients = {{thisComputer, "192.168.1.200", "router-name", true, "Ethernet"}};
  const auto devices = merge(inputs);
  ASSERT_EQ(devices.size(), 1u);
  const auto& self = devices[0];
  EXPECT_TRUE(self.isThisComputer);
  EXPECT_EQ(self.ipv4, "192.168.1.23");  // never the router's idea of it
  EXPECT_EQ(self.mdnsName, "Own");       // both rank 10: the shorter name
  EXPECT_EQ(self.hostname, "router-name");
  EXPECT_EQ(self.suggestedType, DeviceType::computer);
  EXPECT_EQ(self.sources, (std::set{DiscoverySource::router, DiscoverySource::mdns, DiscoverySource::thisComputer}));

  inputs.network.localMAC.reset();
  inputs.routerClients.clear();
  EXPECT_TRUE(merge(inputs).empty());  // local observations have nowhere to go
}

TEST(DiscoveryMerger, VendorsNumericOrderAndTies) {
  const OUIDatabase table("001A2B\tAcme Inc.\n021A2B\tPrivate\n");
  DiscoveryInputs inputs{network(false), {}, {}, {}, {}};
  inputs.arp = {arp("192.168.1.10", "00:1a:2b:00:00:10"), arp("192.168.1.2", "02:1a:2b:00:00:02")};
  // Two online clients without a usable address: equal sort keys, ordered by MAC text.
  inputs.routerClients = {{mac("00:00:00:00:00:bb"), std::nullopt, std::nullopt, true, std::nullopt},
                          {mac("00:00:00:00:00:aa"), std::nullopt, std::nullopt, true, std::nullopt}};
  const auto devices = DiscoveryMerger::merge(inputs, &table);
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].ipv4, "192.168.1.2");  // numeric, not text order
  EXPECT_FALSE(devices[0].vendor);            // locally administered
  EXPECT_EQ(devices[1].ipv4, "192.168.1.10");
  EXPECT_EQ(devices[1].vendor, "Acme");
  EXPECT_EQ(devices[2].mac, mac("00:00:00:00:00:aa"));
  EXPECT_EQ(devices[3].mac, mac("00:00:00:00:00:bb"));
  EXPECT_FALSE(DiscoveryMerger::merge(inputs, nullptr)[1].vendor);  // no table, no vendors

  // The same inputs in another order give the same list.
  std::reverse(inputs.arp.begin(), inputs.arp.end());
  std::reverse(inputs.routerClients.begin(), inputs.routerClients.end());
  EXPECT_EQ(DiscoveryMerger::merge(inputs, &table), devices);
}

TEST(DiscoveryMerger, ServiceRanks) {
  EXPECT_EQ(DiscoveryMerger::serviceRank("_airplay._tcp"), 0);
  EXPECT_EQ(DiscoveryMerger::serviceRank("_amzn-wplay._tcp"), 9);
  EXPECT_EQ(DiscoveryMerger::serviceRank("_ssh._tcp"), 10);
}

}  // namespace
}  // namespace hearthwall
