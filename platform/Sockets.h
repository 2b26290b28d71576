#pragma once
// The few socket calls the event loop's sockets (standalone Asio) do not offer, on their native
// descriptors: sharing a UDP port between our own sockets, peeking at a datagram's true length,
// sending a datagram without waiting, and trying whether a port can be bound at all. Any thread;
// the caller keeps the descriptor open for the duration of the call.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>

#include <asio/ip/udp.hpp>

namespace hearthwall::Sockets {

enum class Kind { datagram, stream };

// Lets further sockets of this user bind the same UDP port (SO_REUSEPORT), so the kernel spreads
// clients over them. Throws SystemCallError("setsockopt").
void sharePort(int descriptor);

// The length of the next queued datagram (a peek that reports the untruncated length). Nothing
// when none is queued yet (or the call was interrupted); nothing with `error` set when the socket
// reports a failure (a refused port, say).
std::optional<std::size_t> nextDatagramLength(int descriptor, std::error_code& error) noexcept;

// Makes a socket bound to the wildcard address report which of the host's addresses each datagram
// was sent to (IP_PKTINFO), so the reply can leave from that same address. Throws
// SystemCallError("setsockopt").
void reportDestinationAddress(int descriptor);

// One datagram taken from a socket.
struct ReceivedDatagram {
  std::size_t size = 0;
  asio::ip::udp::endpoint sender;
  // The address the datagram was sent to, when the socket reports it.
  std::optional<asio::ip::address_v4> destination;
};

// Takes the next queued datagram into `buffer` without blocking. Nothing when none is queued;
// nothing with `error` set for a failure the socket reports (a refused port, say).
std::optional<ReceivedDatagram> receiveDatagram(int descriptor, std::span<std::uint8_t> buffer,
                                                std::error_code& error) noexcept;

// Sends one datagram without blocking and without SIGPIPE, from `source` when given (a local
// address of the host); false when the kernel refused it now.
bool sendDatagramNow(int descriptor, std::span<const std::uint8_t> bytes, const asio::ip::udp::endpoint& to,
                     std::optional<asio::ip::address_v4> source = std::nullopt) noexcept;

// Binds a fresh socket of `kind` to `address`:`port` and closes it again (a stream socket with
// SO_REUSEADDR, as a listener would). Throws SystemCallError("socket" or "bind") with the errno.
void tryBind(Kind kind, const asio::ip::address_v4& address, std::uint16_t port);

}  // namespace hearthwall::Sockets
