#include "router/RouterAdapter.h"

#include "base/Hash.h"

std::size_t std::hash<hearthwall::RouterBlock>::operator()(const hearthwall::RouterBlock& block) const noexcept {
  // The address, then a marker for whether there is an end, then the end itself: a block with an
  // end and one without hash apart.
  std::size_t seed = hearthwall::hashCombine(std::hash<hearthwall::MACAddress>{}(block.mac), block.until ? 1 : 0);
  if (block.until) seed = hearthwall::hashCombine(seed, std::hash<double>{}(block.until->sinceReference));
  return seed;
}
