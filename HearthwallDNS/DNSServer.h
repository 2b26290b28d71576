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
#include "HearthwallDNS/DNSServerLimits.h"
#include "base/Error.h"
#include "base/Box.h"
#include "platform/Logger.h"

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

// What the server's parts share, defined in DNSServerShared.h below this header: the state every
// listener, connection and query task holds on to, and one open listener (its sockets).
namespace dnsserver {
struct Shared;
struct Listener;
}  // namespace dnsserver

class DNSServer {
 public:
  using Limits = DNSServerLimits;

  // Opens nothing. `group` must outlive the server and everything it started. `logger`, when
  // given, hears of the server's own failures (a socket it could not read, a query it could not
  // answer: a shortage of memory, mostly), which it retries.
  DNSServer(std::string host, std::uint16_t port, DNSResponder responder, asio::io_context& group,
            Limits limits = Limits(), std::shared_ptr<Logger> logger = nullptr);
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
  // Why the running server is not serving as it should, in the household's words: its own failure
  // of the last half minute (a socket it cannot read for lack of memory, say); nothing otherwise.
  std::optional<std::string> servingProblem() const;

 private:
  std::string host_;
  std::uint16_t port_;
  std::shared_ptr<dnsserver::Shared> shared_;
  // Empty while stopped; after a successful start the UDP listener, then the TCP listener.
  Box<std::vector<std::shared_ptr<dnsserver::Listener>>> channels_;
};

}  // namespace hearthwall
