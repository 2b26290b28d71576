#pragma once
// The household changes the screens start: blocking, pausing and resuming devices and people,
// assigning devices to people, creating, renaming and deleting people, a person's filter level,
// categories, SafeSearch, allow-list mode and avatar, website rules, and the category lists'
// sources. Every change passes the app lock first, then runs the repository's validated edit on
// the store's main context, whose save wakes the configuration and router syncs (through
// HouseholdSaveObserver, the one place that shows what a save sets off). It also prepares
// the store at start-up and holds the last error text the main window shows. What happens when a
// parent blocks a device, pauses a person or gives a device to someone is all here.
//
// Two kinds of operation: the household's actions by id, which report through lastError; and
// guarded operations that ask the lock themselves and hand their outcome back. One instance
// for the life of the app, main thread only.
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

  // The household's actions, by the records' ids. Each asks the lock ("make changes to
  // Hearthwall"), then looks its records up: one gone while the owner was asked is left alone and
  // nothing changes. Refused: the lock's own lastError, when it has one, becomes lastError and
  // nothing runs. Allowed: the repository's edit runs and saves (the save wakes the configuration
  // and router syncs); lastError is cleared, or becomes the edit's error's message. `done`, where
  // taken, runs after, on the main thread.
  void block(const UUID& deviceID);
  void unblock(const UUID& deviceID);
  void pauseDevice(const UUID& deviceID, PausePreset preset);
  void resumeDevice(const UUID& deviceID);
  // Skips this computer and blocked devices.
  void pausePerson(const UUID& profileID, PausePreset preset);
  void resumePerson(const UUID& profileID);
  // Gives the device to the person, or to nobody when `profileID` is nothing; a person deleted
  // while the owner was asked leaves the device as it was.
  void setPerson(const UUID& deviceID, std::optional<UUID> profileID);
  void setAvatar(const UUID& profileID, std::string avatar);
  void setSafeSearch(const UUID& profileID, bool on);
  void setAllowListMode(const UUID& profileID, bool on);
  void setFilterLevel(const UUID& profileID, FilterLevel level);
  void setCategory(const UUID& profileID, BlockCategory category, bool blocked);
  void deletePerson(const UUID& profileID);
  void deleteRule(const UUID& ruleID);
  void setRuleEnabled(const UUID& ruleID, bool enabled);
  void setBlocklistEnabled(const UUID& listID, bool enabled);
  void resetBlocklistURL(const UUID& listID, std::function<void()> done = {});

  // Guarded operations: ask the lock themselves; refused, the outcome is AppLockError
  // notAuthorized; allowed, the repository's result or error. lastError is not touched.
  void renameProfile(std::shared_ptr<Profile> profile, std::string name, std::function<void(Outcome<void>)> done);
  // blockDomain or allowDomain rules only.
  void addProfileRule(RuleKind kind, std::string value, std::shared_ptr<Profile> profile,
                      std::function<void(Outcome<void>)> done);
  void addDeviceRule(RuleKind kind, std::string value, std::shared_ptr<Device> device,
                     std::function<void(Outcome<void>)> done);
  void setBlocklistURL(std::string text, std::shared_ptr<Blocklist> list, std::function<void(Outcome<void>)> done);
  void createProfile(std::string name, std::string avatar, std::function<void(Outcome<std::shared_ptr<Profile>>)> done);
  // Any other guarded edit a screen makes (a person's schedules): `edit` runs with the repository
  // of the store's main context.
  void guardedEdit(std::function<void(DeviceRepository&)> edit, std::function<void(Outcome<void>)> done);

  // Start-up: a row for every default category list, then each person's level matched to their
  // categories. Clears lastError, or sets it to the first failure's message.
  void prepareStore();

 private:
  explicit DeviceManager(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

  DeviceRepository repository() const { return DeviceRepository(*dependencies_.context); }
  Moment pauseEnd(PausePreset preset) const;
  // The runner under every action: asks the lock, then runs `edit` and reports through lastError.
  void perform(std::function<void()> edit, std::function<void()> done = {});
  // An action on the record of type R with this id, looked up once the lock has answered.
  template <class R>
  void edit(const UUID& id, std::function<void(DeviceRepository&, R&)> change, std::function<void()> done = {});
  // Asks the lock, then runs `work` and hands its outcome to `done`; refused, AppLockError.
  template <class T, class Work>
  void guarded(Work work, std::function<void(Outcome<T>)> done);

  Dependencies dependencies_;
  Observable<std::optional<std::string>> lastError_;
};

}  // namespace hearthwall
