#pragma once
// Collects the services that devices announce on the local network (DNS-SD over multicast DNS)
// for a fixed time, with a small querier of our own: one-shot "legacy unicast" queries sent from
// an ephemeral port to 224.0.0.251:5353, which responders answer directly to that port. It needs
// no daemon and never binds port 5353. Rounds of PTR questions repeat within the window; instances
// still missing their service, TXT record or address get follow-up questions. Blocking for the
// whole duration; run it on a worker thread. Each call owns its socket and state: nothing outlives
// it, no callback is left behind.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "HearthwallDiscovery/MDNSObservation.h"
#include "HearthwallDiscovery/ServiceBrowse.h"
#include "platform/Clock.h"
#include "platform/DatagramSocket.h"

namespace hearthwall::MDNSScanner {

// What a browse runs on, so tests can point it at a responder of their own.
struct Environment {
  std::function<std::unique_ptr<DatagramSocket>()> openSocket = openUDPQuerySocket;
  // Its boot clock (uptime) times the window.
  const Clock* clock = &systemClock();
  // Where queries go and answers come from: the mDNS group and port.
  IPv4 group = IPv4::fromOctets(224, 0, 0, 251);
  std::uint16_t port = 5353;
  // This computer's IPv4 addresses: services resolving to one of them are this computer's, and each
  // one that is not loopback is an interface queries are sent through. Nothing: read them from
  // the system.
  std::optional<std::vector<IPv4>> ownAddresses;
  ServiceBrowse::Limits limits;
};

// Browses for `duration` seconds and returns one observation per announced instance, in no fixed
// order; instances whose address did not arrive in time have none. Throws DiscoveryError system
// when the socket cannot be opened, or when nothing was observed and every query failed to send.
std::vector<MDNSObservation> scan(double duration, const Environment& environment = {});

}  // namespace hearthwall::MDNSScanner
