// Sockets sharing one UDP port on 127.0.0.1: with the spread, every datagram of a single sender goes
// to the socket a hash of its first two bytes picks, not to the one the sender's address hashes to;
// without it, to that one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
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
  // Ids as clients send them: counting up, with the low bits fixed, random; then one byte, too
  // short to carry an id, which goes to the first socket.
  std::vector<std::vector<std::uint8_t>> datagrams;
  for (const std::uint16_t id : {0, 1, 2, 3, 4, 5, 0x0100, 0x0104, 0x7F3C, 0xBEEF, 0xFFFF}) {
    datagrams.push_back({static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id & 0xFF), 9});
  }
  datagrams.push_back({7});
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
  for (const auto& datagram : datagrams) {
    const auto expected = datagram.size() < 2
                              ? 0
                              : Sockets::spreadIndex(static_cast<std::uint16_t>(datagram[0] << 8 | datagram[1]), count);
    SCOPED_TRACE(testing::PrintToString(datagram));
    const auto& at = received[expected];
    EXPECT_NE(std::find(at.begin(), at.end(), datagram), at.end());
  }
  for (std::uint32_t i = 0; i < count; ++i) EXPECT_FALSE(received[i].empty()) << "socket " << i;

  // Once the spread stops, the sender's address picks the socket again: one for all of them.
  Sockets::stopSpreading(group.front().get());
  for (const auto& datagram : datagrams) {
    ASSERT_EQ(::send(sender.get(), datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
  }
  std::vector<std::size_t> gathered(count, 0);
  for (std::size_t taken = 0; taken < datagrams.size();) {
    std::vector<pollfd> waits;
    for (const auto& socket : group) waits.push_back({socket.get(), POLLIN, 0});
    ASSERT_GT(::poll(waits.data(), waits.size(), 2000), 0) << "only " << taken << " datagrams arrived";
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t bytes[16];
      while (::recv(group[i].get(), bytes, sizeof bytes, 0) > 0) {
        ++gathered[i];
        ++taken;
      }
    }
  }
  EXPECT_EQ(*std::max_element(gathered.begin(), gathered.end()), datagrams.size());
}

TEST(SharedPort, IdsWithBitsInCommonAreSpreadEvenly) {
  // A burst of 60 counted up from anywhere, and ids whose low two bits are fixed (a client that
  // codes the query's kind in them): each of 2 or 3 sockets gets close to its share.
  struct Case {
    const char* name;
    std::uint16_t (*id)(std::uint32_t);
  };
  const Case cases[] = {
      {"counting up", [](std::uint32_t i) { return static_cast<std::uint16_t>(40000 + i); }},
      {"low bits fixed",
       [](std::uint32_t i) { return static_cast<std::uint16_t>(((i * 2654435761u) >> 16) & 0xFFFC); }},
      {"in steps of 256", [](std::uint32_t i) { return static_cast<std::uint16_t>(i << 8 | 0x11); }},
  };
  for (const auto& c : cases) {
    for (const std::uint32_t count : {2u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(count) + " sockets");
      constexpr std::uint32_t ids = 60;
      std::vector<std::uint32_t> share(count, 0);
      for (std::uint32_t i = 0; i < ids; ++i) ++share[Sockets::spreadIndex(c.id(i), count)];
      for (const auto taken : share) {
        EXPECT_GE(taken * count * 10, ids * 7) << "under 70 % of an even share";
        EXPECT_LE(taken * count * 10, ids * 13) << "over 130 % of an even share";
      }
    }
  }
}

}  // namespace
}  // namespace hearthwall
