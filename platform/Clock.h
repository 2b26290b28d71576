#pragma once
// Clocks: the wall clock (moments as documents carry them) and the boot clock, which keeps
// counting while the computer sleeps (CLOCK_BOOTTIME) and times retries and hourly loops.
#include <chrono>

#include "base/Moment.h"

namespace hearthwall {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current wall-clock moment.
  virtual Moment now() const = 0;
  // Seconds on a clock that counts through sleep; only differences are meaningful.
  virtual double uptime() const = 0;
};

class SystemClock final : public Clock {
 public:
  Moment now() const override;
  double uptime() const override;
};

// The process-wide system clock.
const Clock& systemClock();

}  // namespace hearthwall
