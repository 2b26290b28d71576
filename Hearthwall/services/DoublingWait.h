#pragma once
// The wait before trying again after failures in a row: the first wait, doubled with each further
// failure, and never longer than the ceiling. A peer that keeps failing (a daemon that refuses a
// document, a router that is gone) is asked less and less often, and still at least once per
// ceiling; raising the ceiling lets the waits grow on to it.
#include <algorithm>
#include <chrono>

namespace hearthwall {

// The wait after `failures` failures in a row (1 for the first): `first`, doubled for each
// failure after the first, at most `ceiling`.
constexpr std::chrono::seconds doublingWait(std::chrono::seconds first, std::chrono::seconds ceiling, int failures) {
  std::chrono::seconds wait = first;
  for (int failure = 1; failure < failures && wait < ceiling; ++failure) wait *= 2;
  return std::min(wait, ceiling);
}

}  // namespace hearthwall
