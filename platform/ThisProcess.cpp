#include "platform/ThisProcess.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace hearthwall {

int currentProcessID() noexcept { return static_cast<int>(::getpid()); }

unsigned usableCoreCount() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

void ignoreBrokenPipes() noexcept { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace hearthwall
