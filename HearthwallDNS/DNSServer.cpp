#include "HearthwallDNS/DNSServer.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include "HearthwallDNS/DNSServerShared.h"
#include "HearthwallDNS/DNSTCPListener.h"
#include "HearthwallDNS/DNSUDPListener.h"
#include "base/ResourceFailure.h"
#include "base/SystemCallError.h"
#include "platform/Sockets.h"

namespace hearthwall {

DNSServerError::DNSServerError(DNSServerErrorKind kind, const std::string& message, int port, std::string detail)
    : TypedError(kind, message), port_(port), detail_(std::move(detail)) {}

DNSServerError DNSServerError::portInUse(int port) {
  // What holds the port on a Linux machine, how the user finds out which it is here, and what
  // happens next: the filter service tries the server again every 30 s by itself
  // (FilterService::defaultRetryInterval), so nobody has to try again. The package's install says
  // this same text (HearthwallHelper --port-in-use-text) when it finds the port taken.
  const std::string number = std::to_string(port);
  return DNSServerError(DNSServerErrorKind::portInUse,
                        "Port " + number +
                            " is already in use by another program (systemd-resolved's stub listener, dnsmasq, or "
                            "another DNS server). Find it with \u201csudo ss -lntup 'sport = :" +
                            number +
                            "'\u201d and turn it off: the filter tries the port again every 30 s and starts once it "
                            "is free.",
                        port, {});
}

// The units run the serving process as its own user with CAP_NET_BIND_SERVICE alone, so root is
// not what is missing when the port is refused: the capability is (a unit edited without it, or
// the program started by hand as another user).
DNSServerError DNSServerError::permissionDenied(int port) {
  return DNSServerError(DNSServerErrorKind::permissionDenied,
                        "Not allowed to listen on port " + std::to_string(port) +
                            ". The helper must run as root or with the CAP_NET_BIND_SERVICE capability.",
                        port, {});
}

DNSServerError DNSServerError::bindFailed(std::string detail) {
  const std::string message = "Couldn't start the DNS server: " + detail;
  return DNSServerError(DNSServerErrorKind::bindFailed, message, 0, std::move(detail));
}

namespace {
DNSServerError errorForNumber(int number, int port, std::string detail);
}

DNSServerError DNSServerError::fromSocketError(const std::error_code& error, std::string_view operation, int port) {
  const bool system = error.category() == asio::error::get_system_category() ||
                      error.category() == std::system_category();
  if (!system) return bindFailed(error.message());
  return errorForNumber(
      error.value(), port,
      std::string(operation) + ": " + error.message() + " (errno: " + std::to_string(error.value()) + ")");
}

namespace {

std::optional<asio::ip::address_v4> parseHost(std::string_view host) {
  std::error_code error;
  const auto address = asio::ip::make_address_v4(std::string(host), error);
  if (error) return std::nullopt;
  return address;
}

DNSServerError errorForNumber(int number, int port, std::string detail) {
  if (number == EADDRINUSE) return DNSServerError::portInUse(port);
  if (number == EPERM || number == EACCES) return DNSServerError::permissionDenied(port);
  return DNSServerError::bindFailed(std::move(detail));
}

// Probes one socket kind; Sockets::tryBind closes what it opened on every path.
void probeSocket(Sockets::Kind kind, const asio::ip::address_v4& address, std::uint16_t port) {
  try {
    Sockets::tryBind(kind, address, port);
  } catch (const SystemCallError& error) {
    if (error.call() == "socket") throw DNSServerError::bindFailed(std::system_category().message(error.code()));
    throw errorForNumber(error.code(), port, std::system_category().message(error.code()));
  }
}

}  // namespace

void probePort(std::string_view host, std::uint16_t port) {
  const auto parsed = parseHost(host);
  if (!parsed) throw DNSServerError::bindFailed("invalid address " + std::string(host));
  probeSocket(Sockets::Kind::datagram, *parsed, port);
  probeSocket(Sockets::Kind::stream, *parsed, port);
}

DNSServer::DNSServer(std::string host, std::uint16_t port, DNSResponder responder, asio::io_context& group,
                     Limits limits, std::shared_ptr<Logger> logger)
    : host_(std::move(host)),
      port_(port),
      shared_(std::make_shared<dnsserver::Shared>(std::move(responder), limits, group, std::move(logger))) {}

namespace dnsserver {

void ServingFailures::note(const char* what, const std::exception& error) noexcept {
  try {
    std::unique_lock lock(mutex_);
    const auto now = Clock::now();
    lastFailure_ = now;
    if (lastLine_ && now - *lastLine_ < quiet) {
      ++unsaid_;
      return;
    }
    lastLine_ = now;
    const auto earlier = std::exchange(unsaid_, 0);
    const auto reason = describeFailure(error);
    statusText_ = formatLog("The DNS filter couldn't %s: %s. It keeps trying.", what, reason.c_str());
    lock.unlock();
    if (!logger_) return;
    if (earlier == 0) {
      logger_->error(formatLog("DNS: couldn't %s: %s", what, reason.c_str()));
    } else {
      logger_->error(formatLog("DNS: couldn't %s: %s (%ld more failures since the last report)", what, reason.c_str(),
                               static_cast<long>(earlier)));
    }
  } catch (...) {
    // Short of memory even for the line: the next failure tries again.
  }
}

std::optional<std::string> ServingFailures::recent(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (!lastFailure_ || now - *lastFailure_ >= shown || statusText_.empty()) return std::nullopt;
  return statusText_;
}

}  // namespace dnsserver

std::optional<std::string> DNSServer::servingProblem() const {
  return shared_->failures.recent(dnsserver::Clock::now());
}

DNSServer::~DNSServer() {
  auto taken = channels_.withLock([](auto& list) { return std::exchange(list, {}); });
  for (auto& listener : taken) listener->closeLater();
}

namespace {

// With port 0, how often the system is asked for another port when TCP finds the one UDP got
// taken (by any TCP socket on the host, a client's outgoing connection included).
constexpr int portPicks = 10;

}  // namespace

using dnsserver::openTCPListener;
using dnsserver::openUDPListener;
using dnsserver::serveConnections;
using dnsserver::serveDatagrams;

asio::awaitable<void> DNSServer::start() {
  if (port_ != 0) probePort(host_, port_);
  const auto parsed = parseHost(host_);
  if (!parsed) throw DNSServerError::bindFailed("invalid address " + host_);
  const asio::ip::address_v4 address = *parsed;
  shared_->wildcard = address.is_unspecified();
  auto& group = shared_->group;
  const std::size_t socketCount = std::max<std::size_t>(1, shared_->limits.udpSockets);

  // Both listeners are opened before either serves, so a failure leaves nothing behind: what was
  // opened closes with its object.
  for (int pick = 1;; ++pick) {
    // No SO_REUSEADDR on UDP: on Linux it would let any other socket share the port and take our
    // queries, and UDP has no TIME_WAIT for it to help with. SO_REUSEPORT (several sockets of our
    // own) admits only sockets of the same user.
    const auto udp = openUDPListener(group, shared_->limits.udpLoops, shared_, address, port_, socketCount);
    if (!udp.listener) throw DNSServerError::fromSocketError(udp.error, udp.operation, port_);
    const auto tcp = openTCPListener(group, shared_, asio::ip::tcp::endpoint(address, udp.listener->port));
    if (!tcp.listener) {
      // "Any port" cannot fail for want of one: with port 0, ask the system for another.
      if (port_ == 0 && tcp.error == asio::error::address_in_use && pick < portPicks) continue;
      throw DNSServerError::fromSocketError(tcp.error, tcp.operation, port_);
    }

    channels_.withLock([&](auto& list) {
      list.push_back(udp.listener);
      list.push_back(tcp.listener);
    });
    serveDatagrams(udp.listener);
    serveConnections(tcp.listener);
    co_return;
  }
}

asio::awaitable<void> DNSServer::stop() {
  auto taken = channels_.withLock([](auto& list) { return std::exchange(list, {}); });
  for (auto& listener : taken) co_await listener->close();
}

std::optional<std::uint16_t> DNSServer::boundPort() const {
  return channels_.withLock([](const auto& list) -> std::optional<std::uint16_t> {
    if (list.empty()) return std::nullopt;
    return list.front()->port;
  });
}

}  // namespace hearthwall
