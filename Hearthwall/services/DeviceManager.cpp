#include "Hearthwall/services/DeviceManager.h"

#include "HearthwallData/Blocklist.h"
#include "HearthwallData/Device.h"
#include "HearthwallData/Profile.h"
#include "HearthwallData/Rule.h"

namespace hearthwall {

std::shared_ptr<DeviceManager> DeviceManager::make(Dependencies dependencies) {
  return std::shared_ptr<DeviceManager>(new DeviceManager(std::move(dependencies)));
}

void DeviceManager::perform(std::function<void()> edit, std::function<void()> done) {
  dependencies_.lock->authorize(std::string(AppLock::changesReason), [weak = weak_from_this(), edit = std::move(edit),
                                                                      done = std::move(done)](bool allowed) {
    if (const auto self = weak.lock()) {
      if (!allowed) {
        // The lock's own explanation, even an older one; none leaves ours as it was.
        if (const auto& reason = self->dependencies_.lock->lastError().get()) self->lastError_.set(*reason);
      } else {
        try {
          edit();
          self->lastError_.set(std::nullopt);
        } catch (...) {
          self->lastError_.set(describe(std::current_exception()));
        }
      }
    }
    if (done) done();
  });
}

template <class T, class Work>
void DeviceManager::guarded(Work work, std::function<void(Outcome<T>)> done) {
  dependencies_.lock->authorize(std::string(AppLock::changesReason), [weak = weak_from_this(), work = std::move(work),
                                                                      done = std::move(done)](bool allowed) {
    const auto self = weak.lock();
    if (!allowed || !self) {
      done(Outcome<T>::failure(std::make_exception_ptr(appLockNotAuthorized())));
      return;
    }
    auto run = [&] { return work(self->repository()); };
    done(Outcome<T>::capture(run));
  });
}

void DeviceManager::renameProfile(std::shared_ptr<Profile> profile, std::string name,
                                  std::function<void(Outcome<void>)> done) {
  guarded<void>([profile, name](DeviceRepository repository) { repository.renameProfile(*profile, name); },
                std::move(done));
}

void DeviceManager::addProfileRule(RuleKind kind, std::string value, std::shared_ptr<Profile> profile,
                                   std::function<void(Outcome<void>)> done) {
  guarded<void>(
      [kind, value, profile](DeviceRepository repository) { repository.addDomainRule(kind, value, *profile); },
      std::move(done));
}

void DeviceManager::addDeviceRule(RuleKind kind, std::string value, std::shared_ptr<Device> device,
                                  std::function<void(Outcome<void>)> done) {
  guarded<void>([kind, value, device](DeviceRepository repository) { repository.addDomainRule(kind, value, *device); },
                std::move(done));
}

void DeviceManager::setBlocklistURL(std::string text, std::shared_ptr<Blocklist> list,
                                    std::function<void(Outcome<void>)> done) {
  guarded<void>([text, list](DeviceRepository repository) { repository.setBlocklistURL(*list, text); },
                std::move(done));
}

void DeviceManager::createProfile(std::string name, std::string avatar,
                                  std::function<void(Outcome<std::shared_ptr<Profile>>)> done) {
  guarded<std::shared_ptr<Profile>>(
      [name, avatar](DeviceRepository repository) { return repository.createProfile(name, avatar); }, std::move(done));
}

void DeviceManager::guardedEdit(std::function<void(DeviceRepository&)> edit, std::function<void(Outcome<void>)> done) {
  guarded<void>([edit = std::move(edit)](DeviceRepository repository) { edit(repository); }, std::move(done));
}

Moment DeviceManager::pauseEnd(PausePreset preset) const {
  return PausePresets::endDate(preset, dependencies_.clock->now(), *dependencies_.calendar());
}

template <class R>
void DeviceManager::edit(const UUID& id, std::function<void(DeviceRepository&, R&)> change,
                         std::function<void()> done) {
  // Runs only while this manager lives (perform's answer holds it weakly).
  perform(
      [this, id, change = std::move(change)] {
        if (const auto record = dependencies_.context->find<R>(id)) {
          DeviceRepository store = repository();
          change(store, *record);
        }
      },
      std::move(done));
}

void DeviceManager::block(const UUID& deviceID) {
  edit<Device>(deviceID, [](DeviceRepository& store, Device& device) { store.setBlocked(device, true); });
}

void DeviceManager::unblock(const UUID& deviceID) {
  edit<Device>(deviceID, [](DeviceRepository& store, Device& device) { store.setBlocked(device, false); });
}

void DeviceManager::pauseDevice(const UUID& deviceID, PausePreset preset) {
  edit<Device>(deviceID,
               [this, preset](DeviceRepository& store, Device& device) { store.pause(device, pauseEnd(preset)); });
}

void DeviceManager::resumeDevice(const UUID& deviceID) {
  edit<Device>(deviceID, [](DeviceRepository& store, Device& device) { store.pause(device, std::nullopt); });
}

void DeviceManager::pausePerson(const UUID& profileID, PausePreset preset) {
  edit<Profile>(profileID, [this, preset](DeviceRepository& store, Profile& profile) {
    store.pauseAll(profile, pauseEnd(preset));
  });
}

void DeviceManager::resumePerson(const UUID& profileID) {
  edit<Profile>(profileID, [](DeviceRepository& store, Profile& profile) { store.pauseAll(profile, std::nullopt); });
}

void DeviceManager::setPerson(const UUID& deviceID, std::optional<UUID> profileID) {
  edit<Device>(deviceID, [this, profileID](DeviceRepository& store, Device& device) {
    std::shared_ptr<Profile> person;
    if (profileID) {
      person = dependencies_.context->find<Profile>(*profileID);
      // Not "belongs to nobody": the owner chose someone.
      if (!person) return;
    }
    store.assign(device, person.get());
  });
}

void DeviceManager::setAvatar(const UUID& profileID, std::string avatar) {
  edit<Profile>(profileID, [avatar = std::move(avatar)](DeviceRepository& store, Profile& profile) {
    store.updateProfile(profile, avatar, std::nullopt, std::nullopt);
  });
}

void DeviceManager::setSafeSearch(const UUID& profileID, bool on) {
  edit<Profile>(profileID, [on](DeviceRepository& store, Profile& profile) {
    store.updateProfile(profile, std::nullopt, on, std::nullopt);
  });
}

void DeviceManager::setAllowListMode(const UUID& profileID, bool on) {
  edit<Profile>(profileID, [on](DeviceRepository& store, Profile& profile) {
    store.updateProfile(profile, std::nullopt, std::nullopt, on);
  });
}

void DeviceManager::setFilterLevel(const UUID& profileID, FilterLevel level) {
  edit<Profile>(profileID, [level](DeviceRepository& store, Profile& profile) { store.applyLevel(level, profile); });
}

void DeviceManager::setCategory(const UUID& profileID, BlockCategory category, bool blocked) {
  edit<Profile>(profileID, [category, blocked](DeviceRepository& store, Profile& profile) {
    store.setCategory(category, blocked, profile);
  });
}

void DeviceManager::deletePerson(const UUID& profileID) {
  edit<Profile>(profileID, [](DeviceRepository& store, Profile& profile) { store.deleteProfile(profile); });
}

void DeviceManager::deleteRule(const UUID& ruleID) {
  edit<Rule>(ruleID, [](DeviceRepository& store, Rule& rule) { store.deleteRule(rule); });
}

void DeviceManager::setRuleEnabled(const UUID& ruleID, bool enabled) {
  edit<Rule>(ruleID, [enabled](DeviceRepository& store, Rule& rule) { store.setRuleEnabled(rule, enabled); });
}

void DeviceManager::setBlocklistEnabled(const UUID& listID, bool enabled) {
  edit<Blocklist>(listID,
                  [enabled](DeviceRepository& store, Blocklist& list) { store.setBlocklistEnabled(list, enabled); });
}

void DeviceManager::resetBlocklistURL(const UUID& listID, std::function<void()> done) {
  edit<Blocklist>(
      listID, [](DeviceRepository& store, Blocklist& list) { store.resetBlocklistURL(list); }, std::move(done));
}

void DeviceManager::prepareStore() {
  try {
    auto store = repository();
    store.seedBlocklists();
    store.reconcileFilterLevels();
    lastError_.set(std::nullopt);
  } catch (...) {
    lastError_.set(describe(std::current_exception()));
  }
}

}  // namespace hearthwall
