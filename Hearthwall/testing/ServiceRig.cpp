/*
 * Plays the daemon's end of the helper transport. exchange() records a request and passes it to
 * the current answer function, which answer(), answerStatus() and goAway() replace; tests then
 * read the traffic back through requests(), count() and applied(). The mutex covers the script and
 * the record, because calls come from the worker while the test may change or read them.
 */
#include "Hearthwall/testing/ServiceRig.h"

#include "core/Constants.h"
#include "platform/HelperSocket.h"

namespace hearthwall::testsupport {

HelperBlob ScriptedDaemon::exchange(HelperOperation operation, const HelperBlob& body, std::chrono::milliseconds) {
  Answer answer;
  {
    // The lock covers only the recording and the copy of the function. The answer runs after it is
    // released, so it may itself call requests() or answer() without deadlock.
    std::lock_guard lock(mutex_);
    requests_.emplace_back(operation, body);
    answer = answer_;
  }
  // A refused call is already in the record, so count() includes attempts made while no daemon
  // answers.
  if (!answer) {
    throw HelperClientError(HelperClientErrorKind::connectFailed,
                            "Could not connect to the Hearthwall helper: Connection refused");
  }
  return answer(operation, body);
}

void ScriptedDaemon::answer(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

void ScriptedDaemon::answerStatus(const HelperStatus& status) {
  // As a daemon reports it: the configuration in force is the last one it accepted.
  struct Held {
    std::mutex mutex;
    std::optional<Moment> generatedAt;
  };
  // Shared because exchange() copies the function for each call: held by value, a time stored by
  // one apply would vanish with its copy.
  auto held = std::make_shared<Held>();
  held->generatedAt = status.configurationGeneratedAt;
  answer([status, held](HelperOperation operation, const HelperBlob& body) {
    std::lock_guard lock(held->mutex);
    if (operation == HelperOperation::getStatus) {
      auto current = status;
      current.configurationGeneratedAt = held->generatedAt;
      return HelperCoding::encode(current);
    }
    if (operation == HelperOperation::applyConfiguration) {
      // Starting from a status at time T0, applying a configuration generated at T1 makes the next
      // getStatus report T1.
      held->generatedAt = HelperCoding::decode<FilterConfiguration>(body).generatedAt;
    }
    return HelperCoding::encode(HelperReply::success());
  });
}

// A null function is what exchange() takes for a missing daemon. Earlier requests stay recorded.
void ScriptedDaemon::goAway() { answer(nullptr); }

std::vector<std::pair<HelperOperation, HelperBlob>> ScriptedDaemon::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int ScriptedDaemon::count(HelperOperation operation) const {
  std::lock_guard lock(mutex_);
  int total = 0;
  for (const auto& request : requests_) total += request.first == operation ? 1 : 0;
  return total;
}

std::vector<FilterConfiguration> ScriptedDaemon::applied() const {
  std::vector<FilterConfiguration> configurations;
  // Works on the copy from requests(), so decoding happens without the lock.
  for (const auto& [operation, body] : requests()) {
    if (operation == HelperOperation::applyConfiguration) {
      configurations.push_back(HelperCoding::decode<FilterConfiguration>(body));
    }
  }
  return configurations;
}

HelperStatus runningStatus() {
  HelperStatus status;
  // Taken from the app's own constant, so the status keeps matching when the protocol version
  // changes.
  status.protocolVersion = HearthwallConstants::protocolVersion;
  status.helperVersion = "0.1.0";
  status.processID = 4242;
  status.dnsServerRunning = true;
  status.dnsEnabled = true;
  status.dnsPort = 53;
  return status;
}

}  // namespace hearthwall::testsupport
