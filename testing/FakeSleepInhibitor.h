#pragma once
// An idle-sleep inhibitor for tests: counts requests and releases, can be told to refuse, and can
// hold requests until released (a logind that is slow to answer).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "platform/SleepInhibitor.h"

namespace hearthwall {

class FakeSleepInhibitor final : public SleepInhibitor {
 public:
  Inhibition inhibitIdleSleep(std::string_view, std::string_view why) override {
    std::unique_lock lock(mutex_);
    ++requests_;
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
    lastReason_ = std::string(why);
    if (refusing_) return {std::nullopt, refusal_};
    const Handle handle = nextHandle_++;
    held_.insert(handle);
    return {handle, {}};
  }

  void release(Handle handle) override {
    std::lock_guard lock(mutex_);
    ++releases_;
    held_.erase(handle);
  }

  // While holding, requests wait inside inhibitIdleSleep.
  void holdRequests() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void releaseRequests() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Whether `count` requests have arrived in all within `limit`.
  bool waitForRequests(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return arrived_ >= count; });
  }

  void setRefusing(bool refusing, std::string refusal = "Access denied") {
    std::lock_guard lock(mutex_);
    refusing_ = refusing;
    refusal_ = std::move(refusal);
  }
  int requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int releases() const {
    std::lock_guard lock(mutex_);
    return releases_;
  }
  // Locks taken and not yet given back.
  std::size_t heldCount() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  std::string lastReason() const {
    std::lock_guard lock(mutex_);
    return lastReason_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  int arrived_ = 0;
  bool refusing_ = false;
  std::string refusal_;
  int requests_ = 0;
  int releases_ = 0;
  Handle nextHandle_ = 100;
  std::set<Handle> held_;
  std::string lastReason_;
};

}  // namespace hearthwall
