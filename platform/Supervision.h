#pragma once
// Splitting the daemon in two: a part that keeps root for the few fixed jobs that need it and a
// part that serves, after it gave up root. They talk in small framed requests (a 4-byte
// big-endian length, then the bytes), one at a time, the serving part asking and the root part
// answering: over a socket pair when the daemon forks the serving part itself (a run by hand, as
// root), or over a local socket of the root part's own when the service manager starts the two
// parts as separate services. The forking parent passes SIGTERM, SIGINT and SIGHUP on to the
// child and ends with the child's exit status; the child ends with the parent.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/FileDescriptor.h"
#include "platform/PeerCredentials.h"

namespace hearthwall {

// Closes every descriptor above standard error that the process did not open itself: whatever
// the program that started it left open (a root shell's file on descriptor 9, a harness's pipe
// carrying a terminal's keystrokes) would otherwise stay open in the root part and in the
// serving child after it gave up root. Sockets the service manager handed over are kept. A closed
// standard input, output or error is opened on /dev/null, so that no file opened later takes its
// number and receives what is written there. Call first thing in main, before any thread exists.
void closeInheritedDescriptors();

// Answers one request of the child; nothing when the request is not one it knows.
using ChildRequestHandler = std::function<std::optional<std::string>(std::string_view request)>;

// Forks. The child starts a session of its own, so it has no controlling terminal (a process may
// type into its controlling terminal, and the terminal may be a root shell's); it reads /dev/null
// as standard input, and its standard output and error go into a pipe whose lines the parent
// writes to its own standard error (as childOutputLine shows them). In the child, runs `child` with its end of the
// channel and the parent's pid, and exits with what it returns; in the parent, runs `parentStarted` on a thread of its
// own, then answers the child's requests with `answer`, passes the stop signals on and copies the child's output until
// the child ends, and returns its exit status (128 + signal when a signal ended it). Call before the process has
// started any thread: only the calling thread exists in the child. Throws SystemCallError when the fork fails.
int runSupervised(const std::function<int(FileDescriptor channel, pid_t parent)>& child,
                  const ChildRequestHandler& answer, const std::function<void()>& parentStarted);

// How the parent shows one line the child wrote (without its line break): after
// childOutputPrefix, so the child cannot pass a line off as one of the parent's own ("[main] …"),
// with control characters other than a tab written as visible escapes ("\x1b", "\u009b"), so it
// cannot retitle, clear or type into the terminal it is shown on, and bytes that are no UTF-8 as
// U+FFFD. Ends with a line break.
inline constexpr std::string_view childOutputPrefix = "[serving] ";
std::string childOutputLine(std::string_view line);

// In a child that runSupervised started: ends this process when the parent ends, however it ends
// (exit, crash, SIGKILL). The kernel sends SIGTERM when the parent dies, and a watcher thread
// sends it when the channel reaches its end (the parent closes it only by ending, or when the
// child broke the framing); a process still there `parentGoneGrace` later is ended outright.
// Call after the last change of user: the kernel forgets the parent-death signal on one. False
// when the parent is gone already (it is not `parent` any more); the child must not go on then.
// Throws SystemCallError.
bool followParent(const FileDescriptor& channel, pid_t parent);

// How long the child may take to stop cleanly once its parent is gone.
inline constexpr std::chrono::seconds parentGoneGrace{5};

// Serves requests on `listener` (a listening local socket): each connection from a peer `allowed`
// accepts brings one request, answered with `answer`; others are closed unheard. Returns once no
// connection has come for `idle`; without it, serves for ever. Blocking; the root part's only
// loop when it runs as a service of its own.
void serveRequests(int listener, const PeerRequirement& allowed, const ChildRequestHandler& answer,
                   std::optional<std::chrono::milliseconds> idle = std::nullopt);

// One request over a fresh connection to the root part's socket at `path`, whose server must meet
// `server`: the answer, or nothing (refused, not there, out of time).
std::optional<std::string> askOnce(const std::string& path, const PeerRequirement& server, std::string_view request,
                                   std::chrono::milliseconds timeout);

// The listening socket the service manager handed over (socket activation), if exactly one.
std::optional<FileDescriptor> activatedSocket();

// The child's end: one request at a time from any thread, each answered within `timeout`.
class ParentChannel {
 public:
  explicit ParentChannel(FileDescriptor channel) : channel_(std::move(channel)) {}

  // The parent's answer; nothing when it refused the request, did not answer in time or is gone.
  std::optional<std::string> ask(std::string_view request, std::chrono::milliseconds timeout);

  // The largest answer taken (bytes); a longer one counts as no answer.
  static constexpr std::size_t maxAnswerBytes = 1024 * 1024;

 private:
  std::mutex mutex_;
  FileDescriptor channel_;
};

}  // namespace hearthwall
