#include <cstring>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include "HearthwallDiscovery/DiscoveryError.h"
#include "HearthwallDiscovery/NetworkInfo.h"

namespace hearthwall {
namespace {

std::uint32_t word(const char* text) {
  in_addr value{};
  ::inet_pton(AF_INET, text, &value);
  return value.s_addr;
}

InterfaceAddress ipv4(const std::string& name, const char* address, std::optional<const char*> mask) {
  InterfaceAddress entry;
  entry.name = name;
  entry.family = InterfaceAddress::Family::ipv4;
  entry.ipv4 = word(address);
  if (mask) entry.netmask = word(*mask);
  return entry;
}

InterfaceAddress link(const std::string& name, unsigned char length) {
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_halen = length;
  const unsigned char mac[8] = {0x02, 0x77, 0x00, 0x00, 0x00, 0x02, 0, 0};
  std::memcpy(address.sll_addr, mac, sizeof mac);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&address);
  InterfaceAddress entry;
  entry.name = name;
  entry.family = InterfaceAddress::Family::link;
  entry.linkAddress.assign(raw, raw + sizeof address);
  return entry;
}

const DefaultRoute route{"eth0", word("192.168.1.1")};

TEST(NetworkInfo, SnapshotOfTheDefaultRoutesInterface) {
  const auto info = NetworkInfo::fromSystem(
      route, {ipv4("lo", "127.0.0.1", "255.0.0.0"), link("eth0", 6), ipv4("eth0", "192.168.1.23", "255.255.255.0"),
              ipv4("wlan0", "10.0.0.5", "255.255.255.0")});
  EXPECT_EQ(info.interface, "eth0");
  EXPECT_EQ(info.localIP, IPv4::fromOctets(192, 168, 1, 23));
  EXPECT_EQ(info.netmask, IPv4::fromOctets(255, 255, 255, 0));
  EXPECT_EQ(info.gatewayIP, IPv4::fromOctets(192, 168, 1, 1));
  EXPECT_EQ(info.localMAC, MACAddress::parse("02:77:00:00:00:02"));
  EXPECT_EQ(info.subnet(), IPv4Subnet(IPv4::fromOctets(192, 168, 1, 0), IPv4::fromOctets(255, 255, 255, 0)));
}

TEST(NetworkInfo, LaterEntriesOverrideButAMissingMaskKeepsTheEarlierOne) {
  const auto info = NetworkInfo::fromSystem(
      route, {ipv4("eth0", "192.168.1.23", "255.255.255.0"), ipv4("eth0", "192.168.1.99", std::nullopt)});
  EXPECT_EQ(info.localIP, IPv4::fromOctets(192, 168, 1, 99));
  EXPECT_EQ(info.netmask, IPv4::fromOctets(255, 255, 255, 0));
}

TEST(NetworkInfo, TunnelsHaveNoMACAndPointToPointRoutesNoGateway) {
  const auto info = NetworkInfo::fromSystem(DefaultRoute{"tun0", std::nullopt},
                                            {link("tun0", 0), ipv4("tun0", "10.8.0.2", "255.255.255.0")});
  EXPECT_FALSE(info.localMAC);
  EXPECT_FALSE(info.gatewayIP);
}

TEST(NetworkInfo, Failures) {
  auto kindOf = [](const std::optional<DefaultRoute>& r, const std::vector<InterfaceAddress>& list) {
    try {
      NetworkInfo::fromSystem(r, list);
    } catch (const DiscoveryError& error) {
      return error;
    }
    ADD_FAILURE() << "no error";
    return DiscoveryError::routerUnrecognized();
  };
  EXPECT_EQ(kindOf(std::nullopt, {}), DiscoveryError::noActiveNetwork());
  EXPECT_EQ(kindOf(route, {link("eth0", 6)}), DiscoveryError::notOnLocalNetwork("eth0"));
  EXPECT_EQ(kindOf(route, {ipv4("eth0", "192.168.1.23", std::nullopt)}), DiscoveryError::notOnLocalNetwork("eth0"));
  EXPECT_EQ(kindOf(route, {ipv4("eth0", "192.168.1.23", "0.0.0.0")}), DiscoveryError::notOnLocalNetwork("eth0"));
  // Another interface's address is not this one's.
  EXPECT_EQ(kindOf(route, {ipv4("eth1", "192.168.1.23", "255.255.255.0")}), DiscoveryError::notOnLocalNetwork("eth0"));
}

TEST(NetworkInfo, EqualityIsFieldByField) {
  const std::vector<InterfaceAddress> list{ipv4("eth0", "192.168.1.23", "255.255.255.0")};
  EXPECT_EQ(NetworkInfo::fromSystem(route, list), NetworkInfo::fromSystem(route, list));
  EXPECT_NE(NetworkInfo::fromSystem(route, list), NetworkInfo::fromSystem(DefaultRoute{"eth0", std::nullopt}, list));
}

}  // namespace
}  // namespace hearthwall
