// The ping sweep and the service browse against real kernels: the scanning side in one network
// namespace, the devices in another, joined by a veth pair. Needs root; skips without it.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "HearthwallDiscovery/MDNSScanner.h"
#include "HearthwallDiscovery/DiscoveryError.h"
#include "HearthwallDiscovery/PingSweeper.h"
#include "support/MDNSFixtures.h"
#include "testing/NetworkNamespace.h"

namespace hearthwall {
namespace {

using hearthwall::testing::AnnouncedService;
using hearthwall::testing::FakeMDNSResponder;

const IPv4 scanner = IPv4::fromOctets(10, 77, 0, 2);
const IPv4 device = IPv4::fromOctets(10, 77, 0, 3);

class ProbeNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    scanning_ = NetworkNamespace::create("ps", why);
    if (scanning_) devices_ = NetworkNamespace::create("pd", why);
    if (!scanning_ || !devices_) GTEST_SKIP() << why;
    scanning_->addVeth("hw0", *devices_, "hw1");
    scanning_->ip({"addr", "add", "10.77.0.2/29", "dev", "hw0"});
    scanning_->ip({"link", "set", "hw0", "up"});
    devices_->ip({"addr", "add", "10.77.0.3/29", "dev", "hw1"});
    devices_->ip({"addr", "add", "10.77.0.5/29", "dev", "hw1"});
    devices_->ip({"link", "set", "hw1", "up"});
    scanning_->allowUnprivilegedPing();
  }

  std::unique_ptr<NetworkNamespace> scanning_;
  std::unique_ptr<NetworkNamespace> devices_;
};

TEST_F(ProbeNamespace, SweepOfA29ReturnsExactlyThePeersThatAnswer) {
  const auto hosts = IPv4Subnet(scanner, IPv4::fromOctets(255, 255, 255, 248)).hosts(scanner, 22);
  std::vector<IPv4> targets;
  std::copy_if(hosts.begin(), hosts.end(), std::back_inserter(targets), [](IPv4 a) { return a != scanner; });
  ASSERT_EQ(targets.size(), 5u);
  std::set<IPv4> replies;
  scanning_->run([&] { replies = PingSweeper::sweep(targets, 1.0); });
  EXPECT_EQ(replies, (std::set<IPv4>{device, IPv4::fromOctets(10, 77, 0, 5)}));
}

TEST_F(ProbeNamespace, EmptyTargetListWaitsTheTimeout) {
  const auto started = std::chrono::steady_clock::now();
  std::set<IPv4> replies;
  scanning_->run([&] { replies = PingSweeper::sweep({}, 0.3); });
  EXPECT_TRUE(replies.empty());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

TEST_F(ProbeNamespace, ClosedPingGroupRangeIsTheSocketsRealCause) {
  scanning_->sysctl("net.ipv4.ping_group_range", "1 0");
  try {
    scanning_->run([&] { PingSweeper::sweep({device}, 0.1); });
    FAIL() << "the socket was not refused";
  } catch (const DiscoveryError& error) {
    EXPECT_EQ(error, DiscoveryError::system("socket(ICMP)", EACCES));
  }
}

class BrowseNamespace : public ProbeNamespace {
 protected:
  std::vector<MDNSObservation> browse(FakeMDNSResponder::Behaviour behaviour, double duration = 1.0) {
    std::unique_ptr<FakeMDNSResponder> responder;
    devices_->run([&] { responder = std::make_unique<FakeMDNSResponder>(device, std::move(behaviour)); });
    responder->start();
    std::vector<MDNSObservation> observations;
    MDNSScanner::Environment environment;
    environment.ownAddresses = std::vector<IPv4>{IPv4::fromOctets(127, 0, 0, 1), scanner};
    const auto started = std::chrono::steady_clock::now();
    scanning_->run([&] { observations = MDNSScanner::scan(duration, environment); });
    elapsed_ = std::chrono::steady_clock::now() - started;
    questions_ = responder->questions();
    std::sort(observations.begin(), observations.end(),
              [](const auto& a, const auto& b) { return a.serviceType < b.serviceType; });
    return observations;
  }

  static FakeMDNSResponder::Behaviour announcing(std::vector<AnnouncedService> services) {
    FakeMDNSResponder::Behaviour behaviour;
    behaviour.services = std::move(services);
    return behaviour;
  }

  static AnnouncedService livingRoom(const std::string& type) {
    return {"Living Room (2)", type, "living-room", device, {"model=AppleTV11,1", "deviceid=x"}};
  }

  std::chrono::steady_clock::duration elapsed_{};
  std::vector<std::string> questions_;
};

TEST_F(BrowseNamespace, AnnouncedServiceGivesCleanedNameModelAndAddress) {
  const auto observations = browse(announcing({livingRoom("_airplay._tcp")}));
  ASSERT_EQ(observations.size(), 1u);
  EXPECT_EQ(observations[0].name, "Living Room");
  EXPECT_EQ(observations[0].serviceType, "_airplay._tcp");
  EXPECT_EQ(observations[0].model(), "AppleTV11,1");
  EXPECT_EQ(observations[0].ipv4, device);
  EXPECT_FALSE(observations[0].isLocal);
  EXPECT_LT(elapsed_, std::chrono::milliseconds(1500));
}

TEST_F(BrowseNamespace, TwoTypesTwoObservationsAndFollowUpsFillTheGaps) {
  auto behaviour = announcing({livingRoom("_airplay._tcp"), livingRoom("_raop._tcp")});
  behaviour.additionals = false;
  behaviour.laterTXT = {"model=Replaced"};
  const auto observations = browse(behaviour);
  ASSERT_EQ(observations.size(), 2u);
  for (const auto& observation : observations) {
    EXPECT_EQ(observation.name, "Living Room");
    EXPECT_EQ(observation.ipv4, device) << observation.serviceType;
  }
  // The first TXT answer stands; the responder answered later TXT questions differently.
  EXPECT_EQ(observations[0].model(), "AppleTV11,1");
  EXPECT_EQ(observations[1].model(), "AppleTV11,1");
  EXPECT_TRUE(std::any_of(questions_.begin(), questions_.end(),
                          [](const std::string& q) { return q.starts_with("33 Living Room (2)._airplay"); }));
}

TEST_F(BrowseNamespace, HostileAnswersAreSurvived) {
  auto behaviour = announcing({livingRoom("_airplay._tcp")});
  behaviour.hostile = true;
  const auto observations = browse(behaviour);
  ASSERT_EQ(observations.size(), 1u);
  EXPECT_EQ(observations[0].name, "Living Room");
  EXPECT_EQ(observations[0].ipv4, device);
  EXPECT_LT(elapsed_, std::chrono::milliseconds(1500));
}

TEST_F(BrowseNamespace, ServiceOnThisComputerIsLocal) {
  AnnouncedService own = livingRoom("_ssh._tcp");
  own.address = scanner;
  const auto observations = browse(announcing({own}));
  ASSERT_EQ(observations.size(), 1u);
  EXPECT_TRUE(observations[0].isLocal);
  EXPECT_FALSE(observations[0].ipv4);
}

}  // namespace
}  // namespace hearthwall
