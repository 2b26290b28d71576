#pragma once
// A notification server that tests script: present or absent, and a record of every notification
// it was asked to show. Any thread may call it (the app calls from workers).
#include <mutex>
#include <string>
#include <vector>

#include "platform/DesktopNotifications.h"

namespace hearthwall {

class FakeDesktopNotifications final : public DesktopNotifications {
 public:
  // No server answers while absent: every call fails as on a desktop without one.
  void setPresent(bool present) {
    std::lock_guard lock(mutex_);
    present_ = present;
  }

  std::vector<DesktopNotification> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  int capabilityReads() const {
    std::lock_guard lock(mutex_);
    return capabilityReads_;
  }

  std::vector<std::string> capabilities() override {
    std::lock_guard lock(mutex_);
    ++capabilityReads_;
    requirePresent();
    return {"body", "body-markup", "sound"};
  }

  std::uint32_t notify(const DesktopNotification& notification) override {
    std::lock_guard lock(mutex_);
    requirePresent();
    shown_.push_back(notification);
    return static_cast<std::uint32_t>(shown_.size());
  }

 private:
  void requirePresent() const {
    if (!present_) {
      throw DesktopNotificationsError(DesktopNotificationsErrorKind::callFailed,
                                      "The name org.freedesktop.Notifications was not provided by any .service files");
    }
  }

  mutable std::mutex mutex_;
  bool present_ = true;
  std::vector<DesktopNotification> shown_;
  int capabilityReads_ = 0;
};

}  // namespace hearthwall
