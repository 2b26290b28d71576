// Measures how late the machine wakes a sleeping thread, the floor under every server's tail at a
// paced load: a server waits between datagrams, and each datagram must wake it (and dnsperf, for
// the answer). On a virtual machine whose host is busy, an idle core can take milliseconds to run
// again, whatever the server does. Sleeps 1 ms at a time for SECONDS and prints:
//   wake_count N / wake_p50_ms X / wake_p99_ms X / wake_max_ms X / wake_over_1ms N
//   wake_probe SECONDS
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 0;
  if (!(seconds > 0) || seconds > 3600) {
    std::fprintf(stderr, "usage: wake_probe SECONDS (0 < SECONDS <= 3600)\n");
    return 2;
  }
  // The default 50 us of timer slack would count as lateness on every wake.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  constexpr double interval = 0.001;
  const timespec pause{0, 1'000'000};
  std::vector<double> late;
  late.reserve(static_cast<std::size_t>(seconds / interval) + 1);
  const double start = now();
  for (double before = start; before - start < seconds; before = now()) {
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr) == EINTR) {
    }
    late.push_back(std::max(0.0, now() - before - interval));
  }
  std::sort(late.begin(), late.end());
  const auto at = [&](double fraction) {
    return late.empty() ? -1.0 : late[static_cast<std::size_t>(fraction * static_cast<double>(late.size() - 1))] * 1e3;
  };
  const auto over = late.end() - std::upper_bound(late.begin(), late.end(), 0.001);
  std::printf("wake_count %zu\n", late.size());
  std::printf("wake_p50_ms %.3f\n", at(0.50));
  std::printf("wake_p99_ms %.3f\n", at(0.99));
  std::printf("wake_max_ms %.3f\n", late.empty() ? -1.0 : late.back() * 1e3);
  std::printf("wake_over_1ms %td\n", over);
  return 0;
}
