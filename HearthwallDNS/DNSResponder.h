#pragma once
// The filtering road of one DNS message: the gate (unreadable, response, foreign client, other
// opcode, malformed), the connectivity probe, the engine's verdict, block and SafeSearch answers,
// forwarding, counting and the query-log hand-off, and fitting to the client's UDP size.
// A value record of five operations the filter service supplies; it holds no state of its own.
// The server calls `handle` from many tasks at once on the event loop's threads, so every
// operation must be callable concurrently from any thread and must not block for long.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "HearthwallDNS/DNSUpstream.h"
#include "core/DNSMessage.h"
#include "core/FilterEngine.h"
#include "core/IPv4.h"
#include "core/MACAddress.h"
#include "base/Moment.h"
#include "core/QueryLogPayloads.h"

namespace hearthwall {

struct DNSResponder {
  // What a query is answered with: taken once at the start of a query and kept to its end, so a
  // query in flight finishes with the engine and upstream it started with.
  struct Context {
    FilterEngine engine;
    // Normally a FallbackUpstream; an empty pointer answers allowed names with SERVFAIL.
    std::shared_ptr<DNSUpstream> upstream;
  };

  // TTLs of the answers built here, in seconds.
  static constexpr std::uint32_t deviceBlockTTL = 10;
  static constexpr std::uint32_t blockTTL = 60;
  static constexpr std::uint32_t maxForwardedTTL = 60;

  // The five operations, in the filter service's order. Each may be called from any thread while
  // other calls run. An exception from any of them answers the query with SERVFAIL.
  std::function<Context()> context;
  // The client's MAC address (recording the lookup time in the statistics when found).
  std::function<std::optional<MACAddress>(IPv4)> clientMAC;
  // Hands an entry to the query log; must not wait for the database.
  std::function<void(QueryLogEntry)> log;
  // Counts one evaluated query.
  std::function<void(const FilterVerdict&)> observe;
  std::function<Moment()> now;

  // The answer to `message` from `client` (nothing when the peer is not IPv4), or nothing when no
  // reply must be sent. Never throws. The responder must outlive the returned awaitable.
  asio::awaitable<std::optional<DNSBytes>> handle(DNSBytes message, std::optional<IPv4> client,
                                                  DNSTransport transport) const;

  // The answer to a parsed query from an admitted client, before fitting.
  asio::awaitable<DNSBytes> respond(const DNSQuery& query, IPv4 client) const;

  // Whether the address lies in the ranges the server answers: loopback, RFC 1918, link-local
  // and the carrier-grade NAT block.
  static bool isServedClient(IPv4 client);

  // The records of a block answer: 0.0.0.0 for A, :: for AAAA, none for other types.
  static std::vector<DNSResourceRecord> blockedAnswers(const DNSQuery& query, std::uint32_t ttl);

  // The query answered through the SafeSearch host `host`, or nothing when that host does not
  // resolve to a record of the query's type. Types other than A and AAAA get an empty answer.
  static asio::awaitable<std::optional<DNSBytes>> safeSearchAnswer(const DNSQuery& query, std::string host,
                                                                   std::shared_ptr<DNSUpstream> upstream);

  // The upstream's reply to the query with TTLs capped at 60 s; SERVFAIL when the upstream fails
  // or replies with something shorter than a header or under another id.
  static asio::awaitable<DNSBytes> forward(const DNSQuery& query, std::shared_ptr<DNSUpstream> upstream);
};

}  // namespace hearthwall
