#include "platform/Sockets.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/FileDescriptor.h"
#include "base/SystemCallError.h"

namespace hearthwall::Sockets {

void sharePort(int descriptor) {
  const int on = 1;
  if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) throw SystemCallError("setsockopt", errno);
}

std::optional<std::size_t> nextDatagramLength(int descriptor, std::error_code& error) noexcept {
  error.clear();
  const ssize_t pending = ::recv(descriptor, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (pending >= 0) return static_cast<std::size_t>(pending);
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) error = std::error_code(errno, std::generic_category());
  return std::nullopt;
}

bool sendDatagramNow(int descriptor, std::span<const std::uint8_t> bytes, const asio::ip::udp::endpoint& to) noexcept {
  return ::sendto(descriptor, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, to.data(), to.size()) >= 0;
}

void tryBind(Kind kind, const asio::ip::address_v4& address, std::uint16_t port) {
  const int type = kind == Kind::datagram ? SOCK_DGRAM : SOCK_STREAM;
  FileDescriptor socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  if (!socket) throw SystemCallError("socket", errno);
  if (kind == Kind::stream) {
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(address.to_uint());
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    throw SystemCallError("bind", errno);
  }
}

}  // namespace hearthwall::Sockets
