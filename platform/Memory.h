#pragma once
// Handing memory back to the system while a large download is taken apart, so a list and the
// names parsed from it are never both resident, and after a burst of queries; bounding how many
// allocator arenas keep memory of their own. Any thread; failures only leave memory resident.
namespace hearthwall {

// Returns the whole pages inside [from, to) to the system. The bytes there read as zeros
// afterwards; the allocation itself stays valid and is freed as usual.
void releasePages(const char* from, const char* to) noexcept;

// Gives the allocator's free memory back to the system (after a large structure was dropped).
void returnFreeMemory() noexcept;

// Lets the allocator keep at most `count` arenas: every thread beyond that shares one, so free
// memory does not sit idle in an arena per thread. Call before the threads start. A program linked
// with jemalloc (see HEARTHWALL_JEMALLOC) has two arenas from its start, and this changes nothing.
void limitAllocatorArenas(int count) noexcept;

}  // namespace hearthwall
