#pragma once
// What the services' tests stand on: the main thread on virtual time with a fake clock, a worker
// whose jobs run when the test says, and a scripted daemon behind a real helper client. settle()
// runs both sides until nothing is left to do, which is how a test lets "everything that can
// happen now" happen.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Hearthwall/services/BackgroundWork.h"
#include "Hearthwall/services/HelperClient.h"
#include "Hearthwall/services/HelperTransport.h"
#include "testing/FakeClock.h"
#include "testing/ManualWorker.h"
#include "testing/VirtualTimeExecutor.h"

namespace hearthwall::testsupport {

// A daemon that answers from the test's script, on the worker that calls it. It records every
// request. By default it is not there: every call fails as a refused connection does.
class ScriptedDaemon final : public HelperTransport {
 public:
  using Answer = std::function<HelperBlob(HelperOperation, const HelperBlob& body)>;

  HelperBlob exchange(HelperOperation operation, const HelperBlob& body, std::chrono::milliseconds) override;

  void answer(Answer answer);
  // Status calls answer this status, holding (configurationGeneratedAt) the last configuration
  // applied since; applies and refreshes answer success.
  void answerStatus(const HelperStatus& status);
  // Every call fails as a daemon that is not there.
  void goAway();

  std::vector<std::pair<HelperOperation, HelperBlob>> requests() const;
  int count(HelperOperation operation) const;
  // The configurations applied, in order.
  std::vector<FilterConfiguration> applied() const;

 private:
  mutable std::mutex mutex_;
  Answer answer_;
  std::vector<std::pair<HelperOperation, HelperBlob>> requests_;
};

// A status of a running daemon of this app's interface version.
HelperStatus runningStatus();

struct ServiceRig {
  FakeClock clock;
  VirtualTimeExecutor main{&clock};
  ManualWorker worker;
  BackgroundWork work{worker, main};
  std::shared_ptr<ScriptedDaemon> daemon = std::make_shared<ScriptedDaemon>();
  std::shared_ptr<HelperClient> client = std::make_shared<HelperClient>(daemon, work);

  // Runs due main-thread tasks and worker jobs until neither has any left; time does not move.
  void settle() {
    while (main.runReady() + worker.runAll() > 0) {
    }
  }
};

}  // namespace hearthwall::testsupport
