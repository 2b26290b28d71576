#pragma once
// The upstream and fallback resolvers of the configuration in force: made from the addresses that
// validation accepted (never a second reading of the text), kept while their address stays the
// same, and shut down when replaced. The filter service's strand is the only one that touches it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "HearthwallDNS/DNSUpstream.h"
#include "HearthwallDNS/UpstreamResolver.h"
#include "core/FilterConfiguration.h"

namespace hearthwall {

class ResolverSet {
 public:
  // Makes the resolver for one address; throws when it cannot.
  using Factory =
      std::function<std::shared_ptr<UpstreamResolver>(IPv4 host, std::uint16_t port, asio::any_io_executor group)>;

  // `factory` empty: UpstreamResolver::makeUDPUpstream with its default time-out and attempts.
  ResolverSet(Factory factory, std::uint16_t port, asio::any_io_executor group);
  // Shuts down what it holds.
  ~ResolverSet();
  ResolverSet(const ResolverSet&) = delete;
  ResolverSet& operator=(const ResolverSet&) = delete;

  // Follows the resolver addresses of `configuration`, applied after `previous` (null: none). The text of a
  // failed primary set-up, if any; the set then has no primary until an update makes one. A
  // fallback that cannot be made is left out silently until its address changes.
  std::optional<std::string> update(const FilterConfiguration* previous, const FilterConfiguration& configuration);

  // Whether a primary resolver exists.
  bool ready() const { return primary_ != nullptr; }
  // The primary with the fallback behind it; empty when not ready.
  std::shared_ptr<DNSUpstream> upstream() const;
  // Fails every waiting query and drops both resolvers.
  void shutdown() noexcept;

 private:
  std::shared_ptr<UpstreamResolver> make(IPv4 address) const;

  Factory factory_;
  const std::uint16_t port_;
  asio::any_io_executor group_;
  std::shared_ptr<UpstreamResolver> primary_;
  std::shared_ptr<UpstreamResolver> fallback_;
};

}  // namespace hearthwall
