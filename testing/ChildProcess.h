#pragma once
// A program a test starts and stops: an argument vector (never a shell), an environment of its
// own (PATH and this process's sanitizer options, so a sanitized child reports like its parent),
// its standard output and error appended to a file. Started from a thread that entered a network
// namespace, the child lives in that namespace. Owned by one test thread; killed and reaped when
// it goes if the test has not stopped it.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hearthwall {

// How spawnProgram starts a program.
struct SpawnOptions {
  // Its standard output and error are appended to this file (made 0600 when new).
  std::string outputFile;
  // In a process group of its own, which it leads, so that a test can signal all it starts.
  bool ownProcessGroup = false;
  // A pseudo-terminal's path, instead of the file: the program starts in a session of its own with
  // that terminal as its controlling terminal and all three standard streams.
  std::string terminal;
  // A file the program starts with open read-only on this descriptor, as a shell's "9<file"
  // leaves it.
  std::optional<std::pair<int, std::string>> inherited;
  // A listening socket the program gets as from the service manager: on descriptor 3, with
  // LISTEN_FDS=1 and LISTEN_PID naming it (set by a shell that then becomes the program, since
  // the pid is not known before the start).
  std::optional<int> listener;
};

// Starts arguments[0] with the rest as its arguments (never through a shell) and an environment
// of PATH and this process's sanitizer options; its pid, for the caller to reap. Throws
// std::runtime_error when it cannot.
pid_t spawnProgram(const std::vector<std::string>& arguments, const SpawnOptions& options);

class ChildProcess {
 public:
  // Starts arguments[0] with the rest as its arguments. Throws std::runtime_error when it cannot.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments, const std::string& outputFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends `signal` and waits for the end; the exit status, or 128 + the signal that ended it.
  int stop(int signal);
  // Waits up to `limit` for the program to end by itself; its status as stop() gives it, or
  // nothing when it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);
  // The same, but a program still there after `grace` is killed (SIGKILL) and waited for.
  int stop(int signal, std::chrono::milliseconds grace);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

}  // namespace hearthwall
