#pragma once
// A BlockingWorker that runs each job at once on the submitting thread, for tests that drive an
// event loop by hand and want offloaded work finished when the call returns.
#include <functional>

#include "platform/Offload.h"

namespace hearthwall {

class InlineWorker final : public BlockingWorker {
 public:
  void submit(std::function<void()> job) override { job(); }
};

}  // namespace hearthwall
