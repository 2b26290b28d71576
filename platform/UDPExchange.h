#pragma once
// One question and its answer over UDP, as a client on the network asks a DNS server: a socket
// connected to the server (so only the server's own datagrams are received), one datagram out and
// the first datagram back, within a time limit. Blocking: call it on a worker. No state is kept
// between calls.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hearthwall {

// Sends `message` to `address` (network order) and `port` (host order) and returns the first
// datagram that comes back, possibly empty; nothing when none came within `timeout`. Throws
// SystemCallError for the socket's own failures: a port nobody listens on reads as
// "recv failed: Connection refused", an unreachable network as "connect failed: ...".
std::optional<std::vector<std::uint8_t>> exchangeDatagram(std::uint32_t address, std::uint16_t port,
                                                          std::span<const std::uint8_t> message,
                                                          std::chrono::milliseconds timeout);

}  // namespace hearthwall
