#include "platform/UDPExchange.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/FileDescriptor.h"
#include "base/SystemCallError.h"

namespace hearthwall {

namespace {

// The largest UDP payload; a longer reply cannot arrive.
constexpr std::size_t largestDatagram = 65535;

}  // namespace

std::optional<std::vector<std::uint8_t>> exchangeDatagram(std::uint32_t address, std::uint16_t port,
                                                          std::span<const std::uint8_t> message,
                                                          std::chrono::milliseconds timeout) {
  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) throw SystemCallError("socket", errno);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = address;
  server.sin_port = htons(port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    throw SystemCallError("connect", errno);
  }
  if (::send(socket.get(), message.data(), message.size(), MSG_NOSIGNAL) < 0) throw SystemCallError("send", errno);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::uint8_t> reply(largestDatagram);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd readable{socket.get(), POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw SystemCallError("poll", errno);
    }
    if (ready == 0) continue;  // the deadline is checked at the top
    const ssize_t length = ::recv(socket.get(), reply.data(), reply.size(), MSG_DONTWAIT);
    if (length < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw SystemCallError("recv", errno);
    }
    reply.resize(static_cast<std::size_t>(length));
    return reply;
  }
}

}  // namespace hearthwall
