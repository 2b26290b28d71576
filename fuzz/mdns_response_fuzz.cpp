// Multicast DNS answers are whatever any device on the LAN sends: the browse's parser and state
// must take any bytes without crashing, reading out of bounds or growing past its caps.
#include <cstddef>
#include <cstdint>
#include <span>

#include "HearthwallDiscovery/ServiceBrowse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)hearthwall::MDNS::parseResponse(bytes);

  hearthwall::ServiceBrowse::Limits limits;
  limits.maxInstances = 8;
  limits.maxNames = 8;
  hearthwall::ServiceBrowse browse(limits);
  // The same message twice: the second must find every table already holding its entries.
  browse.take(bytes);
  browse.take(bytes);
  if (browse.instanceCount() > limits.maxInstances) __builtin_trap();
  (void)browse.followUps(0);
  (void)browse.observations([](hearthwall::IPv4 address) { return address.value == 0x0A000002; });
  return 0;
}
