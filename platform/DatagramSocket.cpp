#include "platform/DatagramSocket.h"

#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/FileDescriptor.h"
#include "base/SystemCallError.h"

namespace hearthwall {
namespace {

class SystemDatagramSocket final : public DatagramSocket {
 public:
  SystemDatagramSocket(FileDescriptor socket, std::size_t receiveBytes)
      : socket_(std::move(socket)), receiveBytes_(receiveBytes) {}

  int sendTo(std::span<const std::uint8_t> bytes, std::uint32_t address, std::uint16_t port) override {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    destination.sin_addr.s_addr = address;
    ssize_t sent;
    do {
      sent = ::sendto(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? errno : 0;
  }

  std::optional<Datagram> receive() override {
    Datagram datagram;
    datagram.bytes.resize(receiveBytes_);
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    ssize_t received;
    do {
      received = ::recvfrom(socket_.get(), datagram.bytes.data(), datagram.bytes.size(), MSG_TRUNC | MSG_DONTWAIT,
                            reinterpret_cast<sockaddr*>(&source), &sourceLength);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return std::nullopt;
    datagram.truncated = static_cast<std::size_t>(received) > datagram.bytes.size();
    if (!datagram.truncated) datagram.bytes.resize(static_cast<std::size_t>(received));
    datagram.sourceAddress = source.sin_addr.s_addr;
    datagram.sourcePort = ntohs(source.sin_port);
    return datagram;
  }

  bool waitReadable(int milliseconds) override {
    pollfd entry{socket_.get(), POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&entry, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  }

  int setMulticastInterface(std::uint32_t address) override {
    in_addr local{};
    local.s_addr = address;
    return ::setsockopt(socket_.get(), IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) == 0 ? 0 : errno;
  }

 private:
  FileDescriptor socket_;
  std::size_t receiveBytes_;
};

// An echo reply is at most an Ethernet frame's payload; a DNS message over multicast at most 9000.
constexpr std::size_t echoReceiveBytes = 1500;
constexpr std::size_t queryReceiveBytes = 9000;
// Kernel buffer for the answers to the browse's queries. Every device on a busy network answers
// each round at once, and the browse reads them in batches between rounds: with the default
// buffer (some 200 KiB, a few hundred small datagrams) the kernel dropped about a fifth of a
// 5,000-answer burst. The kernel clamps the size asked for to net.core.rmem_max, which an
// unprivileged program cannot pass; a smaller buffer only loses more of a flood.
constexpr int queryKernelReceiveBytes = 1024 * 1024;

}  // namespace

std::unique_ptr<DatagramSocket> openICMPEchoSocket() {
  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!socket) throw SystemCallError("socket", errno);
  return std::make_unique<SystemDatagramSocket>(std::move(socket), echoReceiveBytes);
}

std::unique_ptr<DatagramSocket> openUDPQuerySocket() {
  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!socket) throw SystemCallError("socket", errno);
  const int ttl = 255;
  const unsigned char loop = 1;
  if (::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
      ::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
    throw SystemCallError("setsockopt", errno);
  }
  // Best effort, see queryKernelReceiveBytes: the default buffer still works.
  (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &queryKernelReceiveBytes, sizeof queryKernelReceiveBytes);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    throw SystemCallError("bind", errno);
  }
  return std::make_unique<SystemDatagramSocket>(std::move(socket), queryReceiveBytes);
}

}  // namespace hearthwall
