#pragma once
// The DNS server's TCP listener and its admission: accepts connections on the server's port,
// closes at once those beyond the server's or the client's limits, answers clients outside the
// served ranges with a refusal, and hands the rest to a DNSTCPConnection. The acceptor runs on a
// strand of its own.
#include <memory>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "HearthwallDNS/DNSServerShared.h"

namespace hearthwall::dnsserver {

struct TCPListener final : DNSServer::Listener {
  explicit TCPListener(asio::io_context& group) : strand(asio::make_strand(group)), acceptor(strand), retry(strand) {}
  asio::awaitable<void> close() override;
  void closeLater() override {
    asio::post(strand, [this, keep = shared_from_this()] { closeNow(); });
  }
  void closeNow() {
    std::error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
  }
  asio::any_io_executor strand;
  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer retry;
};

// A TCP listener on `endpoint`, listening but not yet accepting.
std::shared_ptr<TCPListener> openTCPListener(asio::io_context& group, const asio::ip::tcp::endpoint& endpoint,
                                             std::error_code& error, const char*& operation);

// Accepts connections until the listener closes; each goes to admission.
asio::awaitable<void> acceptConnections(std::shared_ptr<TCPListener> listener, std::shared_ptr<Shared> shared);

}  // namespace hearthwall::dnsserver
