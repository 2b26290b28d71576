#pragma once
// Runs a command-line tool as a child process: an executable path and an argument vector (never a
// shell), no inherited descriptors or environment, standard output and standard error captured
// together, and a time limit after which the child's process group is killed. Blocking; any
// thread may call it, each call owns its child.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/Error.h"

namespace hearthwall {

enum class ProcessRunErrorKind {
  // The executable could not be started (missing, not executable, no resources).
  launchFailed,
};
// Message: "<executable>: <strerror>", e.g. "/usr/sbin/ufw: No such file or directory".
using ProcessRunError = TypedError<ProcessRunErrorKind>;

struct ProcessRunOptions {
  // The whole run, start to exit; past it the child's process group is killed.
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  // Output kept at most (bytes); the rest is read and dropped so the child never blocks on a pipe.
  std::size_t maxOutputBytes = 1024 * 1024;
  // The child's whole environment ("NAME=value"). Tools that localize their output get the
  // C locale so callers can match its texts.
  std::vector<std::string> environment{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C",
                                       "LANG=C"};
};

struct ProcessRunResult {
  // Standard output and standard error as one stream, in the order written (raw bytes).
  std::string output;
  // The exit status; 128 + signal number when a signal ended it.
  int exitStatus = 0;
  // True when the time limit ended the run.
  bool timedOut = false;
};

// Starts `executable` with `arguments` (argv[1]...; argv[0] is the executable's path), waits for it
// and returns what it wrote. Throws ProcessRunError when it cannot be started.
ProcessRunResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                            const ProcessRunOptions& options = {});

}  // namespace hearthwall
