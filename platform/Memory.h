#pragma once
// Handing memory back to the system while a large download is taken apart, so a list and the
// names parsed from it are never both resident. Any thread; failures only leave memory resident.
namespace hearthwall {

// Returns the whole pages inside [from, to) to the system. The bytes there read as zeros
// afterwards; the allocation itself stays valid and is freed as usual.
void releasePages(const char* from, const char* to) noexcept;

// Gives the allocator's free memory back to the system (after a large structure was dropped).
void returnFreeMemory() noexcept;

}  // namespace hearthwall
