#pragma once
// The system's time zone while the app runs. ICU reads the zone once and keeps it, so a change
// of the system's zone (timedatectl set-timezone, dpkg-reconfigure tzdata) would leave pauses,
// schedules and the daemon's configuration in the old zone until a restart. A source notices the
// change, makes the new zone the process's current one (what makeCurrentCalendar gives from then
// on) and tells its listener. The real source watches /etc/localtime; tests change a fake by hand.
#include <functional>
#include <memory>
#include <string>

namespace hearthwall {

class TimeZoneSource {
 public:
  // Told the new zone's identifier ("Europe/Berlin").
  using Handler = std::function<void(const std::string& identifier)>;

  virtual ~TimeZoneSource() = default;
  // The zone as last read.
  virtual std::string identifier() const = 0;
  // Starts following the system's zone until this object goes: each time it changes, the new zone
  // becomes the process's current one and `handler` is told, on the source's own thread (it must
  // not throw). A second call does nothing; where changes cannot be watched nothing is told.
  virtual void listen(Handler handler) = 0;
};

// Watches "localtime" and "timezone" in `configurationDirectory` (inotify on the folder, since
// both are replaced by a rename rather than written in place) and reads the zone anew (TZ, else
// /etc/localtime) after each change there; an unchanged zone is not told.
std::shared_ptr<TimeZoneSource> makeLocaltimeTimeZoneSource(std::string configurationDirectory = "/etc");

}  // namespace hearthwall
