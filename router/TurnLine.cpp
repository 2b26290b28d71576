#include "router/TurnLine.h"

namespace hearthwall {

TurnLine::Turn::~Turn() {
  {
    std::lock_guard lock(line_.mutex_);
    ++line_.serving_;
  }
  line_.next_.notify_all();
}

std::uint64_t TurnLine::ticket() {
  std::lock_guard lock(mutex_);
  return issued_++;
}

TurnLine::Turn TurnLine::wait(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  next_.wait(lock, [&] { return serving_ == ticket; });
  return Turn(*this);
}

}  // namespace hearthwall
