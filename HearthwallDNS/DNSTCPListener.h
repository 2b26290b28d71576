#pragma once
// The DNS server's TCP listener and its admission: accepts connections on the server's port,
// closes at once those beyond the server's or the client's limits, answers clients outside the
// served ranges with a refusal, and hands the rest to a DNSTCPConnection. The acceptor runs on a
// strand of its own.
#include <memory>
#include <system_error>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "HearthwallDNS/DNSServerShared.h"

namespace hearthwall::dnsserver {

struct TCPListener final : Listener {
  TCPListener(asio::io_context& group, std::shared_ptr<Shared> shared)
      : strand(asio::make_strand(group)), acceptor(strand), retry(strand), shared(std::move(shared)) {}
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
  // What its connections answer with.
  const std::shared_ptr<Shared> shared;
};

// A TCP listener on `endpoint`, listening but not yet accepting (it closes with the object).
Opened<TCPListener> openTCPListener(asio::io_context& group, const std::shared_ptr<Shared>& shared,
                                    const asio::ip::tcp::endpoint& endpoint);

// Accepts connections on the listener's strand until it closes; each goes to admission.
void serveConnections(const std::shared_ptr<TCPListener>& listener);

}  // namespace hearthwall::dnsserver
