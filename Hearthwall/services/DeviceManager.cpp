#include "Hearthwall/services/DeviceManager.h"

namespace hearthwall {

std::shared_ptr<DeviceManager> DeviceManager::make(Dependencies dependencies) {
  return std::shared_ptr<DeviceManager>(new DeviceManager(std::move(dependencies)));
}

void DeviceManager::perform(std::function<void()> edit, std::function<void()> done) {
  dependencies_.lock->authorize(
      std::string(AppLock::changesReason),
      [weak = weak_from_this(), edit = std::move(edit), done = std::move(done)](bool allowed) {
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
  dependencies_.lock->authorize(std::string(AppLock::changesReason),
                                [weak = weak_from_this(), work = std::move(work), done = std::move(done)](bool allowed) {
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
  guarded<void>([kind, value, profile](DeviceRepository repository) { repository.addDomainRule(kind, value, *profile); },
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
      [name, avatar](DeviceRepository repository) { return repository.createProfile(name, avatar); },
      std::move(done));
}

Moment DeviceManager::pauseEnd(PausePreset preset) const {
  return PausePresets::endDate(preset, dependencies_.clock->now(), *dependencies_.calendar());
}

void DeviceManager::assignProfile(Profile* profile, Device& device) { repository().assign(device, profile); }

void DeviceManager::assignProfileByDeviceID(const UUID& deviceID, Profile* profile) {
  if (const auto device = dependencies_.context->find<Device>(deviceID)) repository().assign(*device, profile);
}

void DeviceManager::block(Device& device) { repository().setBlocked(device, true); }
void DeviceManager::unblock(Device& device) { repository().setBlocked(device, false); }
void DeviceManager::pauseDevice(Device& device, PausePreset preset) { repository().pause(device, pauseEnd(preset)); }
void DeviceManager::resumeDevice(Device& device) { repository().pause(device, std::nullopt); }
void DeviceManager::pauseProfile(Profile& profile, PausePreset preset) {
  repository().pauseAll(profile, pauseEnd(preset));
}
void DeviceManager::resumeProfile(Profile& profile) { repository().pauseAll(profile, std::nullopt); }

void DeviceManager::setProfileAvatar(Profile& profile, std::string avatar) {
  repository().updateProfile(profile, std::move(avatar), std::nullopt, std::nullopt);
}
void DeviceManager::setProfileSafeSearch(Profile& profile, bool on) {
  repository().updateProfile(profile, std::nullopt, on, std::nullopt);
}
void DeviceManager::setProfileAllowListMode(Profile& profile, bool on) {
  repository().updateProfile(profile, std::nullopt, std::nullopt, on);
}
void DeviceManager::setProfileFilterLevel(FilterLevel level, Profile& profile) { repository().applyLevel(level, profile); }
void DeviceManager::setProfileCategory(BlockCategory category, bool blocked, Profile& profile) {
  repository().setCategory(category, blocked, profile);
}
void DeviceManager::deleteProfile(Profile& profile) { repository().deleteProfile(profile); }
void DeviceManager::deleteRule(Rule& rule) { repository().deleteRule(rule); }
void DeviceManager::setRuleEnabled(Rule& rule, bool enabled) { repository().setRuleEnabled(rule, enabled); }
void DeviceManager::resetBlocklistURL(Blocklist& list) { repository().resetBlocklistURL(list); }
void DeviceManager::setBlocklistEnabled(Blocklist& list, bool enabled) { repository().setBlocklistEnabled(list, enabled); }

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
