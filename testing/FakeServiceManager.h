#pragma once
// A service manager that tests script: each unit's file state and active state, failures for the
// next change, and a record of every call. Any thread may call it (the app calls from workers).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Constants.h"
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
  // is what the installed units read afterwards.
  void failNextChange(std::string message, std::optional<std::string> fileStateAfter = std::nullopt) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
    fileStateAfterFailure_ = std::move(fileStateAfter);
  }
  // Every later read fails as a machine without a system bus does, with this message.
  void makeUnavailable(std::string message) {
    std::lock_guard lock(mutex_);
    unavailable_ = std::move(message);
  }
  // Every call, as "<operation> <unit>" ("<operation> <unit>,<unit>,..." for a change).
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::optional<std::string> unitFileState(const std::string& unit) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("unitFileState " + unit);
    if (unavailable_) throw ServiceManagerError(ServiceManagerErrorKind::busUnavailable, *unavailable_);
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

  void enableAndStart(const std::vector<std::string>& units) override {
    change("enableAndStart", units, "enabled", "active");
  }
  void stopAndDisable(const std::vector<std::string>& units) override {
    change("stopAndDisable", units, "disabled", "inactive");
  }

  // How calls() records the app's install (every unit of the daemon switched on) and uninstall.
  static std::string installCall() { return "enableAndStart " + joined(HearthwallConstants::helperUnitsToStart); }
  static std::string uninstallCall() { return "stopAndDisable " + joined(HearthwallConstants::helperUnitsToStop); }

 private:
  template <class Units>
  static std::string joined(const Units& units) {
    std::string text;
    for (const auto& unit : units) text += (text.empty() ? "" : ",") + std::string(unit);
    return text;
  }

  // The fake plays a machine where every unit the list names is installed (a unit a test never
  // installed comes into being with the change); a failure leaves the installed ones in the state given.
  void change(const char* operation, const std::vector<std::string>& units, const char* fileState,
              const char* activeState) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(operation) + " " + joined(units));
    if (failure_) {
      const std::string message = std::move(*failure_);
      failure_.reset();
      if (fileStateAfterFailure_) {
        for (const auto& unit : units) {
          if (units_.count(unit)) units_[unit].fileState = *fileStateAfterFailure_;
        }
      }
      fileStateAfterFailure_.reset();
      throw ServiceManagerError(ServiceManagerErrorKind::callFailed, message);
    }
    for (const auto& unit : units) units_[unit] = Unit{fileState, activeState};
  }

  mutable std::mutex mutex_;
  std::map<std::string, Unit> units_;
  std::optional<std::string> failure_;
  std::optional<std::string> fileStateAfterFailure_;
  std::optional<std::string> unavailable_;
  std::vector<std::string> calls_;
};

}  // namespace hearthwall
