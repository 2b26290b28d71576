#pragma once
// A moment in time as the system's documents carry it: seconds since 2001-01-01T00:00:00Z.
#include <chrono>
#include <compare>

namespace hearthwall {

struct Moment {
  // Seconds since 2001-01-01T00:00:00Z (Unix time - 978307200).
  double sinceReference = 0;

  static constexpr double unixOffset = 978307200.0;

  static Moment now() {
    using namespace std::chrono;
    return fromUnix(duration<double>(system_clock::now().time_since_epoch()).count());
  }
  static constexpr Moment fromUnix(double unixSeconds) { return Moment{unixSeconds - unixOffset}; }
  static constexpr Moment distantPast() { return Moment{-63114076800.0}; }
  static constexpr Moment distantFuture() { return Moment{63113904000.0}; }

  constexpr double unixSeconds() const { return sinceReference + unixOffset; }
  constexpr Moment adding(double seconds) const { return Moment{sinceReference + seconds}; }
  // Seconds from `earlier` to this moment (negative when `earlier` is later).
  constexpr double secondsSince(Moment earlier) const { return sinceReference - earlier.sinceReference; }

  friend constexpr auto operator<=>(Moment, Moment) = default;
  friend constexpr bool operator==(Moment, Moment) = default;
};

}  // namespace hearthwall
