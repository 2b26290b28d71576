#pragma once
// Plain blocking DNS clients for tests of servers on 127.0.0.1: one UDP exchange, one TCP exchange,
// and a TCP connection a test drives byte by byte (framing, pipelining, half-sent frames). Each
// object belongs to the test thread that made it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/FileDescriptor.h"
#include "core/DNSMessage.h"
#include "core/IPv4.h"

namespace hearthwall {

// One query to 127.0.0.1:`port` over UDP; the first reply, or nothing within `timeout`.
std::optional<DNSBytes> askUDP(std::uint16_t port, const DNSBytes& query,
                               std::chrono::milliseconds timeout = std::chrono::seconds(3));
// The same over TCP: one length-prefixed query, one length-prefixed reply.
std::optional<DNSBytes> askTCP(std::uint16_t port, const DNSBytes& query,
                               std::chrono::milliseconds timeout = std::chrono::seconds(3));

// `message` behind its two-byte big-endian length, as DNS over TCP carries it.
DNSBytes tcpFrame(const DNSBytes& message);

// A loopback port that is free for both UDP and TCP right now (0 when none was found).
std::uint16_t freeLoopbackPort();

// The IPv4 answers of an A reply, and its RCODE.
struct AReply {
  std::uint8_t rcode = 0;
  std::vector<IPv4> addresses;
};
std::optional<AReply> readAReply(const std::optional<DNSBytes>& reply);

// Whether the descriptor has something to read within `wait`.
bool waitReadable(int descriptor, std::chrono::milliseconds wait);

// A UDP or TCP socket (SOCK_DGRAM or SOCK_STREAM) on 127.0.0.1 that a test holds: to keep a port
// taken, or to send datagrams of its own choosing.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(int type);
  int get() const { return socket_.get(); }
  // Binds 127.0.0.1:`port` (0: any) and gives the port it got; throws std::runtime_error when taken.
  std::uint16_t bind(std::uint16_t port = 0);
  // Sends one datagram to 127.0.0.1:`port`.
  bool sendTo(std::uint16_t port, const DNSBytes& bytes);
  // One received datagram, or nothing within `wait`.
  std::optional<DNSBytes> receive(std::chrono::milliseconds wait);

 private:
  FileDescriptor socket_;
};

// One port of 127.0.0.1 held for UDP and TCP until released, so a server under test gets it once
// the test lets go rather than finding it taken by someone else meanwhile.
class HeldLoopbackPort {
 public:
  HeldLoopbackPort();
  std::uint16_t port() const { return port_; }
  void release();

 private:
  FileDescriptor udp_;
  FileDescriptor tcp_;
  std::uint16_t port_ = 0;
};

// A TCP connection to 127.0.0.1:`port` that a test writes raw bytes to and reads frames from.
class DNSTCPTestClient {
 public:
  static constexpr std::chrono::milliseconds defaultWait{3000};

  explicit DNSTCPTestClient(std::uint16_t port);
  bool connected() const { return connected_; }

  // Writes every byte; false when the connection refuses them.
  bool send(const DNSBytes& bytes);
  bool sendFramed(const DNSBytes& message) { return send(tcpFrame(message)); }

  // The next whole frame's message; nothing when the server closes or nothing comes in time.
  std::optional<DNSBytes> readFrame(std::chrono::milliseconds wait = defaultWait);
  // Whether the server ends the connection (end of input or reset) within `wait`, reading and
  // discarding anything it sends meanwhile.
  bool closedByServer(std::chrono::milliseconds wait = defaultWait);

  // Bytes received and not yet taken as a frame.
  const DNSBytes& buffered() const { return buffered_; }
  int descriptor() const { return socket_.get(); }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  FileDescriptor socket_;
  bool connected_ = false;
  bool ended_ = false;
  DNSBytes buffered_;
};

}  // namespace hearthwall
