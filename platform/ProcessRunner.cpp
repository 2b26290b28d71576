#include "platform/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/FileDescriptor.h"

namespace hearthwall {

namespace {

using SteadyClock = std::chrono::steady_clock;

[[noreturn]] void launchFailed(const std::string& executable, int code) {
  throw ProcessRunError(ProcessRunErrorKind::launchFailed, executable + ": " + std::strerror(code));
}

int exitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int waitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exitStatusOf(status);
}

// Whether the child ended before the deadline; it is reaped only by waitForChild. A tool that
// closes its output and keeps running would otherwise hold the caller in waitpid for ever.
bool childEndsBy(pid_t pid, SteadyClock::time_point deadline) {
  // Called through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
  FileDescriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    siginfo_t info{};
    // WNOWAIT: look without reaping, so the exit status is still there for waitForChild.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return false;
    if (handle) {
      // A process descriptor becomes readable when the process ends.
      pollfd entry{handle.get(), POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    } else {
      ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 10)));
    }
  }
}

}  // namespace

ProcessRunResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                            const ProcessRunOptions& options) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) launchFailed(executable, errno);
  FileDescriptor readEnd(ends[0]);
  FileDescriptor writeEnd(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  // Sockets and files of the daemon stay out of the tool's reach.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &empty);
  // Dispositions the daemon ignores (SIGPIPE, SIGTERM) would otherwise survive the exec.
  posix_spawnattr_setsigdefault(&attributes, &all);
  // A group of its own, so a time-out also ends whatever the tool started.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawnError = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawnError != 0) launchFailed(executable, spawnError);
  writeEnd.reset();

  ProcessRunResult result;
  const auto deadline = SteadyClock::now() + options.timeout;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd entry{readEnd.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      result.timedOut = true;  // cannot watch the pipe any more: treat like a time-out and end the child
      break;
    }
    if (ready == 0) continue;
    const ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (count == 0) break;  // every writer closed its end: the tool (and its children) are done
    const std::size_t room = options.maxOutputBytes - std::min(options.maxOutputBytes, result.output.size());
    result.output.append(buffer, std::min(room, static_cast<std::size_t>(count)));
  }
  if (!result.timedOut && !childEndsBy(pid, deadline)) result.timedOut = true;
  if (result.timedOut) ::kill(-pid, SIGKILL);
  result.exitStatus = waitForChild(pid);
  return result;
}

}  // namespace hearthwall
