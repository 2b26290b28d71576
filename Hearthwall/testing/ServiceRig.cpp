#include "Hearthwall/testing/ServiceRig.h"

#include "core/Constants.h"
#include "platform/HelperSocket.h"

namespace hearthwall::testsupport {

HelperBlob ScriptedDaemon::exchange(HelperOperation operation, const HelperBlob& body, std::chrono::milliseconds) {
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    requests_.emplace_back(operation, body);
    answer = answer_;
  }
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
  answer([status](HelperOperation operation, const HelperBlob&) {
    if (operation == HelperOperation::getStatus) return HelperCoding::encode(status);
    return HelperCoding::encode(HelperReply::success());
  });
}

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
  for (const auto& [operation, body] : requests()) {
    if (operation == HelperOperation::applyConfiguration) {
      configurations.push_back(HelperCoding::decode<FilterConfiguration>(body));
    }
  }
  return configurations;
}

HelperStatus runningStatus() {
  HelperStatus status;
  status.protocolVersion = HearthwallConstants::protocolVersion;
  status.helperVersion = "0.1.0";
  status.processID = 4242;
  status.dnsServerRunning = true;
  status.dnsEnabled = true;
  status.dnsPort = 53;
  return status;
}

}  // namespace hearthwall::testsupport
