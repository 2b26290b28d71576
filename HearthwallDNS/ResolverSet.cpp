/*
 * Each update compares the resolver settings with the previous configuration's and replaces
 * primary and fallback independently, so changing one leaves the other running. Wrappers handed
 * out earlier keep the resolvers they were built with, so a caller must ask for the upstream again
 * after an update.
 */
#include "HearthwallDNS/ResolverSet.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "core/ConfigurationValidation.h"

namespace hearthwall {

ResolverSet::ResolverSet(Factory factory, std::uint16_t port, asio::any_io_executor group)
    : factory_(std::move(factory)), port_(port), group_(std::move(group)) {
  if (!factory_) {
    factory_ = [](IPv4 host, std::uint16_t port, asio::any_io_executor group) {
      return UpstreamResolver::makeUDPUpstream(host, port, std::move(group));
    };
  }
}

ResolverSet::~ResolverSet() { shutdown(); }

std::optional<std::string> ResolverSet::update(const FilterConfiguration* previous,
                                               const FilterConfiguration& configuration) {
  std::optional<std::string> failure;
  // A missing primary is made again even when its setting is unchanged, so applying the same
  // configuration retries a failed set-up.
  const bool keepPrimary = primary_ && previous && previous->upstreamResolver == configuration.upstreamResolver;
  if (!keepPrimary) {
    // The old primary goes before the new address is tried: a failure leaves none, not the old
    // one.
    if (auto old = std::exchange(primary_, nullptr)) old->shutdown();
    try {
      const auto address = configuration.upstreamAddress();
      if (!address) throw FilterConfiguration::ValidationError::invalidUpstream(configuration.upstreamResolver);
      primary_ = make(*address);
    } catch (const std::exception& error) {
      primary_.reset();
      failure = error.what();
    }
  }

  const std::optional<std::string> previousFallback = previous ? previous->fallbackResolver : std::nullopt;
  if (previousFallback != configuration.fallbackResolver) {
    if (auto old = std::exchange(fallback_, nullptr)) old->shutdown();
    if (configuration.fallbackResolver) {
      try {
        if (const auto address = configuration.fallbackAddress()) fallback_ = make(*address);
      } catch (const std::exception&) {
        fallback_.reset();
      }
    }
  }
  return failure;
}

std::shared_ptr<DNSUpstream> ResolverSet::upstream() const {
  if (!primary_) return nullptr;
  // The fallback may be null here; only the primary is required.
  return std::make_shared<FallbackUpstream>(primary_, fallback_);
}

void ResolverSet::shutdown() noexcept {
  // Emptying the member first makes a second call, such as the destructor's, do nothing.
  if (auto primary = std::exchange(primary_, nullptr)) primary->shutdown();
  if (auto fallback = std::exchange(fallback_, nullptr)) fallback->shutdown();
}

std::shared_ptr<UpstreamResolver> ResolverSet::make(IPv4 address) const {
  auto resolver = factory_(address, port_, group_);
  // A null from the factory becomes an exception, so update handles both kinds of failure in its
  // catch blocks.
  if (!resolver) throw std::runtime_error("no resolver for " + address.description());
  return resolver;
}

}  // namespace hearthwall
