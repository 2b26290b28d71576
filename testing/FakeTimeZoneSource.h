#pragma once
// The system's time zone as a test changes it: change() sets the zone and tells the listener at
// once, on the test's thread, as the real source tells it on its own thread.
#include <string>

#include "platform/TimeZoneSource.h"

namespace hearthwall {

class FakeTimeZoneSource final : public TimeZoneSource {
 public:
  explicit FakeTimeZoneSource(std::string identifier = "Europe/Berlin") : identifier_(std::move(identifier)) {}

  std::string identifier() const override { return identifier_; }
  void listen(Handler handler) override {
    if (!handler_) handler_ = std::move(handler);
  }
  bool isListening() const { return static_cast<bool>(handler_); }
  // The system's zone is now `identifier`; an unchanged zone is not told, as with the real one.
  void change(std::string identifier) {
    if (identifier == identifier_) return;
    identifier_ = std::move(identifier);
    if (handler_) handler_(identifier_);
  }

 private:
  std::string identifier_;
  Handler handler_;
};

}  // namespace hearthwall
