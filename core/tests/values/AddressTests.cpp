#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "core/IPv4.h"
#include "base/Json.h"
#include "core/MACAddress.h"

namespace hearthwall {
namespace {

IPv4 ip(const char* text) {
  const auto parsed = IPv4::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(IPv4{});
}

TEST(IPv4, ParsesTheStrictDottedQuad) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"10.0.0.1", 0x0A000001},
      {"10.0.0.01", 0x0A000001},  // leading zeros are decimal, not octal
      {"010.0.0.1", 0x0A000001},
      {"+10.0.0.1", 0x0A000001},
      {"10.0.0.-0", 0x0A000000},
      {"10.0.0.-00", 0x0A000000},
      {"255.255.255.255", 0xFFFFFFFF},
      {"0.0.0.0", 0},
      {"10.0.0.0001", std::nullopt},  // four characters
      {"10.0.0", std::nullopt},
      {"10.0.0.1.", std::nullopt},
      {".10.0.0.1", std::nullopt},
      {"10..0.0.1", std::nullopt},
      {"10.0.0.1.2", std::nullopt},
      {"10.0.0.256", std::nullopt},
      {"10.0.0.-1", std::nullopt},
      {"-1", std::nullopt},
      {"10.0.0.+", std::nullopt},
      {"10.0.0.-", std::nullopt},
      {"10.0.0.+-1", std::nullopt},
      {" 10.0.0.1", std::nullopt},
      {"10.0.0.1 ", std::nullopt},
      {"10.0.0.1\n", std::nullopt},
      {"10.0.0.0x1", std::nullopt},
      {"10.0.0.a", std::nullopt},
      {"", std::nullopt},
      {"...", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = IPv4::parse(c.text);
    if (c.value) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->value, *c.value) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

TEST(IPv4, FormatsOrdersAndConvertsByteOrder) {
  EXPECT_EQ(ip("192.168.1.20").description(), "192.168.1.20");
  EXPECT_EQ(ip("0.0.0.0").description(), "0.0.0.0");
  EXPECT_EQ(ip("010.000.0.255").description(), "10.0.0.255");
  EXPECT_LT(ip("9.255.255.255"), ip("10.0.0.0"));
  EXPECT_LT(ip("127.0.0.1"), ip("128.0.0.0"));  // unsigned order, not signed

  const IPv4 address = IPv4::fromOctets(192, 0, 2, 53);
  const std::uint32_t word = address.networkOrder();
  std::array<std::uint8_t, 4> memory{};
  std::memcpy(memory.data(), &word, 4);
  EXPECT_EQ(memory, (std::array<std::uint8_t, 4>{192, 0, 2, 53}));
  EXPECT_EQ(IPv4::fromNetworkOrder(word), address);

  std::unordered_set<IPv4> set{ip("10.0.0.1"), ip("010.0.0.1"), ip("10.0.0.2")};
  EXPECT_EQ(set.size(), 2u);
}

TEST(IPv4Subnet, AppliesTheMaskAndTestsMembership) {
  const IPv4Subnet subnet(ip("192.168.1.77"), ip("255.255.255.0"));
  EXPECT_EQ(subnet.network, ip("192.168.1.0"));
  EXPECT_EQ(subnet.prefixLength(), 24);
  EXPECT_TRUE(subnet.contains(ip("192.168.1.255")));
  EXPECT_FALSE(subnet.contains(ip("192.168.2.1")));
  EXPECT_EQ(subnet, IPv4Subnet(ip("192.168.1.1"), ip("255.255.255.0")));
  EXPECT_NE(subnet, IPv4Subnet(ip("192.168.1.1"), ip("255.255.254.0")));
}

TEST(IPv4Subnet, HostsOfAPingSweep) {
  const struct {
    const char* address;
    const char* mask;
    const char* around;
    std::size_t count;
    const char* first;
    const char* last;
  } cases[] = {
      {"192.168.1.0", "255.255.255.0", "192.168.1.200", 254, "192.168.1.1", "192.168.1.254"},
      {"10.0.0.0", "255.0.0.0", "10.1.2.3", 1022, "10.1.0.1", "10.1.3.254"},   // narrowed to /22
      {"10.0.0.0", "255.255.255.252", "99.0.0.1", 2, "10.0.0.1", "10.0.0.2"},  // around plays no part
      {"10.0.0.0", "255.255.255.254", "10.0.0.0", 0, nullptr, nullptr},
      {"10.0.0.7", "255.255.255.255", "10.0.0.7", 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto hosts = IPv4Subnet(ip(c.address), ip(c.mask)).hosts(ip(c.around), 22);
    ASSERT_EQ(hosts.size(), c.count) << c.address << "/" << c.mask;
    if (c.count == 0) continue;
    EXPECT_EQ(hosts.front(), ip(c.first));
    EXPECT_EQ(hosts.back(), ip(c.last));
    EXPECT_TRUE(std::is_sorted(hosts.begin(), hosts.end()));
    EXPECT_EQ(std::adjacent_find(hosts.begin(), hosts.end()), hosts.end());
  }
  // The sweep of a large subnet with a /32 limit narrows to nothing; above 32 is a caller error.
  EXPECT_TRUE(IPv4Subnet(ip("10.0.0.0"), ip("255.0.0.0")).hosts(ip("10.9.9.9"), 32).empty());
  EXPECT_THROW(IPv4Subnet(ip("10.0.0.0"), ip("255.0.0.0")).hosts(ip("10.9.9.9"), 33), std::invalid_argument);
}

TEST(MACAddress, ParsesEveryWrittenForm) {
  const MACAddress expected{{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
  for (const char* text : {"AA-BB-CC-DD-EE-FF", "aa:bb:cc:dd:ee:ff", "aabbccddeeff", "AaBbCcDdEeFf",
                           "  aa:bb:cc:dd:ee:ff  ", "\taabbccddeeff\t", "aa:bb-cc:dd-ee:ff",
                           "aa:bb:cc:dd:ee:ff:", "aa::bb:cc:dd:ee:ff", ":aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff-",
                           "\u00a0aa:bb:cc:dd:ee:ff\u3000",  // no-break and ideographic spaces
                           "\u2003aabbccddeeff\u2009"}) {    // em and thin spaces
    const auto parsed = MACAddress::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, expected) << text;
    EXPECT_EQ(parsed->description(), "aa:bb:cc:dd:ee:ff");
  }
  EXPECT_EQ(MACAddress::parse("a:b:c:d:e:f")->description(), "0a:0b:0c:0d:0e:0f");
  EXPECT_EQ(MACAddress::parse("+a:b:c:d:e:-0")->description(), "0a:0b:0c:0d:0e:00");
}

TEST(MACAddress, RefusesMalformedText) {
  for (const char* text :
       {"", "aa:bb:cc:dd:ee", "aa:bb:cc:dd:ee:ff:00", "aaa:bb:cc:dd:ee:ff", "aabbccddeeff0", "aabbccddeef",
        "aabb.ccdd.eeff", "gg:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:fg", "aa:bb:cc:dd:ee:ff\n", "\naa:bb:cc:dd:ee:ff",
        "aabbccddeeff\r\n", "aa bb cc dd ee ff", "aa:bb:cc:dd:ee:+", "aa:bb:cc:dd:ee:\u00e9",
        "\u200baa:bb:cc:dd:ee:ff",  // zero-width space is no blank
        "aabbccddee\xff\xfe"}) {
    EXPECT_FALSE(MACAddress::parse(text)) << text;
  }
}

TEST(MACAddress, BytesDerivedTextsAndHashing) {
  const std::array<std::uint8_t, 6> octets{0x3c, 0x22, 0xfb, 0x01, 0xa0, 0x7e};
  const auto address = MACAddress::fromBytes(octets);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->description(), "3c:22:fb:01:a0:7e");
  EXPECT_EQ(address->ouiPrefix(), "3C22FB");
  EXPECT_FALSE(address->isLocallyAdministered());
  EXPECT_TRUE(MACAddress::parse("da:a1:19:00:00:01")->isLocallyAdministered());
  EXPECT_FALSE(MACAddress::fromBytes(std::span(octets).first(5)));
  const std::array<std::uint8_t, 7> seven{};
  EXPECT_FALSE(MACAddress::fromBytes(seven));

  std::unordered_set<MACAddress> set{*address, *MACAddress::parse("3C-22-FB-01-A0-7E"),
                                     *MACAddress::parse("3c:22:fb:01:a0:7f")};
  EXPECT_EQ(set.size(), 2u);
}

TEST(MACAddress, JsonCodingUsesTheTextForm) {
  EXPECT_EQ(Json(*MACAddress::parse("AA-BB-CC-DD-EE-0F")).dump(), "\"aa:bb:cc:dd:ee:0f\"");
  EXPECT_EQ(decodeDocument<MACAddress>("\"AABBCCDDEE0F\""), *MACAddress::parse("aa:bb:cc:dd:ee:0f"));
  try {
    decodeDocument<std::vector<MACAddress>>(R"(["aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee"])");
    FAIL() << "expected a decoding error";
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingErrorKind::dataCorrupted);
    EXPECT_EQ(error.message(), "Invalid MAC address: aa:bb:cc:dd:ee");
  }
  EXPECT_THROW(decodeDocument<MACAddress>("42"), DecodingError);
}

}  // namespace
}  // namespace hearthwall
