#pragma once
// The responder's road to the network: `DNSUpstream` resolves one complete DNS query message into
// the upstream's complete response message, and `FallbackUpstream` asks a second resolver when the
// first gives up. Both are immutable once built and are awaited concurrently on the event loop's
// threads.
#include <cstdint>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/DNSMessage.h"

namespace hearthwall {

class DNSUpstream {
 public:
  virtual ~DNSUpstream() = default;

  // Takes a complete query message (header first, at most 65,535 bytes) and completes with a
  // complete response message, waiting as long as the resolver's own attempts take. Fails by
  // throwing: `UpstreamError` (HearthwallDNS/UpstreamResolver.h) or `std::system_error` for a failed
  // socket operation. Callers that only need "no answer" can catch `std::exception`.
  // The query is taken by value so the coroutine owns it across suspensions.
  virtual asio::awaitable<std::vector<std::uint8_t>> resolve(std::vector<std::uint8_t> query) = 0;
};

// The configured resolver first; the fallback resolver, once, only after the first has given up.
// Nothing is remembered between queries: every query asks the primary again.
struct FallbackUpstream final : DNSUpstream {
  std::shared_ptr<DNSUpstream> primary;
  std::shared_ptr<DNSUpstream> secondary;  // may be empty

  explicit FallbackUpstream(std::shared_ptr<DNSUpstream> primary, std::shared_ptr<DNSUpstream> secondary = nullptr);

  // The primary's answer; else the secondary's; else the error of the last resolver asked.
  asio::awaitable<std::vector<std::uint8_t>> resolve(std::vector<std::uint8_t> query) override;
};

}  // namespace hearthwall
