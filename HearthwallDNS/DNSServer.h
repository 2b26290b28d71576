#pragma once
// The DNS server: listens on one IPv4 address and port over UDP and TCP, hands every datagram and
// every framed TCP message to the responder in a task of its own and writes back what it answers.
// All sockets run on the daemon's event loop (one io_context run by several threads), unless the
// UDP sockets are given loops of their own (DNSServerLimits::udpLoops); each UDP socket, the TCP
// acceptor and each TCP connection keep their socket on a strand of their own, while the
// responder's tasks run unserialized on the loop where their datagram or connection is served.
// The filter service starts and stops a server from its own executor; `boundPort` may be read
// from any thread. The server opens, serves and closes its parts, each in a file of its own:
// DNSUDPListener (the UDP sockets), DNSTCPListener (accepting, admitting or refusing TCP
// connections), DNSTCPConnection (one served connection); DNSServerShared.h is what they share.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "HearthwallDNS/DNSResponder.h"
#include "base/Error.h"
#include "base/Box.h"

namespace hearthwall {

enum class DNSServerErrorKind { portInUse, permissionDenied, bindFailed };

// Why the server could not listen; the message becomes the daemon status's last DNS error.
class DNSServerError : public TypedError<DNSServerErrorKind> {
 public:
  static DNSServerError portInUse(int port);
  static DNSServerError permissionDenied(int port);
  static DNSServerError bindFailed(std::string detail);
  // A failed socket operation of the listeners: EADDRINUSE is portInUse(port), EPERM and EACCES
  // are permissionDenied(port), other system errors bindFailed("<operation>: <text> (errno: <n>)"),
  // anything else bindFailed with the error's own text.
  static DNSServerError fromSocketError(const std::error_code& error, std::string_view operation, int port);

  // The port of portInUse and permissionDenied; 0 for bindFailed.
  int port() const noexcept { return port_; }
  // The text of bindFailed; empty otherwise.
  const std::string& detail() const noexcept { return detail_; }

  friend bool operator==(const DNSServerError& a, const DNSServerError& b) {
    return a.kind() == b.kind() && a.port_ == b.port_ && a.detail_ == b.detail_;
  }

 private:
  DNSServerError(DNSServerErrorKind kind, const std::string& message, int port, std::string detail);
  int port_;
  std::string detail_;
};

// Returns when a UDP and then a TCP socket can be bound to `host`:`port`; throws DNSServerError
// otherwise. Every socket it opens is closed before it returns.
void probePort(std::string_view host, std::uint16_t port);

// Bounds that keep one misbehaving LAN host from exhausting the daemon; far above what a
// household reaches.
struct DNSServerLimits {
  // A TCP connection that delivers no complete query for this long is closed: a byte now and then
  // does not keep it open.
  std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(10);
  // Open TCP connections per server; further ones are accepted and closed at once.
  std::size_t maxConnections = 256;
  // Open TCP connections from one client address (served or refused); further ones are accepted
  // and closed at once.
  std::size_t maxConnectionsPerClient = 16;
  // Open TCP connections from clients outside the served ranges, which only wait for their
  // REFUSED answer. They have room of their own, so they never take the household's.
  std::size_t maxRefusedConnections = 64;
  // How long such a client has to send the length and header of its query and take the answer;
  // then the connection closes, answered or not.
  std::chrono::steady_clock::duration refusalTimeout = std::chrono::seconds(2);
  // Queries of one TCP connection being answered at once; reading pauses at the limit.
  std::size_t maxInFlightPerConnection = 16;
  // Query bytes of one TCP connection being answered at once; reading pauses at the limit.
  std::size_t maxInFlightBytesPerConnection = 256 * 1024;
  // Answer bytes queued for a TCP client that does not read; beyond it the connection closes.
  std::size_t maxQueuedBytesPerConnection = 256 * 1024;
  // Datagrams being answered at once; further ones are dropped (clients retry). Each UDP socket
  // has an equal share (rounded up), so one host, whose datagrams the kernel hands to one socket,
  // fills only its socket's share.
  std::size_t maxUDPInFlight = 4096;
  // Bytes of the datagrams being answered at once, so large datagrams cannot pile up memory;
  // further ones are dropped. Shared out among the UDP sockets the same way.
  std::size_t maxUDPInFlightBytes = 8 * 1024 * 1024;
  // UDP sockets sharing the port (SO_REUSEPORT), each with its own receive loop, so the event
  // loop's threads receive in parallel; about twice the single socket's rate with four threads.
  std::size_t udpSockets = 4;
  // Event loops of one thread each, run by the caller for as long as the server and its tasks
  // live. When any are given, there is one UDP socket per loop instead, served on its loop: its
  // datagrams are read there and their tasks run there, a forwarded query up to its upstream's
  // reply (which the upstream sockets of that loop take) and on. A loop that one thread runs
  // never hands its reactor to another thread on a wake-up, as a shared loop does (a futex wake
  // and a context switch per batch), and a forwarded query never changes threads.
  std::vector<asio::io_context*> udpLoops;
};

class DNSServer {
 public:
  using Limits = DNSServerLimits;

  // Opens nothing. `group` must outlive the server and everything it started.
  DNSServer(std::string host, std::uint16_t port, DNSResponder responder, asio::io_context& group,
            Limits limits = Limits());
  // Closes any listener still open without waiting for it.
  ~DNSServer();
  DNSServer(const DNSServer&) = delete;
  DNSServer& operator=(const DNSServer&) = delete;

  // Completes once UDP and then TCP listen (TCP on the port UDP got), or throws DNSServerError
  // with nothing left open. With port 0, a system-chosen UDP port that TCP finds taken is chosen
  // again. A server is started once; the filter service makes a new one per try.
  asio::awaitable<void> start();

  // Completes once every listener is closed (UDP first). Accepted TCP connections are left to end
  // on their own. Never throws; stopping a stopped server does nothing.
  asio::awaitable<void> stop();

  // The UDP listener's local port; nothing while stopped.
  std::optional<std::uint16_t> boundPort() const;

  // Defined in DNSServerShared.h.
  struct Shared;    // what every listener, connection and query task holds on to
  struct Listener;  // one open listener (its sockets)

 private:
  std::string host_;
  std::uint16_t port_;
  std::shared_ptr<Shared> shared_;
  // Empty while stopped; after a successful start the UDP listener, then the TCP listener.
  Box<std::vector<std::shared_ptr<Listener>>> channels_;
};

}  // namespace hearthwall
