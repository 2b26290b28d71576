#pragma once
// Holds at most one idle-sleep lock for the filter service, which switches it on and off with the
// configuration in force; repeated requests in the same direction change nothing. Any thread may
// call it: the lock of the box is held across the platform call, so a release never races a take.
// A refusal is logged once with the system's reason, not at every configuration: it usually lasts
// (no polkit agent to allow a system user's lock, no logind).
#include <memory>
#include <optional>
#include <string_view>

#include "base/Box.h"
#include "platform/Logger.h"
#include "platform/SleepInhibitor.h"

namespace hearthwall {

class SleepAssertion {
 public:
  // The reason shown to whoever lists the system's inhibitors.
  static constexpr std::string_view assertionName = "Hearthwall DNS filter is serving your network";
  static constexpr std::string_view who = "Hearthwall";

  // Holds nothing. Refusals go to `logger` when there is one.
  explicit SleepAssertion(std::shared_ptr<SleepInhibitor> inhibitor = makeLogindSleepInhibitor(),
                          std::shared_ptr<Logger> logger = {});
  // Gives back a lock still held.
  ~SleepAssertion();
  SleepAssertion(const SleepAssertion&) = delete;
  SleepAssertion& operator=(const SleepAssertion&) = delete;

  // True: take the lock unless one is held (a refusal leaves nothing held, and the next true asks
  // again). False: give back the held lock, if any. Never fails.
  void setPreventingSleep(bool prevent);
  // Whether a lock is held now.
  bool isPreventingSleep() const;

 private:
  struct Held {
    std::optional<SleepInhibitor::Handle> handle;
    // The reason last logged; a lock taken since clears it, so a new refusal is told again.
    std::string loggedRefusal;
  };

  std::shared_ptr<SleepInhibitor> inhibitor_;
  std::shared_ptr<Logger> logger_;
  Box<Held> assertion_;
};

}  // namespace hearthwall
