#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "HearthwallDiscovery/DiscoveryError.h"

namespace hearthwall {
namespace {

TEST(DiscoveryError, MessagesCarryTheirPayloads) {
  EXPECT_EQ(DiscoveryError::notOnLocalNetwork("eth0").message(),
            "The active interface (eth0) has no local IPv4 network to scan.");
  EXPECT_EQ(DiscoveryError::system("sendto", ENETDOWN).message(),
            std::string("sendto failed: ") + std::strerror(ENETDOWN));
  EXPECT_EQ(DiscoveryError::routerHTTPStatus(404).message(), "The router's device list returned HTTP 404.");
  EXPECT_EQ(DiscoveryError::routerUnreachable("Connection refused").message(),
            "Couldn't reach the router: Connection refused");
  EXPECT_EQ(DiscoveryError::noActiveNetwork().message(), "This computer isn't connected to a network.");
  EXPECT_EQ(DiscoveryError::routerUnrecognized().message(),
            "The router's device list page wasn't in a format Hearthwall understands.");
  EXPECT_TRUE(DiscoveryError::localNetworkDenied().message().starts_with(
      "Hearthwall isn't allowed to access the local network. "));
}

TEST(DiscoveryError, EqualityIsCaseAndPayload) {
  EXPECT_EQ(DiscoveryError::routerHTTPStatus(404), DiscoveryError::routerHTTPStatus(404));
  EXPECT_NE(DiscoveryError::routerHTTPStatus(404), DiscoveryError::routerHTTPStatus(500));
  EXPECT_NE(DiscoveryError::system("sendto", EPERM), DiscoveryError::system("socket(ICMP)", EPERM));
  EXPECT_NE(DiscoveryError::noActiveNetwork(), DiscoveryError::routerUnrecognized());
  EXPECT_EQ(DiscoveryError::system("sendto", EPERM).kind(), DiscoveryErrorKind::system);
  EXPECT_EQ(DiscoveryError::system("sendto", EPERM).number(), EPERM);
}

}  // namespace
}  // namespace hearthwall
