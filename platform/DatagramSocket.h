#pragma once
// Datagram sockets for discovery's probes: the unprivileged ICMP echo socket of the ping sweep and
// the UDP socket the service browse sends its one-shot multicast DNS queries from. Both are
// non-blocking; all waiting happens in waitReadable with a bound. One owner at a time; the socket
// is closed when the owner drops it.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace hearthwall {

struct Datagram {
  std::vector<std::uint8_t> bytes;
  // The sender, as it sits in a sockaddr_in: address in network order, port in host order.
  std::uint32_t sourceAddress = 0;
  std::uint16_t sourcePort = 0;
  // The datagram was longer than the receive buffer; `bytes` holds only its start.
  bool truncated = false;
};

class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  // Sends one datagram to `address` (network order) and `port` (host order; ICMP ignores it).
  // Returns 0, or the errno of the failed send.
  virtual int sendTo(std::span<const std::uint8_t> bytes, std::uint32_t address, std::uint16_t port) = 0;
  // A datagram already waiting, without blocking; nothing when none waits or the read failed.
  virtual std::optional<Datagram> receive() = 0;
  // Waits at most `milliseconds` for a datagram to arrive; false when the time ran out.
  virtual bool waitReadable(int milliseconds) = 0;
  // Multicast sends leave through the interface holding `address` (network order). 0 or errno.
  virtual int setMulticastInterface(std::uint32_t address) = 0;
};

// An unprivileged ICMP echo socket (AF_INET, SOCK_DGRAM, IPPROTO_ICMP). The kernel writes the
// socket's own identifier into every echo request, delivers only the replies to it, and strips
// their IP header. Allowed only to groups in net.ipv4.ping_group_range; throws SystemCallError
// "socket" with the kernel's errno (EACCES when the range excludes the caller).
std::unique_ptr<DatagramSocket> openICMPEchoSocket();

// A UDP socket on an ephemeral port of every local address, for multicast queries: multicast TTL
// 255 (link-local protocols expect it) and loopback on, so services of this computer answer too,
// and a kernel receive buffer of 1 MiB (or net.core.rmem_max, when that is less) for the burst of
// answers a busy network sends. Throws SystemCallError.
std::unique_ptr<DatagramSocket> openUDPQuerySocket();

}  // namespace hearthwall
