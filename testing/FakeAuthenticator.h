#pragma once
// An owner authentication that tests script: each prompt takes the next queued answer (or the
// standing one), and every reason asked with is recorded. Any thread may call it (the app asks
// from a worker).
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Authenticator.h"

namespace hearthwall {

class FakeAuthenticator final : public Authenticator {
 public:
  using Kind = AuthenticationResult::Kind;

  AuthenticationResult authenticate(const std::string& reason) override {
    std::lock_guard lock(mutex_);
    reasons_.push_back(reason);
    if (queued_.empty()) return standing_;
    auto next = queued_.front();
    queued_.pop_front();
    return next;
  }

  // The answer to every prompt without a queued one (at first: authenticated).
  void answer(Kind kind, std::string message = {}) {
    std::lock_guard lock(mutex_);
    standing_ = {kind, std::move(message)};
  }
  // The answer to the next prompt only.
  void answerNext(Kind kind, std::string message = {}) {
    std::lock_guard lock(mutex_);
    queued_.push_back({kind, std::move(message)});
  }

  // The reasons of every prompt so far, in order.
  std::vector<std::string> reasons() const {
    std::lock_guard lock(mutex_);
    return reasons_;
  }
  std::size_t prompts() const {
    std::lock_guard lock(mutex_);
    return reasons_.size();
  }

 private:
  mutable std::mutex mutex_;
  AuthenticationResult standing_{Kind::authenticated, {}};
  std::deque<AuthenticationResult> queued_;
  std::vector<std::string> reasons_;
};

}  // namespace hearthwall
