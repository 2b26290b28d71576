#include "Hearthwall/services/NotificationService.h"

#include <array>

#include "core/Constants.h"
#include "core/Enumerations.h"

namespace hearthwall {

namespace {

using Kind = NotificationService::Kind;

// The names are what "notifications.enabled" stores.
constexpr storedstring::Names<Kind, 4> kinds{
    {Kind::newDevices, Kind::bypassAttempts, Kind::adultContent, Kind::filterProblems},
    {"newDevices", "bypassAttempts", "adultContent", "filterProblems"}};
constexpr std::string_view assignHint = " Assign it to a person in Hearthwall to filter it.";

void call(const NotificationService::Done& done) {
  if (done) done();
}

// The stored kinds: all four when the key is missing or holds anything but an array of texts;
// texts that name no kind are dropped.
std::set<Kind> readEnabled(const SettingsSuite& defaults) {
  const std::set<Kind> everything(kinds.cases.begin(), kinds.cases.end());
  const auto stored = defaults.object(NotificationService::enabledKey);
  if (!stored || !stored->is_array()) return everything;
  std::set<Kind> enabled;
  for (const auto& item : *stored) {
    if (!item.is_string()) return everything;
    if (const auto kind = fromStored<Kind>(item.get<std::string>())) enabled.insert(*kind);
  }
  return enabled;
}

}  // namespace

std::shared_ptr<NotificationService> NotificationService::make(BackgroundWork& work, Dependencies dependencies) {
  if (!dependencies.logger) {
    dependencies.logger = makeSystemLogger(std::string(HearthwallConstants::appBundleIdentifier), "notifications");
  }
  if (!dependencies.notifications) {
    dependencies.notifications = makeFreedesktopNotifications("Hearthwall", std::string(desktopEntry));
  }
  return std::shared_ptr<NotificationService>(new NotificationService(work, std::move(dependencies)));
}

NotificationService::NotificationService(BackgroundWork& work, Dependencies dependencies)
    : work_(work), dependencies_(std::move(dependencies)), lastLogCheck_(dependencies_.clock->now()) {
  enabled_.set(readEnabled(*dependencies_.defaults));
  showInTray_.set(dependencies_.defaults->boolean(showInTrayKey).value_or(true));
}

void NotificationService::setShowInTray(bool show) {
  dependencies_.defaults->set(showInTrayKey, show);
  showInTray_.set(show);
}

void NotificationService::start(std::shared_ptr<HelperManager> helper) {
  requestAuthorization();
  if (monitoring_) return;
  monitoring_ = true;
  lastLogCheck_ = dependencies_.clock->now();
  work_.main().postAfter(monitorInterval, [weak = weak_from_this(), helper = std::move(helper)] {
    if (const auto self = weak.lock()) self->monitorCycle(helper);
  });
}

void NotificationService::monitorCycle(std::shared_ptr<HelperManager> helper) {
  processLog([weak = weak_from_this(), helper] {
    const auto self = weak.lock();
    if (!self) return;
    // The monitor asks the daemon itself: with no window open nobody else refreshes the manager.
    helper->refresh([weak, helper] {
      const auto self = weak.lock();
      if (!self) return;
      self->checkHealth(helper->state().get());
      self->work_.main().postAfter(monitorInterval, [weak, helper] {
        if (const auto self = weak.lock()) self->monitorCycle(helper);
      });
    });
  });
}

void NotificationService::requestAuthorization(Done done) {
  // The desktop asks nobody's permission: notifications can be shown while a server answers.
  work_.run([notifications = dependencies_.notifications] { notifications->capabilities(); },
            [weak = weak_from_this(), done = std::move(done)](Outcome<void> answered) {
              if (const auto self = weak.lock()) {
                self->authorization_.set(answered.ok() ? Authorization::authorized : Authorization::denied);
              }
              call(done);
            });
}

void NotificationService::setEnabled(Kind kind, bool on) {
  auto enabled = enabled_.get();
  if (on) {
    enabled.insert(kind);
  } else {
    enabled.erase(kind);
  }
  Json stored = Json::array();
  for (const auto each : enabled) stored.push_back(std::string(toStored(each)));
  dependencies_.defaults->set(enabledKey, std::move(stored));
  enabled_.set(std::move(enabled));
  if (on) requestAuthorization();
}

void NotificationService::notifyNewDevices(const std::vector<std::string>& names) {
  if (enabled_.get().count(Kind::newDevices) == 0 || names.empty()) return;
  std::string body;
  if (names.size() == 1) {
    body = names.front() + " joined your network.";
  } else {
    body = std::to_string(names.size()) + " new devices joined: ";
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) body += (i > 0 ? ", " : "") + names[i];
    body += ".";
  }
  post("New device on your network", body + std::string(assignHint));
}

