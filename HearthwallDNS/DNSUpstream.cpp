#include "HearthwallDNS/DNSUpstream.h"

#include <stdexcept>
#include <utility>

namespace hearthwall {

FallbackUpstream::FallbackUpstream(std::shared_ptr<DNSUpstream> primary, std::shared_ptr<DNSUpstream> secondary)
    : primary(std::move(primary)), secondary(std::move(secondary)) {
  if (!this->primary) throw std::invalid_argument("FallbackUpstream needs a primary resolver");
}

asio::awaitable<std::vector<std::uint8_t>> FallbackUpstream::resolve(std::vector<std::uint8_t> query) {
  // Keep both resolvers alive for the whole call even if the caller drops this wrapper meanwhile.
  const auto first = primary;
  const auto second = secondary;
  try {
    // With a secondary the query is still needed afterwards, so the primary gets a copy.
    if (!second) co_return co_await first->resolve(std::move(query));
    co_return co_await first->resolve(query);
  } catch (...) {
    if (!second) throw;
  }
  // A coroutine cannot await inside a handler, so the secondary is asked here; its error (if any)
  // is the one that propagates and the primary's is dropped.
  co_return co_await second->resolve(std::move(query));
}

}  // namespace hearthwall
