#pragma once
// Sends one ICMP echo request to each address of a list and collects the addresses that answer
// within a time-out after the last send: how a scan marks devices online and makes the kernel
// resolve their MAC addresses for the neighbour table read right after. Uses the unprivileged
// ICMP socket, so it needs no root where net.ipv4.ping_group_range admits the user. Blocking for
// the whole sweep; run it on a worker thread. Stateless; each call owns its socket.
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <vector>

#include "core/IPv4.h"
#include "platform/Clock.h"
#include "platform/DatagramSocket.h"

namespace hearthwall::PingSweeper {

// The identifier our requests carry. The kernel replaces it with the socket's own on the wire.
inline constexpr std::uint16_t identifier = 0x6B2D;

// The Internet checksum (RFC 1071) of `bytes`: big-endian 16-bit words, an odd last byte as a
// word's high byte, carries folded back in, one's complement. Empty input gives 0xFFFF.
std::uint16_t checksum(std::span<const std::uint8_t> bytes);

// The 18-byte echo request for the target at `position`: type 8, code 0, checksum, identifier,
// the position's low 16 bits as sequence number, and "Hearthwall".
std::vector<std::uint8_t> echoRequest(std::size_t position);

// Whether a datagram of the ICMP socket is an echo reply: the kernel hands replies without their
// IP header, so the ICMP message starts at offset 0 and needs its 8 header bytes.
bool isEchoReply(std::span<const std::uint8_t> datagram);

// poll()'s time-out for `remainingSeconds`: whole milliseconds, truncated, at least 1.
int pollMilliseconds(double remainingSeconds);

// What a sweep runs on, so tests can give it a scripted socket and a clock they move.
struct Environment {
  std::function<std::unique_ptr<DatagramSocket>()> openSocket = openICMPEchoSocket;
  // Its boot clock (uptime) times the wait for replies.
  const Clock* clock = &systemClock();
  // Pauses briefly (2 ms) after every 32nd request, so the kernel's neighbour resolution and the
  // receive buffer are not flooded.
  std::function<void()> pause;
};

// Pings `targets` in order and waits `timeout` seconds after the last send; returns the sources
// of echo replies (any source, not only targets). An empty list still waits the full time-out.
// Throws DiscoveryError: system("socket(ICMP)", errno) when the socket is refused (EACCES when
// ping_group_range excludes this user); when every send failed, localNetworkDenied for EPERM or
// EHOSTUNREACH (a firewall refusing the traffic), else system("sendto", errno).
std::set<IPv4> sweep(const std::vector<IPv4>& targets, double timeout, const Environment& environment = {});

}  // namespace hearthwall::PingSweeper
