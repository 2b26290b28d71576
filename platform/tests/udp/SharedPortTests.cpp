// Sockets sharing one UDP port on 127.0.0.1: with the spread, every datagram of a single sender goes
// to the socket its first two bytes name, not to the one the sender's address hashes to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "base/FileDescriptor.h"
#include "platform/Sockets.h"

namespace hearthwall {
namespace {

TEST(SharedPort, OneSendersDatagramsAreSpreadByTheirFirstTwoBytes) {
  constexpr std::uint32_t count = 3;
  std::vector<FileDescriptor> group;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (std::uint32_t i = 0; i < count; ++i) {
    group.emplace_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    Sockets::sharePort(group.back().get());
    ASSERT_EQ(::bind(group.back().get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(group.back().get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  }
  Sockets::spreadByFirstTwoBytes(group.front().get(), count);

  FileDescriptor sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(sender.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Big-endian, as a DNS id: 0x0100 is 256, which goes to socket 256 % 3 = 1. A single byte is too
  // short to name one and goes to the first.
  const std::vector<std::vector<std::uint8_t>> datagrams = {{0, 0, 9}, {0, 1, 9},       {0, 2, 9}, {0, 3, 9},
                                                            {1, 0, 9}, {0xFF, 0xFF, 9}, {7}};
  const std::vector<std::size_t> expected = {0, 1, 2, 0, 1, 0, 0};
  for (const auto& datagram : datagrams) {
    ASSERT_EQ(::send(sender.get(), datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
  }

  std::vector<std::vector<std::vector<std::uint8_t>>> received(count);
  for (std::size_t taken = 0; taken < datagrams.size();) {
    std::vector<pollfd> waits;
    for (const auto& socket : group) waits.push_back({socket.get(), POLLIN, 0});
    ASSERT_GT(::poll(waits.data(), waits.size(), 2000), 0) << "only " << taken << " datagrams arrived";
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t bytes[16];
      ssize_t size = 0;
      while ((size = ::recv(group[i].get(), bytes, sizeof bytes, 0)) > 0) {
        received[i].emplace_back(bytes, bytes + size);
        ++taken;
      }
    }
  }
  for (std::size_t d = 0; d < datagrams.size(); ++d) {
    SCOPED_TRACE(d);
    const auto& at = received[expected[d]];
    EXPECT_NE(std::find(at.begin(), at.end(), datagrams[d]), at.end());
  }
}

}  // namespace
}  // namespace hearthwall
