#pragma once
// The requests to stop that a desktop program honours (SIGTERM from the session or the service
// manager, SIGINT from a terminal, SIGHUP when the terminal goes) as a descriptor its event loop
// watches, rather than handlers that may cut in anywhere. Made once by main() before any thread
// starts, so every thread inherits the blocked mask and the signals wait for the descriptor; the
// owner's thread reads it.
#include <optional>

#include <signal.h>

#include "base/FileDescriptor.h"

namespace hearthwall {

class StopSignals {
 public:
  // Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and opens a descriptor (signalfd,
  // non-blocking) that becomes readable when one is pending. Throws SystemCallError.
  StopSignals();
  // Puts the calling thread's earlier mask back.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int descriptor() const { return descriptor_.get(); }
  // The pending stop signal, taken off the descriptor; nothing when none is pending.
  std::optional<int> take();

 private:
  sigset_t previous_;
  FileDescriptor descriptor_;
};

}  // namespace hearthwall
