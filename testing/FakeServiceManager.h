#pragma once
// A service manager that tests script: each unit's file state and active state, failures for the
// next change, and a record of every call. Any thread may call it (the app calls from workers).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ServiceManager.h"

namespace hearthwall {

class FakeServiceManager final : public ServiceManager {
 public:
  struct Unit {
    std::string fileState = "disabled";
    std::string activeState = "inactive";
  };

  // Installs (or replaces) a unit; a unit never installed has no unit file.
  void install(const std::string& unit, Unit state) {
    std::lock_guard lock(mutex_);
    units_[unit] = std::move(state);
  }
  void setFileState(const std::string& unit, std::string state) {
    std::lock_guard lock(mutex_);
    units_[unit].fileState = std::move(state);
  }
  // The next enableAndStart or stopAndDisable fails with this message; a file state given with it
  // is what the unit reads afterwards.
  void failNextChange(std::string message, std::optional<std::string> fileStateAfter = std::nullopt) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
    fileStateAfterFailure_ = std::move(fileStateAfter);
  }
  // Every call, as "<operation> <unit>".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::optional<std::string> unitFileState(const std::string& unit) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("unitFileState " + unit);
    const auto found = units_.find(unit);
    if (found == units_.end()) return std::nullopt;
    return found->second.fileState;
  }

  std::string activeState(const std::string& unit) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("activeState " + unit);
    const auto found = units_.find(unit);
    return found == units_.end() ? "inactive" : found->second.activeState;
  }

  void enableAndStart(const std::string& unit) override { change("enableAndStart", unit, "enabled", "active"); }
  void stopAndDisable(const std::string& unit) override { change("stopAndDisable", unit, "disabled", "inactive"); }

 private:
  void change(const char* operation, const std::string& unit, const char* fileState, const char* activeState) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(operation) + " " + unit);
    if (failure_) {
      const std::string message = std::move(*failure_);
      failure_.reset();
      if (fileStateAfterFailure_) units_[unit].fileState = std::move(*fileStateAfterFailure_);
      fileStateAfterFailure_.reset();
      throw ServiceManagerError(ServiceManagerErrorKind::callFailed, message);
    }
    const auto found = units_.find(unit);
    if (found == units_.end()) {
      throw ServiceManagerError(ServiceManagerErrorKind::callFailed, "Unit file " + unit + " does not exist.");
    }
    found->second = Unit{fileState, activeState};
  }

  mutable std::mutex mutex_;
  std::map<std::string, Unit> units_;
  std::optional<std::string> failure_;
  std::optional<std::string> fileStateAfterFailure_;
  std::vector<std::string> calls_;
};

}  // namespace hearthwall
