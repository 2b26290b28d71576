#pragma once
// A clock tests move by hand.
#include <atomic>

#include "platform/Clock.h"

namespace hearthwall {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(Moment start = Moment{700000000.0}, double uptime = 1000.0)
      : now_(start.sinceReference), uptime_(uptime) {}

  Moment now() const override { return Moment{now_.load()}; }
  double uptime() const override { return uptime_.load(); }

  void advance(double seconds) {
    now_ = now_.load() + seconds;
    uptime_ = uptime_.load() + seconds;
  }
  void setNow(Moment moment) { now_ = moment.sinceReference; }

 private:
  std::atomic<double> now_;
  std::atomic<double> uptime_;
};

}  // namespace hearthwall
