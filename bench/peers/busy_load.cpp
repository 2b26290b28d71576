// Other work on the computer, as a family's computer always has: one thread that never sleeps,
// walking a buffer of 8 MiB (more than a core's share of the caches, as a compiler's or a
// browser's working set is) and doing arithmetic on what it reads, until SECONDS have passed or it
// is killed. The benchmark starts one per worker, each in a session of its own at the default
// priority, so the kernel weighs each like another program's.
//   busy_load SECONDS
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 0;
  if (!(seconds > 0) || seconds > 86400) {
    std::fprintf(stderr, "usage: busy_load SECONDS (0 < SECONDS <= 86400)\n");
    return 2;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::vector<std::uint64_t> buffer((8u << 20) / sizeof(std::uint64_t), 1);
  std::uint64_t sum = 0;
  for (;;) {
    // A cache line at a time, in an order the prefetcher follows only partly.
    for (std::size_t i = 0; i < buffer.size(); i += 8) {
      const std::size_t at = (i * 7) % buffer.size();
      sum = sum * 6364136223846793005u + buffer[at];
      buffer[at] = sum;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9 >=
        seconds) {
      break;
    }
  }
  // Printed so the compiler keeps the work.
  std::printf("busy_load %llu\n", static_cast<unsigned long long>(sum & 0xFF));
  return 0;
}
