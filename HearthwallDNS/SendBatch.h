#pragma once
// A thread's batch of answers: while one is open on a thread, the UDP listener holds the answers
// given there and sends them when the outermost batch ends, with one system call per socket
// rather than one per answer. The listener opens one around each batch of queries it reads; the
// upstream sockets open one around the exchanges a batch of replies resumes, so a page's burst of
// forwarded answers leaves together instead of one sendto each. Nothing is held across a
// suspension: a batch lives within one run of a handler.
#include <cstddef>

namespace hearthwall {

class SendBatch {
 public:
  SendBatch() noexcept { ++depth_; }
  ~SendBatch();
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;

  // Whether a batch is open on this thread.
  static bool open() noexcept { return depth_ > 0; }

  // With a batch open: runs `flush` when the outermost batch on this thread ends. Each flush runs
  // once, in the order given.
  using Flush = void (*)() noexcept;
  static void atEnd(Flush flush);

 private:
  static thread_local std::size_t depth_;
};

}  // namespace hearthwall
