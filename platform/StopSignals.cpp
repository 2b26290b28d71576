#include "platform/StopSignals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "base/SystemCallError.h"

namespace hearthwall {

StopSignals::StopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
  if (const int failed = pthread_sigmask(SIG_BLOCK, &stops, &previous_); failed != 0) {
    throw SystemCallError("pthread_sigmask", failed);
  }
  descriptor_.reset(::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!descriptor_) {
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    throw SystemCallError("signalfd", error);
  }
}

StopSignals::~StopSignals() {
  descriptor_.reset();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::optional<int> StopSignals::take() {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t got = ::read(descriptor_.get(), &info, sizeof info);
    if (got == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (got < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

}  // namespace hearthwall
