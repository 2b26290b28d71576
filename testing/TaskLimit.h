#pragma once
// A child process short of tasks, for tests of what a refused thread does: it serves as a user of
// its own, so no other process counts against its limit, and may hold `tasks` tasks in all, itself
// included. Threads started past that are refused (EAGAIN), as on a machine out of tasks or memory.
#include <chrono>
#include <functional>

namespace hearthwall {

// The child's exit status when it could not become a user of its own or set its limit.
inline constexpr int taskLimitSetupFailed = 125;

// Forks; the child takes the limit, runs `body` and exits with what it returns, or ends by SIGALRM
// once `deadline` passes (so a body that waits for ever is seen). Returns the child's wait status.
// Needs root: check before. The user is made of the calling process's id, so tests of several
// programs that run at once never share one.
int runWithTaskLimit(unsigned tasks, const std::function<int()>& body,
                     std::chrono::seconds deadline = std::chrono::seconds(10));

}  // namespace hearthwall
