#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include "core/LinkAddress.h"

namespace hearthwall {
namespace {

std::vector<std::uint8_t> linkAddress(unsigned char length, std::array<std::uint8_t, 8> bytes) {
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_ifindex = 2;
  address.sll_hatype = ARPHRD_ETHER;
  address.sll_halen = length;
  std::memcpy(address.sll_addr, bytes.data(), bytes.size());
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&address);
  return {raw, raw + sizeof address};
}

TEST(LinkAddress, OnlySixByteHardwareAddressesAreMACs) {
  const std::array<std::uint8_t, 8> bytes{0x3c, 0x22, 0xfb, 0x01, 0xa0, 0x7e, 0x99, 0x98};
  struct Case {
    unsigned char length;
    bool isMAC;
  };
  for (const Case& c : {Case{6, true}, Case{0, false}, Case{4, false}, Case{8, false}, Case{20, false}}) {
    const auto mac = LinkAddress::mac(linkAddress(c.length, bytes));
    EXPECT_EQ(mac.has_value(), c.isMAC) << int(c.length);
    if (mac) {
      EXPECT_EQ(mac->description(), "3c:22:fb:01:a0:7e");
    }
  }
}

TEST(LinkAddress, ShortBuffersGiveNothing) {
  const auto full = linkAddress(6, {1, 2, 3, 4, 5, 6, 7, 8});
  for (std::size_t size : {std::size_t{0}, std::size_t{11}, std::size_t{17}}) {
    EXPECT_FALSE(LinkAddress::mac(std::span(full).first(size))) << size;
  }
  EXPECT_TRUE(LinkAddress::mac(std::span(full).first(18)));
}

}  // namespace
}  // namespace hearthwall
