#pragma once
// Handing memory back to the system while a large download is taken apart, so a list and the
// names parsed from it are never both resident, and after a burst of queries; bounding how many
// allocator arenas keep memory of their own. Any thread; failures only leave memory resident.
#include <cstddef>

namespace hearthwall {

// Returns the whole pages inside [from, to) to the system. The bytes there read as zeros
// afterwards; the allocation itself stays valid and is freed as usual.
void releasePages(const char* from, const char* to) noexcept;

// Gives the allocator's free memory back to the system (after a large structure was dropped).
void returnFreeMemory() noexcept;

// The same, but only once the allocator holds at least `least` bytes of unused pages (jemalloc
// tells; glibc's allocator does not, and always trims). A few pages handed back are each taken
// again with a page fault by the next burst of work, which costs more than keeping them.
void returnFreeMemoryBeyond(std::size_t least) noexcept;

// Lets the allocator keep at most `count` arenas: every thread beyond that shares one, so free
// memory does not sit idle in an arena per thread. Call before the threads start. A program linked
// with jemalloc (see HEARTHWALL_JEMALLOC) has two arenas from its start, and this changes nothing.
void limitAllocatorArenas(int count) noexcept;

}  // namespace hearthwall
