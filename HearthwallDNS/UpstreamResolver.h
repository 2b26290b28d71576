#pragma once
// Forwards the raw bytes of an allowed query to one upstream DNS server over UDP (over TCP after a
// truncated reply) and hands back that server's reply under the client's own id. The filter
// service creates one per configured resolver address and shuts it down when it stops or replaces
// it; any number of query tasks call `resolve` at once from the event loop's threads.
//
// Every UDP try leaves from one of a small pool of sockets on kernel-chosen random ports, each
// replaced after a few dozen queries, under a random id unique on its socket, and a reply is
// accepted only from the server's address and port with that id and the same question (letter
// case aside); the random port and id together are what make forged replies expensive (see
// UpstreamSocketPool.h for what sharing a port gives up). The TCP in-flight table (the exchanges
// `shutdown` must fail) is one mutex box held only for short updates; each TCP exchange runs on
// a strand of its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "HearthwallDNS/DNSUpstream.h"
#include "HearthwallDNS/UpstreamError.h"
#include "HearthwallDNS/UpstreamSocketPool.h"
#include "base/Error.h"
#include "core/IPv4.h"

namespace hearthwall {

class UpstreamResolver final : public DNSUpstream {
 public:
  static constexpr std::uint16_t defaultPort = 53;
  // The wait for one UDP reply, and the limit of one whole TCP exchange (connect, send, reply).
  static constexpr std::chrono::nanoseconds defaultTimeout = std::chrono::milliseconds(2500);
  // UDP tries per query.
  static constexpr int defaultAttempts = 2;

  // A resolver for `host`:`port` whose sockets and timers run on `group` (the daemon's event loop),
  // its UDP tries sent from a pool of sockets within `pool`. Throws std::system_error when this
  // host cannot open and bind a UDP socket at all.
  static std::shared_ptr<UpstreamResolver> makeUDPUpstream(IPv4 host, std::uint16_t port, asio::any_io_executor group,
                                                           std::chrono::nanoseconds timeout = defaultTimeout,
                                                           int attempts = defaultAttempts,
                                                           UpstreamSocketPool::Limits pool = {});

  // Releasing a resolver does not stop its queries; only `shutdown` does.
  ~UpstreamResolver() override;

  // The upstream's reply to `query` with bytes 0 and 1 (the id) replaced by the query's own.
  // Throws UpstreamError: invalidQuery (not exactly one readable question, or over 65,535 bytes,
  // nothing sent), timeout, connectionClosed (the TCP peer hung up, or `shutdown`), tooManyQueries;
  // or std::system_error from a failed socket operation. The error is that of the last attempt.
  asio::awaitable<std::vector<std::uint8_t>> resolve(std::vector<std::uint8_t> query) override;

  // Fails every waiting query with connectionClosed and every later one at once. Never blocks.
  void shutdown() noexcept;

  IPv4 host() const;
  std::uint16_t port() const;

  struct State;  // shared with running exchanges, which may outlive the resolver

 private:
  explicit UpstreamResolver(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace hearthwall
