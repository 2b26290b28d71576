#include "HearthwallDNS/DNSTCPListener.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "HearthwallDNS/DNSTCPConnection.h"
#include "HearthwallDNS/DNSTCPFrameDecoder.h"

namespace hearthwall::dnsserver {

namespace {

constexpr std::size_t dnsHeaderLength = 12;
// The pause after a failed accept (out of descriptors, say), so the loop does not spin on it.
constexpr auto acceptRetryDelay = std::chrono::milliseconds(100);

}  // namespace

asio::awaitable<void> TCPListener::close() {
  auto self = std::static_pointer_cast<TCPListener>(shared_from_this());
  co_await closeOnStrand(std::move(self));
}

namespace {

// A TCP client outside the served ranges gets what it gets over UDP: the responder's answer to
// its first message (a REFUSED header that echoes the id, or nothing for a message that is no
// query), and then the connection ends. Only the message's length and header are looked at (what
// follows an answer is read and dropped), and the whole exchange has the refusal time-out, after
// which the socket closes whatever it waits for.
class Refusal : public std::enable_shared_from_this<Refusal> {
 public:
  // `client` has been admitted as a refused client and is released when the refusal ends.
  Refusal(asio::ip::tcp::socket socket, std::shared_ptr<Shared> shared, IPv4 client)
      : socket_(std::move(socket)), shared_(std::move(shared)), client_(client), deadline_(socket_.get_executor()) {}
  ~Refusal() { shared_->releaseConnection(client_, false); }

  static void start(asio::ip::tcp::socket socket, std::shared_ptr<Shared> shared, IPv4 client) {
    auto refusal = std::make_shared<Refusal>(std::move(socket), std::move(shared), client);
    // The deadline holds the refusal weakly: once the exchange ends the timer goes with it.
    refusal->deadline_.expires_after(refusal->shared_->limits.refusalTimeout);
    refusal->deadline_.async_wait([weak = refusal->weak_from_this()](std::error_code error) {
      const auto self = weak.lock();
      if (error || !self) return;
      std::error_code ignored;
      self->socket_.close(ignored);
    });
    const auto strand = refusal->socket_.get_executor();
    asio::co_spawn(strand, exchange(std::move(refusal)), asio::detached);
  }

 private:
  static asio::awaitable<void> exchange(std::shared_ptr<Refusal> self) {
    std::array<std::uint8_t, 2> prefix{};
    const auto [prefixError, prefixSize] = co_await asio::async_read(self->socket_, asio::buffer(prefix), asTuple);
    if (prefixError) co_return;
    // The header alone decides the refusal; a shorter message has none and goes unanswered.
    const std::size_t length = (std::size_t{prefix[0]} << 8) | prefix[1];
    DNSBytes header(std::min(length, dnsHeaderLength));
    const auto [headerError, headerSize] = co_await asio::async_read(self->socket_, asio::buffer(header), asTuple);
    if (headerError) co_return;
    const auto answer = co_await self->shared_->responder.handle(std::move(header), self->client_, DNSTransport::tcp);
    const auto framed = answer ? DNSTCPFrameDecoder::frame(*answer) : std::nullopt;
    if (framed) {
      const auto [writeError, written] = co_await asio::async_write(self->socket_, asio::buffer(*framed), asTuple);
      std::error_code ignored;
      self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      // Closing with the rest of the query unread would reset the connection, and a reset may
      // cost the client the answer it has not read yet: what is left is read and dropped until
      // the client closes its side or the deadline closes the socket.
      std::array<std::uint8_t, 512> rest{};
      while (!writeError && self->socket_.is_open()) {
        const auto [readError, size] = co_await self->socket_.async_read_some(asio::buffer(rest), asTuple);
        if (readError) break;
      }
    }
    std::error_code ignored;
    self->socket_.close(ignored);
    self->deadline_.cancel();
  }

  asio::ip::tcp::socket socket_;
  const std::shared_ptr<Shared> shared_;
  const IPv4 client_;
  asio::steady_timer deadline_;
};

// Hands an accepted socket to a connection or a refusal when its client has room; closes it at
// once otherwise, before it costs a task or a timer.
void admit(asio::ip::tcp::socket socket, const std::shared_ptr<Shared>& shared) {
  std::error_code error;
  const auto remote = socket.remote_endpoint(error);
  const auto client = error ? std::nullopt : clientAddress(remote.address());
  const bool served = client && DNSResponder::isServedClient(*client);
  if (!client || !shared->admitConnection(*client, served)) {
    socket.close(error);
    return;
  }
  if (served) {
    startConnection(std::move(socket), shared, *client);
  } else {
    Refusal::start(std::move(socket), shared, *client);
  }
}

asio::awaitable<void> acceptConnections(std::shared_ptr<TCPListener> listener) {
  const auto& shared = listener->shared;
  while (listener->acceptor.is_open()) {
    asio::ip::tcp::socket socket(asio::make_strand(shared->group));
    const auto [error] = co_await listener->acceptor.async_accept(socket, asTuple);
    if (!listener->acceptor.is_open()) break;
    if (!error) {
      // Taking the connection on may fail for memory; the listener must outlive that, or TCP
      // would stop answering while the daemon runs on.
      try {
        admit(std::move(socket), shared);
        continue;
      } catch (const std::exception& failure) {
        shared->failures.note("take a TCP connection", failure);
      }
    } else {
      // Out of descriptors, mostly: the clients' connections wait in the backlog meanwhile.
      shared->failures.note("accept a TCP connection", std::system_error(error));
    }
    listener->retry.expires_after(acceptRetryDelay);
    co_await listener->retry.async_wait(asTuple);
  }
}

}  // namespace

Opened<TCPListener> openTCPListener(asio::io_context& group, const std::shared_ptr<Shared>& shared,
                                    const asio::ip::tcp::endpoint& endpoint) {
  auto tcp = std::make_shared<TCPListener>(group, shared);
  tcp->port = endpoint.port();
  const char* operation = "socket";
  std::error_code error;
  tcp->acceptor.open(asio::ip::tcp::v4(), error);
  if (!error) {
    operation = "setsockopt";
    tcp->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  }
  if (!error) {
    operation = "bind";
    tcp->acceptor.bind(endpoint, error);
  }
  if (!error) {
    operation = "listen";
    tcp->acceptor.listen(asio::socket_base::max_listen_connections, error);
  }
  if (error) return {nullptr, error, operation};
  return {std::move(tcp), {}, ""};
}

void serveConnections(const std::shared_ptr<TCPListener>& listener) {
  asio::co_spawn(listener->strand, acceptConnections(listener), asio::detached);
}

}  // namespace hearthwall::dnsserver