void NotificationService::checkHealth(const HelperState& state) {
  const bool healthy = state.isHealthy();
  if (enabled_.get().count(Kind::filterProblems) != 0 && !healthy && wasHealthy_ == true) {
    post("Hearthwall's filter stopped",
         "Devices using this computer for DNS may have no internet or no filtering. Open Hearthwall → Settings to "
         "fix it. " +
             state.detail().value_or(""));
  }
  wasHealthy_ = healthy;
}

void NotificationService::processLog(Done done) {
  const auto& enabled = enabled_.get();
  if (enabled.count(Kind::bypassAttempts) == 0 && enabled.count(Kind::adultContent) == 0) return call(done);
  const Moment windowStart = lastLogCheck_;
  // Moved before the fetch: a window whose fetch fails is not asked for again.
  lastLogCheck_ = dependencies_.clock->now();
  const QueryLogRequest request(std::nullopt, windowStart, std::nullopt, QueryResult::blocked, std::nullopt,
                                logCheckLimit);
  dependencies_.client->queryLog(
      request, [weak = weak_from_this(), done = std::move(done)](Outcome<std::vector<QueryLogEntry>> page) {
        if (const auto self = weak.lock(); self && page.ok()) self->notifyBlocked(page.value());
        call(done);
      });
}

void NotificationService::notifyBlocked(const std::vector<QueryLogEntry>& entries) {
  std::map<UUID, std::string> names;
  try {
    for (const auto& device : dependencies_.context->fetch<Device>()) names[device->id()] = device->displayName();
  } catch (const std::exception&) {
    // Unreadable records: every notification of this check names its device by address.
    names.clear();
  }
  const auto& enabled = enabled_.get();
  std::set<std::string> seen;
  for (const auto& entry : entries) {
    if (!entry.category) continue;
    const BlockCategory category = *entry.category;
    const bool bypass = isBypassCategory(category) && enabled.count(Kind::bypassAttempts) != 0;
    const bool adult = category == BlockCategory::adult && enabled.count(Kind::adultContent) != 0;
    if (!bypass && !adult) continue;
    const std::string key = (entry.deviceID ? entry.deviceID->description() : entry.clientIP) + "|" +
                            std::string(toStored(category));
    if (!seen.insert(key).second) continue;
    const Moment now = dependencies_.clock->now();
    if (const auto last = lastNotified_.find(key);
        last != lastNotified_.end() && now.secondsSince(last->second) < throttleSeconds) {
      continue;
    }
    lastNotified_[key] = now;
    const auto named = entry.deviceID ? names.find(*entry.deviceID) : names.end();
    const std::string device = named != names.end() ? named->second : entry.clientIP;
    if (bypass) {
      post(device + " tried to get around Hearthwall",
           "It looked up " + entry.domain + " (" + std::string(title(category)) + "). Hearthwall blocked it.");
    } else {
      post("Adult content blocked on " + device, "Hearthwall blocked " + entry.domain + ".");
    }
  }
}

void NotificationService::post(const std::string& title, const std::string& body) {
  if (authorization_.get() != Authorization::authorized) {
    dependencies_.logger->info(formatLog("Notification suppressed (not authorized): %s", title.c_str()));
    return;
  }
  // Shown or not, nothing follows from it: the outcome is not looked at.
  work_.run([notifications = dependencies_.notifications,
             notification = DesktopNotification{title, body}] { notifications->notify(notification); },
            [](Outcome<void>) {});
}

namespace {

// The entry the service was given, or the app's own autostart entry; made on a worker (it reads
// the running program's path).
std::shared_ptr<LaunchAtLogin> autostartEntry(const std::shared_ptr<LaunchAtLogin>& given) {
  return given ? given
               : makeAutostartEntry(autostartFolder(), std::string(NotificationService::desktopEntry) + ".desktop",
                                    "Hearthwall", runningExecutablePath());
}

}  // namespace

void NotificationService::setLaunchAtLogin(bool on, std::function<void(Outcome<void>)> done) {
  work_.run([entry = dependencies_.launchAtLogin, on] { autostartEntry(entry)->setEnabled(on); }, std::move(done));
}

void NotificationService::readLaunchAtLogin(std::function<void(bool)> done) {
  work_.run([entry = dependencies_.launchAtLogin] { return autostartEntry(entry)->isEnabled(); },
            [done = std::move(done)](Outcome<bool> outcome) { done(outcome.ok() && outcome.value()); });
}

HEARTHWALL_STORED_NAMES(Kind, kinds)

}  // namespace hearthwall
