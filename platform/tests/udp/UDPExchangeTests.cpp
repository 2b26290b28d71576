// One UDP question and answer against sockets on 127.0.0.1: the reply comes back whole (an empty
// one too), silence ends in nothing once the time limit passes, and a closed port is the
// socket's own error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/FileDescriptor.h"
#include "base/SystemCallError.h"
#include "platform/UDPExchange.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;

const std::uint32_t loopback = htonl(INADDR_LOOPBACK);

// A UDP socket on an ephemeral port of 127.0.0.1.
struct LoopbackSocket {
  LoopbackSocket() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = loopback;
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw SystemCallError("bind", errno);
    }
    port = ntohs(address.sin_port);
  }
  // Answers the next datagram with `reply` (after the question's bytes when `echo` is set).
  std::thread answerOnce(std::vector<std::uint8_t> reply, bool echo) {
    return std::thread([this, reply = std::move(reply), echo] {
      std::vector<std::uint8_t> question(512);
      sockaddr_in client{};
      socklen_t length = sizeof client;
      const auto got = ::recvfrom(fd.get(), question.data(), question.size(), 0, reinterpret_cast<sockaddr*>(&client),
                                  &length);
      question.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
      auto answer = echo ? question : std::vector<std::uint8_t>{};
      answer.insert(answer.end(), reply.begin(), reply.end());
      ::sendto(fd.get(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
    });
  }
  FileDescriptor fd;
  std::uint16_t port = 0;
};

TEST(UDPExchange, TheFirstDatagramBackIsTheAnswerAnEmptyOneIncluded) {
  LoopbackSocket server;
  auto answering = server.answerOnce({9, 8}, true);
  const std::vector<std::uint8_t> question{1, 2, 3};
  EXPECT_EQ(exchangeDatagram(loopback, server.port, question, 5s), (std::vector<std::uint8_t>{1, 2, 3, 9, 8}));
  answering.join();

  auto silentlyEmpty = server.answerOnce({}, false);
  EXPECT_EQ(exchangeDatagram(loopback, server.port, question, 5s), std::vector<std::uint8_t>{});
  silentlyEmpty.join();
}

TEST(UDPExchange, SilenceEndsInNothingAndAClosedPortInTheSocketsError) {
  LoopbackSocket silent;
  EXPECT_EQ(exchangeDatagram(loopback, silent.port, std::vector<std::uint8_t>{1}, 50ms), std::nullopt);

  std::uint16_t closedPort = 0;
  {
    LoopbackSocket gone;
    closedPort = gone.port;
  }
  try {
    exchangeDatagram(loopback, closedPort, std::vector<std::uint8_t>{1}, 5s);
    FAIL() << "a closed port answered";
  } catch (const SystemCallError& error) {
    EXPECT_EQ(error.message(), "recv failed: Connection refused");
  }
}

}  // namespace
}  // namespace hearthwall
