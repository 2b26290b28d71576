/*
 * Holds at most one sleep inhibition. Requests act only on a change and run under the box's lock,
 * so repeated calls neither stack inhibitions nor release one twice.
 */
#include "HearthwallDNS/SleepAssertion.h"

#include <utility>

namespace hearthwall {

SleepAssertion::SleepAssertion(std::shared_ptr<SleepInhibitor> inhibitor, std::shared_ptr<Logger> logger)
    : inhibitor_(std::move(inhibitor)), logger_(std::move(logger)) {}

SleepAssertion::~SleepAssertion() { setPreventingSleep(false); }

void SleepAssertion::setPreventingSleep(bool prevent) {
  assertion_.withLock([&](Held& held) {
    if (prevent && !held.handle) {
      auto inhibition = inhibitor_->inhibitIdleSleep(who, assertionName);
      held.handle = inhibition.handle;
      if (held.handle) {
        // Forgetting the last refusal after a success lets the same text be logged if it returns;
        // repeated refusals in between are logged once.
        held.loggedRefusal.clear();
      } else if (inhibition.refusal != held.loggedRefusal) {
        held.loggedRefusal = std::move(inhibition.refusal);
        if (logger_) logger_->error("Couldn't keep the computer awake: " + held.loggedRefusal);
      }
    } else if (!prevent && held.handle) {
      inhibitor_->release(*held.handle);
      held.handle.reset();
    }
  });
}

bool SleepAssertion::isPreventingSleep() const {
  return assertion_.withLock([](const Held& held) { return held.handle.has_value(); });
}

}  // namespace hearthwall
