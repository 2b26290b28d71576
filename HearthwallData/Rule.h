#pragma once
// One rule of a person or of a device: a website to block or allow, a category to block, a search
// term, or a schedule (whose days and times live in its Schedule). A stored record of the
// household model; main thread only. The owner and schedule links are kept by the ModelContext.
#include <optional>
#include <string>

#include "HearthwallData/Record.h"
#include "core/Enumerations.h"
#include "core/Schedule.h"

namespace hearthwall {

class Device;
class Profile;
class Schedule;

class Rule final : public Record {
 public:
  // Who owns a rule: a device, a person, or (no owner, or both) nobody valid.
  struct Scope {
    enum class Kind { device, profile, invalid };
    Kind kind = Kind::invalid;
    // The owner's id; nothing for invalid.
    std::optional<UUID> ownerID;

    friend bool operator==(const Scope&, const Scope&) = default;
  };

  Rule(UUID id, RuleKind kind, std::string value, bool enabled);

  // Raw text of the rule's RuleKind; read through kind().
  std::string kindRaw;
  // The domain for website rules, the category's raw text for category rules, the display name
  // of a schedule rule (its window's name).
  std::string value;
  // A disabled rule stays stored but has no effect.
  bool enabled = true;

  Profile* profile() const noexcept { return profile_; }
  Device* device() const noexcept { return device_; }
  // The time window of a schedule rule; nothing for other kinds.
  Schedule* schedule() const noexcept { return schedule_; }

  // A text that names no kind reads as blockDomain.
  RuleKind kind() const;
  void setKind(RuleKind kind);
  Scope scope() const;
  // The window of a schedule rule that has its Schedule (days kept to 1-7, minutes clamped), with
  // the rule's id and value as rule id and name; nothing otherwise. `enabled` is not consulted.
  std::optional<ScheduleWindow> scheduleWindow() const;

 private:
  friend class ModelContext;
  Profile* profile_ = nullptr;
  Device* device_ = nullptr;
  Schedule* schedule_ = nullptr;
};

}  // namespace hearthwall
