// NetworkInfo::current() against a real kernel, inside network namespaces of the test's own:
// a veth at 10.77.0.2/24 with a default route via 10.77.0.1. Needs root; skips without it.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "HearthwallDiscovery/DiscoveryError.h"
#include "HearthwallDiscovery/NetworkInfo.h"
#include "testing/NetworkNamespace.h"

namespace hearthwall {
namespace {

class NetworkInfoNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    host_ = NetworkNamespace::create("ni", why);
    if (host_) peer_ = NetworkNamespace::create("nip", why);
    if (!host_ || !peer_) GTEST_SKIP() << why;
    host_->addVeth("hw0", *peer_, "hw1");
    host_->ip({"link", "set", "hw0", "address", "02:77:00:00:00:02"});
    host_->ip({"link", "set", "hw0", "up"});
    peer_->ip({"link", "set", "hw1", "up"});
  }

  NetworkInfo current() const {
    NetworkInfo info;
    host_->run([&] { info = NetworkInfo::current(); });
    return info;
  }

  DiscoveryError failure() const {
    try {
      current();
    } catch (const DiscoveryError& error) {
      return error;
    }
    ADD_FAILURE() << "NetworkInfo::current() did not fail";
    return DiscoveryError::routerUnrecognized();
  }

  std::unique_ptr<NetworkNamespace> host_;
  std::unique_ptr<NetworkNamespace> peer_;
};

TEST_F(NetworkInfoNamespace, WholeSnapshot) {
  host_->ip({"addr", "add", "10.77.0.2/24", "dev", "hw0"});
  host_->ip({"route", "add", "default", "via", "10.77.0.1"});
  EXPECT_EQ(current(), (NetworkInfo{"hw0", IPv4::fromOctets(10, 77, 0, 2), IPv4::fromOctets(255, 255, 255, 0),
                                    IPv4::fromOctets(10, 77, 0, 1), MACAddress::parse("02:77:00:00:00:02")}));
}

TEST_F(NetworkInfoNamespace, NoDefaultRouteIsNoActiveNetwork) {
  host_->ip({"addr", "add", "10.77.0.2/24", "dev", "hw0"});
  EXPECT_EQ(failure(), DiscoveryError::noActiveNetwork());
}

TEST_F(NetworkInfoNamespace, ZeroMaskIsNotALocalNetwork) {
  host_->ip({"addr", "add", "10.77.0.2/0", "dev", "hw0", "noprefixroute"});
  host_->ip({"route", "add", "default", "via", "10.77.0.1", "dev", "hw0", "onlink"});
  EXPECT_EQ(failure(), DiscoveryError::notOnLocalNetwork("hw0"));
}

}  // namespace
}  // namespace hearthwall
