// The service browse's query socket against plain sockets on 127.0.0.1: a burst of answers far
// beyond the default receive buffer waits in the kernel until the socket is read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/FileDescriptor.h"
#include "platform/DatagramSocket.h"

namespace hearthwall {
namespace {

const std::uint32_t loopback = htonl(INADDR_LOOPBACK);

TEST(QuerySocketTest, ABurstOfAnswersWaitsInTheKernelBuffer) {
  long receiveMax = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> receiveMax;
  // The kernel clamps the buffer to this limit; below 1 MiB the socket keeps less.
  if (receiveMax < 1024 * 1024) GTEST_SKIP() << "net.core.rmem_max is " << receiveMax << " bytes";

  auto socket = openUDPQuerySocket();
  FileDescriptor responder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = loopback;
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(responder.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(responder.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  // The query socket's port, from the sender of one datagram.
  const std::uint8_t hello = 0;
  ASSERT_EQ(socket->sendTo({&hello, 1}, loopback, ntohs(address.sin_port)), 0);
  sockaddr_in querier{};
  socklen_t querierLength = sizeof querier;
  std::uint8_t byte = 0;
  ASSERT_EQ(::recvfrom(responder.get(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&querier), &querierLength), 1);

  // Some 200 KiB by default hold only a few hundred datagrams this small; nothing is read yet.
  constexpr int burst = 1000;
  const std::vector<std::uint8_t> answer(100, 0x42);
  for (int i = 0; i < burst; ++i) {
    ASSERT_EQ(::sendto(responder.get(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&querier),
                       querierLength),
              static_cast<ssize_t>(answer.size()));
  }
  int received = 0;
  while (auto datagram = socket->receive()) {
    EXPECT_EQ(datagram->bytes, answer);
    ++received;
  }
  EXPECT_EQ(received, burst);
}

}  // namespace
}  // namespace hearthwall
