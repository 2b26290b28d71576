#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/Constants.h"

namespace hearthwall {
namespace {

TEST(Constants, IdentitiesAgree) {
  EXPECT_EQ(HearthwallConstants::protocolVersion, 8);
  EXPECT_EQ(HearthwallConstants::defaultUpstreamResolver, "1.1.1.1");
  EXPECT_TRUE(IPv4::parse(HearthwallConstants::defaultUpstreamResolver));
}

TEST(Constants, StateDirectories) {
  EXPECT_EQ(HearthwallConstants::supportDirectory(), "/var/lib/hearthwall");
  const auto& legacy = HearthwallConstants::legacySupportDirectories();
  ASSERT_EQ(legacy.size(), 2u);
  EXPECT_EQ(legacy[0], "/var/lib/brightmoor");
  EXPECT_EQ(legacy[1], "/var/lib/corvalis");
  EXPECT_EQ(std::count(legacy.begin(), legacy.end(), HearthwallConstants::supportDirectory()), 0);
}

TEST(ConnectivityCheck, ProbeNameAndAnswer) {
  const std::string_view domain = ConnectivityCheck::domain;
  EXPECT_EQ(std::count(domain.begin(), domain.end(), '.'), 2);
  EXPECT_TRUE(domain.ends_with(".test"));
  EXPECT_TRUE(std::none_of(domain.begin(), domain.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
  EXPECT_EQ(ConnectivityCheck::expectedAddress, (std::array<std::uint8_t, 4>{192, 0, 2, 53}));
  EXPECT_EQ(ConnectivityCheck::expectedIPv4.description(), "192.0.2.53");
}

}  // namespace
}  // namespace hearthwall
