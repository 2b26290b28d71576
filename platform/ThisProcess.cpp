#include "platform/ThisProcess.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace hearthwall {
namespace {

// The attributes sched_getattr and sched_setattr exchange, in their first layout: glibc 2.36 has
// no wrapper for either call, and the kernel's header for them clashes with <sched.h>.
struct SchedulerAttributes {
  std::uint32_t size = sizeof(SchedulerAttributes);
  std::uint32_t policy = 0;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  std::uint64_t runtime = 0;
  std::uint64_t deadline = 0;
  std::uint64_t period = 0;
};

constexpr std::uint64_t resetOnForkFlag = 0x01;
// The shortest slice the kernel accepts.
constexpr std::uint64_t shortTimeSliceNanoseconds = 100'000;

}  // namespace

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

bool askForShortTimeSlices() noexcept {
  SchedulerAttributes attributes;
  if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return false;
  // The slice is a setting of the normal policy; another policy is left as it is.
  if (attributes.policy != SCHED_OTHER) return false;
  // Everything else as read: the same nice value, and a reset on fork where one was asked for.
  attributes.size = sizeof attributes;
  attributes.flags &= resetOnForkFlag;
  attributes.runtime = shortTimeSliceNanoseconds;
  return ::syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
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
