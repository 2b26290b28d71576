#pragma once
// The few socket calls the event loop's sockets (standalone Asio) do not offer, on their native
// descriptors: sharing a UDP port between our own sockets, peeking at a datagram's true length,
// sending a datagram without waiting, and trying whether a port can be bound at all. Any thread;
// the caller keeps the descriptor open for the duration of the call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include <asio/ip/udp.hpp>

namespace hearthwall::Sockets {

enum class Kind { datagram, stream };

// Lets further sockets of this user bind the same UDP port (SO_REUSEPORT), so the kernel spreads
// clients over them. Throws SystemCallError("setsockopt").
void sharePort(int descriptor);

// Has the kernel hand each datagram for the port `descriptor` shares to a socket of the group
// chosen by a hash of the datagram's first two bytes (`spreadIndex`, the socket's place in the
// order they were bound); a datagram shorter than that goes to the first. For DNS those bytes are
// the query's id, which clients pick anew for every query, so one client's burst is spread over
// all the group's sockets rather than queued on the one its address hashes to. `count` must be the
// number of sockets in the group (at least 1). Throws SystemCallError("setsockopt").
void spreadByFirstTwoBytes(int descriptor, std::uint32_t count);

// Undoes `spreadByFirstTwoBytes` for the group of `descriptor`: the kernel's hash of the sender's
// address and port chooses the socket again, so one client's datagrams all go to one socket.
// Throws SystemCallError("setsockopt").
void stopSpreading(int descriptor);

// The hash of spreadIndex, which the kernel's program runs too: the first two bytes times
// spreadMultiplier, shifted down by spreadShift, modulo the group's size (a group of none counts as
// one).
inline constexpr std::uint32_t spreadMultiplier = 0x9E37;
inline constexpr std::uint32_t spreadShift = 16;
constexpr std::uint32_t spreadGroupSize(std::uint32_t count) { return count == 0 ? 1 : count; }

// The place of the socket `spreadByFirstTwoBytes` hands a datagram starting with `firstTwoBytes`
// (big-endian) among `count`. The product's upper half depends on every bit of the id, so ids that
// keep some bits fixed (a client that counts in steps, or codes something in the low bits) are
// spread as evenly as random ones.
constexpr std::uint32_t spreadIndex(std::uint16_t firstTwoBytes, std::uint32_t count) {
  return ((std::uint32_t{firstTwoBytes} * spreadMultiplier) >> spreadShift) % spreadGroupSize(count);
}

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

// Takes up to `buffers.size()` (at most 32) queued datagrams with one system call (recvmmsg), the i-th into
// `buffers[i]`, their sizes, senders and destinations into `received[i]` (which must be as long),
// without blocking. Returns how many were taken: 0 when none is queued, or with `error` set for a
// failure the socket reports. A datagram longer than its buffer is cut short: size it for the
// largest one expected.
std::size_t receiveDatagrams(int descriptor, std::span<const std::span<std::uint8_t>> buffers,
                             std::span<ReceivedDatagram> received, std::error_code& error) noexcept;

// Room to take a batch of datagrams of any size with one system call: `capacity` buffers of
// 64 KiB, of which only the pages datagrams actually touch become resident. A receive loop keeps one
// per thread; what a batch holds is valid until its next `receive`.
class DatagramBatch {
 public:
  static constexpr std::size_t capacity = 16;
  static constexpr std::size_t bufferSize = 65536;

  DatagramBatch();
  // Takes what is queued on `descriptor`, up to `capacity` datagrams, without blocking (see
  // receiveDatagrams); returns how many it took.
  std::size_t receive(int descriptor, std::error_code& error) noexcept;
  // The i-th datagram taken and its bytes.
  const ReceivedDatagram& datagram(std::size_t index) const { return received_[index]; }
  std::span<const std::uint8_t> bytes(std::size_t index) const { return buffers_[index].first(received_[index].size); }

 private:
  std::unique_ptr<std::uint8_t[]> memory_;
  std::array<std::span<std::uint8_t>, capacity> buffers_;
  std::array<ReceivedDatagram, capacity> received_;
};

// Sends one datagram without blocking and without SIGPIPE, from `source` when given (a local
// address of the host); false when the kernel refused it now.
bool sendDatagramNow(int descriptor, std::span<const std::uint8_t> bytes, const asio::ip::udp::endpoint& to,
                     std::optional<asio::ip::address_v4> source = std::nullopt) noexcept;

// One datagram to send: its bytes, where to, and from which local address when given.
struct OutgoingDatagram {
  std::span<const std::uint8_t> bytes;
  asio::ip::udp::endpoint to;
  std::optional<asio::ip::address_v4> source;
};

// Sends the datagrams without blocking and without SIGPIPE, up to 32 with one system call
// (sendmmsg); returns how many the kernel took (the rest are dropped, as by sendDatagramNow).
std::size_t sendDatagramsNow(int descriptor, std::span<const OutgoingDatagram> datagrams) noexcept;

// Binds a fresh socket of `kind` to `address`:`port` and closes it again (a stream socket with
// SO_REUSEADDR, as a listener would). Throws SystemCallError("socket" or "bind") with the errno.
void tryBind(Kind kind, const asio::ip::address_v4& address, std::uint16_t port);

}  // namespace hearthwall::Sockets
