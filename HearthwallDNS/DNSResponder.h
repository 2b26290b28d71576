#pragma once
// The filtering road of one DNS message, top to bottom: the gate (unreadable, response, foreign
// client, other opcode, malformed or more than one OPT record, an EDNS version other than 0), the
// connectivity probe, the engine's verdict for the asking device, block and SafeSearch answers,
// forwarding, counting and the query-log hand-off, and fitting to the client's UDP size.
// Everything it reads (rules, clients, counters, log) is in one ServingState. The server calls
// `handle` from many tasks at once on the event loop's threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "HearthwallDNS/DNSUpstream.h"
#include "HearthwallDNS/ServingState.h"
#include "core/DNSMessage.h"
#include "core/FilterEngine.h"
#include "core/IPv4.h"
#include "core/MACAddress.h"

namespace hearthwall {

class DNSResponder {
 public:
  // TTLs of the answers built here, in seconds.
  static constexpr std::uint32_t deviceBlockTTL = 10;
  static constexpr std::uint32_t blockTTL = 60;
  static constexpr std::uint32_t maxForwardedTTL = 60;

  // Reads everything it needs from `state`, which it shares with the filter service.
  explicit DNSResponder(std::shared_ptr<ServingState> state) : state_(std::move(state)) {}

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

 private:
  std::shared_ptr<ServingState> state_;
};

}  // namespace hearthwall
