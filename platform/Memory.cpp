#include "platform/Memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

// jemalloc's one control entry point. Weak: only a program linked with jemalloc (the daemon's
// Release build) has it; everywhere else, the tests and their sanitizers included, it is null and
// glibc's allocator is the one in use.
extern "C" int mallctl(const char* name, void* oldValue, std::size_t* oldLength, void* newValue, std::size_t newLength)
    __attribute__((weak));

// Read by jemalloc before the first allocation, when the program is linked with it. Two arenas,
// as limitAllocatorArenas asks of glibc: the daemon's threads share them through their own caches,
// and freed memory does not sit idle in an arena per thread. No purging as pages age
// (dirty_decay_ms:-1): jemalloc would otherwise hand pages back a few at a time from whichever
// thread frees, with an madvise whose TLB shootdown interrupts every core the daemon runs on; under
// a load of blocked names the query log's writer, freeing each second's entries, did that hundreds
// of times a second (7 % of the daemon's CPU time at saturation, spent in those interrupts). The
// daemon hands free memory back itself, every few seconds, from a thread of its own
// (returnFreeMemory). Unused with glibc.
extern "C" const char* malloc_conf;
const char* malloc_conf = "narenas:2,dirty_decay_ms:-1";

namespace hearthwall {

namespace {

bool usingJemalloc() noexcept { return mallctl != nullptr; }

}  // namespace

void releasePages(const char* from, const char* to) noexcept {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void returnFreeMemory() noexcept {
  if (usingJemalloc()) {
    // Every arena's unused dirty pages ("arena.<MALLCTL_ARENAS_ALL>.purge"), as malloc_trim does.
    mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
  ::malloc_trim(0);
}

void returnFreeMemoryBeyond(std::size_t least) noexcept {
  if (usingJemalloc()) {
    // The statistics are a snapshot taken when the epoch advances; all arenas merged.
    std::uint64_t epoch = 1;
    std::size_t length = sizeof epoch;
    std::size_t dirtyPages = 0;
    std::size_t pageSize = 0;
    std::size_t dirtyLength = sizeof dirtyPages;
    std::size_t pageLength = sizeof pageSize;
    if (mallctl("epoch", &epoch, &length, &epoch, length) == 0 &&
        mallctl("stats.arenas.4096.pdirty", &dirtyPages, &dirtyLength, nullptr, 0) == 0 &&
        mallctl("arenas.page", &pageSize, &pageLength, nullptr, 0) == 0 && dirtyPages * pageSize < least) {
      return;
    }
  }
  returnFreeMemory();
}

void limitAllocatorArenas(int count) noexcept {
  // jemalloc takes its arena count from malloc_conf, before main.
  if (usingJemalloc()) return;
  ::mallopt(M_ARENA_MAX, count);
}

}  // namespace hearthwall
