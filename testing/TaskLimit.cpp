#include "testing/TaskLimit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace hearthwall {

int runWithTaskLimit(unsigned tasks, const std::function<int()>& body, std::chrono::seconds deadline) {
  // Above every id a Debian system hands out, and one of its own for each test program.
  const auto user = static_cast<uid_t>(4000000 + ::getpid());
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::alarm(static_cast<unsigned>(deadline.count()));
    const rlimit limit{tasks, tasks};
    if (::setgid(user) != 0 || ::setuid(user) != 0 || ::setrlimit(RLIMIT_NPROC, &limit) != 0) {
      ::_exit(taskLimitSetupFailed);
    }
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return status;
}

}  // namespace hearthwall
