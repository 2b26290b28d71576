#include "HearthwallDNS/SleepAssertion.h"

#include <utility>

namespace hearthwall {

SleepAssertion::SleepAssertion(std::shared_ptr<SleepInhibitor> inhibitor) : inhibitor_(std::move(inhibitor)) {}

SleepAssertion::~SleepAssertion() { setPreventingSleep(false); }

void SleepAssertion::setPreventingSleep(bool prevent) {
  assertionID_.withLock([&](std::optional<SleepInhibitor::Handle>& held) {
    if (prevent && !held) {
      held = inhibitor_->inhibitIdleSleep(who, assertionName);
    } else if (!prevent && held) {
      inhibitor_->release(*held);
      held.reset();
    }
  });
}

bool SleepAssertion::isPreventingSleep() const {
  return assertionID_.withLock([](const std::optional<SleepInhibitor::Handle>& held) { return held.has_value(); });
}

}  // namespace hearthwall
