#include "HearthwallDNS/SendBatch.h"

#include <vector>

namespace hearthwall {

namespace {
// This thread's flushes due at the end of its outermost batch.
std::vector<SendBatch::Flush>& pendingFlushes() {
  thread_local std::vector<SendBatch::Flush> flushes;
  return flushes;
}
}  // namespace

thread_local std::size_t SendBatch::depth_ = 0;

SendBatch::~SendBatch() {
  if (--depth_ > 0) return;
  auto& flushes = pendingFlushes();
  // A flush adds nothing (no batch is open while it runs), so the list is stable.
  for (const auto flush : flushes) flush();
  flushes.clear();
}

void SendBatch::atEnd(Flush flush) {
  auto& flushes = pendingFlushes();
  for (const auto known : flushes) {
    if (known == flush) return;
  }
  flushes.push_back(flush);
}

}  // namespace hearthwall
