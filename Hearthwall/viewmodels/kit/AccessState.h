#pragma once
// A device's effective internet access at a moment, the one derivation every view that says
// whether a device may go online uses (the device list, the map's nodes, the inspector, a
// person's device rows, the tray window): blocked, then paused, then held offline by a schedule,
// else allowed; with the state's symbol, words and tint. A plain value computed from the stored
// record and a moment, never stored; main thread, like the records it reads.
//
// The schedule part reads the windows the daemon enforces for the device: its own enabled
// schedule rules, or, when it has none, its person's (Device::effectiveSchedules).
#include <optional>
#include <string>

#include <QString>

#include "Hearthwall/services/AppEnumerations.h"
#include "base/Moment.h"

namespace hearthwall {

class Calendar;
class Device;
struct ViewClock;

// The colour a view tints a device's access with; each view maps it onto its palette.
enum class AccessTint { orange, indigo, green, red };

// The title of a pause's length in every pause menu: "15 Minutes", "30 Minutes", "1 Hour",
// "2 Hours", "Until Tomorrow Morning".
QString pausePresetTitle(PausePreset preset);

class AccessState {
 public:
  // In declaration order of the household's model of access.
  enum class Kind { paused, scheduled, allowed, blocked };

  static AccessState paused(Moment until) { return AccessState(Kind::paused, until, {}); }
  // `until` absent when the schedule names no end.
  static AccessState scheduled(std::optional<Moment> until, std::string name) {
    return AccessState(Kind::scheduled, until, std::move(name));
  }
  static AccessState allowed() { return AccessState(Kind::allowed, std::nullopt, {}); }
  static AccessState blocked() { return AccessState(Kind::blocked, std::nullopt, {}); }

  // The device's state at `now`: a block wins over everything; a pause counts while its end is
  // strictly later than `now` (an ended one is ignored, not cleared); then the schedule windows
  // in `calendar`, whose block carries its end and the deciding window's name; else allowed.
  // Neither the online state, nor the person's level, nor the daemon enters.
  static AccessState of(const Device& device, Moment now, const Calendar& calendar);
  // The same at the clock's current moment in its calendar.
  static AccessState of(const Device& device, const ViewClock& clock);

  Kind kind() const { return kind_; }
  // The pause's or the schedule's end.
  const std::optional<Moment>& until() const { return until_; }
  // The deciding schedule window's name; empty for the other kinds.
  const std::string& name() const { return name_; }

  bool isAllowed() const { return kind_ == Kind::allowed; }
  bool isBlocked() const { return kind_ == Kind::blocked; }

  // "pause.fill", "moon.fill", nothing for allowed (each view chooses its own), "nosign".
  std::optional<QString> symbolName() const;
  AccessTint tint() const;
  // "Paused until <end>", "<name> until <end>" or the name alone (no end), "Allowed", "Blocked".
  // The end is written in the clock's locale and calendar: the time alone when it falls on the
  // day of `now`, else the abbreviated date and the time.
  QString label(Moment now, const Calendar& calendar, const ViewClock& clock) const;
  // The same as seen at the clock's current moment in its calendar.
  QString label(const ViewClock& clock) const;

  // Same kind and equal payloads (exact instants, exact names).
  friend bool operator==(const AccessState&, const AccessState&) = default;

 private:
  AccessState(Kind kind, std::optional<Moment> until, std::string name)
      : kind_(kind), until_(until), name_(std::move(name)) {}

  Kind kind_;
  std::optional<Moment> until_;
  std::string name_;
};

}  // namespace hearthwall
