#include "platform/Clock.h"

#include <time.h>

namespace hearthwall {

Moment SystemClock::now() const { return Moment::now(); }

double SystemClock::uptime() const {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace hearthwall
