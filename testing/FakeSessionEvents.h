#pragma once
// Session events a test sends by hand: emit() tells the listener at once, on the test's thread,
// as the real source tells it on its own thread.
#include "platform/SessionEvents.h"

namespace hearthwall {

class FakeSessionEvents final : public SessionEvents {
 public:
  void listen(Handler handler) override {
    if (!handler_) handler_ = std::move(handler);
  }
  bool isListening() const { return static_cast<bool>(handler_); }
  void emit(SessionEvent event) {
    if (handler_) handler_(event);
  }

 private:
  Handler handler_;
};

}  // namespace hearthwall
