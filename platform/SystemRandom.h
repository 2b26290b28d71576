#pragma once
// Unpredictable numbers from the kernel's random source, for values an off-path attacker must not
// guess (DNS query ids). Any thread; each thread draws from its own batch.
#include <cstdint>

namespace hearthwall {

// A uniform 16-bit value. Throws SystemCallError("getrandom") when the kernel refuses.
std::uint16_t randomUInt16();

}  // namespace hearthwall
