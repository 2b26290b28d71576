#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDiscovery/DiscoveryError.h"
#include "HearthwallDiscovery/PingSweeper.h"
#include "base/SystemCallError.h"
#include "testing/FakeDatagramSocket.h"

namespace hearthwall {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PingPacket, Checksum) {
  EXPECT_EQ(PingSweeper::checksum({}), 0xFFFF);
  // RFC 1071's example words 0001 f203 f4f5 f6f7 sum to ddf2; the checksum is its complement.
  EXPECT_EQ(PingSweeper::checksum(Bytes{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}), 0x220d);
  // An odd last byte is the high byte of a word.
  EXPECT_EQ(PingSweeper::checksum(Bytes{0x01}), 0xFEFF);
  // Carries fold back: ffff + 0001 = 1 0000 → 0001.
  EXPECT_EQ(PingSweeper::checksum(Bytes{0xff, 0xff, 0x00, 0x01}), 0xFFFE);
}

TEST(PingPacket, EchoRequestLayout) {
  const Bytes packet = PingSweeper::echoRequest(0x12345);
  ASSERT_EQ(packet.size(), 18u);
  EXPECT_EQ(packet[0], 8);
  EXPECT_EQ(packet[1], 0);
  EXPECT_EQ((Bytes{packet[4], packet[5], packet[6], packet[7]}), (Bytes{0x6B, 0x2D, 0x23, 0x45}));
  EXPECT_EQ(std::string(packet.begin() + 8, packet.end()), "Hearthwall");
  EXPECT_EQ(PingSweeper::checksum(packet), 0);  // a correct checksum sums to zero
  EXPECT_EQ(PingSweeper::echoRequest(65536)[6], 0);
  EXPECT_EQ(PingSweeper::echoRequest(65536)[7], 0);
}

TEST(PingPacket, RepliesStartAtOffsetZero) {
  EXPECT_TRUE(PingSweeper::isEchoReply(Bytes{0, 0, 0, 0, 0x12, 0x34, 0, 1}));
  EXPECT_FALSE(PingSweeper::isEchoReply(Bytes{0, 0, 0, 0, 0, 0, 0}));            // short
  EXPECT_FALSE(PingSweeper::isEchoReply(Bytes{3, 1, 0, 0, 0, 0, 0, 0}));         // unreachable
  EXPECT_FALSE(PingSweeper::isEchoReply(Bytes{0x45, 0, 0, 28, 0, 0, 0, 0, 0}));  // an IP header is not ours
}

TEST(PingPacket, PollTimeoutRounding) {
  EXPECT_EQ(PingSweeper::pollMilliseconds(0.0004), 1);
  EXPECT_EQ(PingSweeper::pollMilliseconds(1.5009), 1500);
  EXPECT_EQ(PingSweeper::pollMilliseconds(0), 1);
  EXPECT_EQ(PingSweeper::pollMilliseconds(-3), 1);
}

class PingSweep : public ::testing::Test {
 protected:
  PingSweeper::Environment environment() {
    PingSweeper::Environment env;
    env.openSocket = [this] { return socket_->borrow(); };
    env.clock = &clock_;
    env.pause = [this] { ++pauses_; };
    return env;
  }

  static Datagram reply(IPv4 from) { return Datagram{{0, 0, 0, 0, 0x9a, 0xbc, 0, 0}, from.networkOrder(), 0, false}; }

  std::vector<IPv4> targets(std::size_t count) {
    std::vector<IPv4> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(IPv4{0x0A000000u + static_cast<std::uint32_t>(i) + 1});
    return list;
  }

  FakeClock clock_;
  std::unique_ptr<FakeDatagramSocket> socket_ = std::make_unique<FakeDatagramSocket>(clock_);
  FakeDatagramSocket* raw_ = socket_.get();
  int pauses_ = 0;
};

TEST_F(PingSweep, RepliesDuringAndAfterSendingAreCounted) {
  const IPv4 stranger = IPv4::fromOctets(10, 9, 9, 9);
  raw_->onSend = [&](const FakeDatagramSocket::Sent& sent) {
    if (raw_->sent.size() == 1) raw_->incoming.push_back(reply(IPv4::fromNetworkOrder(sent.address)));
    if (raw_->sent.size() == 3) raw_->incoming.push_back(reply(stranger));  // not a target: counted
    return 0;
  };
  const double started = clock_.uptime();
  const auto replies = PingSweeper::sweep(targets(70), 2.0, environment());
  EXPECT_EQ(replies, (std::set<IPv4>{targets(1)[0], stranger}));
  EXPECT_EQ(pauses_, 2);  // after the 32nd and 64th request
  EXPECT_GE(clock_.uptime() - started, 2.0);
  ASSERT_EQ(raw_->sent.size(), 70u);
  EXPECT_EQ(raw_->sent[69].bytes[7], 69);
}

TEST_F(PingSweep, SequenceNumbersWrapAt65536) {
  PingSweeper::sweep(targets(65537), 0.01, environment());
  ASSERT_EQ(raw_->sent.size(), 65537u);
  EXPECT_EQ((Bytes{raw_->sent[65535].bytes[6], raw_->sent[65535].bytes[7]}), (Bytes{0xff, 0xff}));
  EXPECT_EQ((Bytes{raw_->sent[65536].bytes[6], raw_->sent[65536].bytes[7]}), (Bytes{0, 0}));
}

TEST_F(PingSweep, EmptyListWaitsTheWholeTimeout) {
  const double started = clock_.uptime();
  EXPECT_TRUE(PingSweeper::sweep({}, 1.5, environment()).empty());
  EXPECT_GE(clock_.uptime() - started, 1.5);
  EXPECT_EQ(raw_->waits.front(), 1500);
}

TEST_F(PingSweep, SendFailures) {
  struct Case {
    const char* what;
    std::vector<int> errors;  // per send
    std::optional<DiscoveryError> expected;
  };
  const Case cases[] = {
      {"all EHOSTUNREACH", {EHOSTUNREACH, EHOSTUNREACH}, DiscoveryError::localNetworkDenied()},
      {"last EPERM", {ENETDOWN, EPERM}, DiscoveryError::localNetworkDenied()},
      {"all ENETDOWN", {ENETDOWN, ENETDOWN}, DiscoveryError::system("sendto", ENETDOWN)},
      {"one succeeds", {ENETDOWN, 0, EPERM}, std::nullopt},
  };
  for (const auto& c : cases) {
    socket_ = std::make_unique<FakeDatagramSocket>(clock_);
    raw_ = socket_.get();
    raw_->onSend = [&](const FakeDatagramSocket::Sent&) { return c.errors[raw_->sent.size() - 1]; };
    try {
      PingSweeper::sweep(targets(c.errors.size()), 0.1, environment());
      EXPECT_FALSE(c.expected) << c.what;
    } catch (const DiscoveryError& error) {
      ASSERT_TRUE(c.expected) << c.what << ": " << error.what();
      EXPECT_EQ(error, *c.expected) << c.what;
    }
  }
}

TEST_F(PingSweep, RefusedSocketKeepsItsCause) {
  auto env = environment();
  env.openSocket = []() -> std::unique_ptr<DatagramSocket> { throw SystemCallError("socket", EACCES); };
  try {
    PingSweeper::sweep(targets(1), 0.1, env);
    FAIL() << "no error";
  } catch (const DiscoveryError& error) {
    EXPECT_EQ(error, DiscoveryError::system("socket(ICMP)", EACCES));
    EXPECT_EQ(error.message(), std::string("socket(ICMP) failed: ") + std::strerror(EACCES));
  }
}

}  // namespace
}  // namespace hearthwall
