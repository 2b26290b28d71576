#include "testing/TestEventLoop.h"

namespace hearthwall {

TestEventLoop::TestEventLoop(int threads) : work_(asio::make_work_guard(io_)) {
  for (int index = 0; index < threads; ++index) threads_.emplace_back([this] { io_.run(); });
}

TestEventLoop::~TestEventLoop() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
}

}  // namespace hearthwall
