#include "platform/ThisProcess.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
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

bool runAtIdlePriority() noexcept {
  const sched_param param{};
  return ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) == 0;
}

bool runAtLowPriority() noexcept {
  // The nice value of this thread alone: on Linux a thread id names one thread here.
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10) == 0;
}

std::size_t raiseDescriptorLimit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

void ignoreBrokenPipes() noexcept { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace hearthwall
