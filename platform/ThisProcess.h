#pragma once
// Facts about the running process and process-wide settings a daemon makes once at start.
#include <cstddef>

namespace hearthwall {

// The process id.
int currentProcessID() noexcept;

// The cores the process may run on (its CPU affinity), so a daemon pinned to two cores does not
// start a thread for every core of the machine.
unsigned usableCoreCount() noexcept;

// Raises the soft limit of open descriptors to the hard one (a service manager's soft default of
// 1,024 is far below what a busy DNS server needs) and returns the limit now in force.
std::size_t raiseDescriptorLimit() noexcept;

// Puts the calling thread at idle priority (SCHED_IDLE): it then runs only when a core would
// otherwise idle, and any thread of normal priority that wakes takes the core at once. False when
// the system refused, which leaves the thread as it was.
bool runAtIdlePriority() noexcept;

// Puts the calling thread at low priority (nice 10 under the normal policy): against a thread of
// normal priority that wants the same core it gets about a tenth of it, so it keeps some pace when
// no core is idle, which a thread at idle priority does not. False when the system refused.
bool runAtLowPriority() noexcept;

// Asks for a short time slice (0.1 ms) for the calling thread, keeping its policy and nice value.
// For a thread that wakes many times a second for a few microseconds of work, such as a loop that
// answers DNS: a scheduler that gives slices (Linux 6.12 and later) lets a thread that wakes with a
// shorter slice than the running one's take the core at once, where it would otherwise wait out
// what is left of the other's slice, a few milliseconds by default; the log writer's chunks were
// such waits. A thread that runs on past its slice is only looked at again sooner. Older kernels
// accept the call and schedule as before. False when the system refused.
bool askForShortTimeSlices() noexcept;

// A peer that hangs up (a client, a closed stderr pipe) makes writes fail with EPIPE instead of
// killing the process.
void ignoreBrokenPipes() noexcept;

}  // namespace hearthwall
