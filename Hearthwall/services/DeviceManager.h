#pragma once
// The household changes the screens start: blocking, pausing and resuming devices and people,
// assigning devices to people, creating, renaming and deleting people, a person's filter level,
// categories, SafeSearch, allow-list mode and avatar, website rules, and the category lists'
// sources. Every change passes the app lock first, then runs the repository's validated edit on
// the store's main context, whose save wakes the configuration and router syncs. It also prepares
// the store at start-up and holds the last error text the main window shows.
//
// Three kinds of operation: perform(edit), the lock-guarded runner that reports through
// lastError; five guarded operations that ask the lock themselves and hand their outcome back;
// and plain edits that change the store at once and throw, which callers run inside perform() so
// that every change made here passes the lock. One instance for the life of the app, main thread
// only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Hearthwall/services/AppEnumerations.h"
#include "Hearthwall/services/AppLock.h"
#include "Hearthwall/services/Observable.h"
#include "Hearthwall/services/Outcome.h"
#include "HearthwallData/DeviceRepository.h"
#include "platform/Calendar.h"
#include "platform/Clock.h"

namespace hearthwall {

class DeviceManager : public std::enable_shared_from_this<DeviceManager> {
 public:
  struct Dependencies {
    // The store's main context: every edit works on it.
    ModelContext* context = nullptr;
    std::shared_ptr<AppLock> lock;
    // The start of a pause.
    const Clock* clock = &systemClock();
    // The user's calendar at the moment of a pause (its zone may change while the app runs).
    std::function<std::shared_ptr<const Calendar>()> calendar = [] { return makeCurrentCalendar(); };
  };

  static std::shared_ptr<DeviceManager> make(Dependencies dependencies);

  // The message of the last failed change, for the main window's alert.
  const Observable<std::optional<std::string>>& lastError() const { return lastError_; }
  // Screens that edit the store themselves put their error texts here too.
  void setLastError(std::optional<std::string> text) { lastError_.set(std::move(text)); }
  void clearError() { lastError_.set(std::nullopt); }

  // The guarded runner: asks the lock ("make changes to Hearthwall"), then runs `edit`. Refused:
  // the lock's own lastError, when it has one, becomes lastError and the edit does not run.
  // Allowed: lastError is cleared when the edit returns and becomes its error's message when it
  // throws. `done` runs after, on the main thread.
  void perform(std::function<void()> edit, std::function<void()> done = {});

  // Guarded operations: ask the lock themselves; refused, the outcome is AppLockError
  // notAuthorized; allowed, the repository's result or error. lastError is not touched.
  void renameProfile(std::shared_ptr<Profile> profile, std::string name, std::function<void(Outcome<void>)> done);
  // blockDomain or allowDomain rules only.
  void addProfileRule(RuleKind kind, std::string value, std::shared_ptr<Profile> profile,
                      std::function<void(Outcome<void>)> done);
  void addDeviceRule(RuleKind kind, std::string value, std::shared_ptr<Device> device,
                     std::function<void(Outcome<void>)> done);
  void setBlocklistURL(std::string text, std::shared_ptr<Blocklist> list, std::function<void(Outcome<void>)> done);
  void createProfile(std::string name, std::string avatar,
                     std::function<void(Outcome<std::shared_ptr<Profile>>)> done);

  // Plain edits: run them inside perform(). Each throws the repository's errors.
  void assignProfile(Profile* profile, Device& device);
  // Nothing when no device has the id.
  void assignProfileByDeviceID(const UUID& deviceID, Profile* profile);
  void block(Device& device);
  void unblock(Device& device);
  void pauseDevice(Device& device, PausePreset preset);
  void resumeDevice(Device& device);
  // Skips this computer and blocked devices.
  void pauseProfile(Profile& profile, PausePreset preset);
  void resumeProfile(Profile& profile);
  void setProfileAvatar(Profile& profile, std::string avatar);
  void setProfileSafeSearch(Profile& profile, bool on);
  void setProfileAllowListMode(Profile& profile, bool on);
  void setProfileFilterLevel(FilterLevel level, Profile& profile);
  void setProfileCategory(BlockCategory category, bool blocked, Profile& profile);
  void deleteProfile(Profile& profile);
  void deleteRule(Rule& rule);
  void setRuleEnabled(Rule& rule, bool enabled);
  void resetBlocklistURL(Blocklist& list);
  void setBlocklistEnabled(Blocklist& list, bool enabled);

  // Start-up: a row for every default category list, then each person's level matched to their
  // categories. Clears lastError, or sets it to the first failure's message.
  void prepareStore();

 private:
  explicit DeviceManager(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

  DeviceRepository repository() const { return DeviceRepository(*dependencies_.context); }
  Moment pauseEnd(PausePreset preset) const;
  // Asks the lock, then runs `work` and hands its outcome to `done`; refused, AppLockError.
  template <class T, class Work>
  void guarded(Work work, std::function<void(Outcome<T>)> done);

  Dependencies dependencies_;
  Observable<std::optional<std::string>> lastError_;
};

}  // namespace hearthwall
