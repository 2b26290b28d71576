#include "Hearthwall/viewmodels/frame/RootViewModel.h"

#include "Hearthwall/viewmodels/kit/ObservedValue.h"
#include "HearthwallData/DeviceRepository.h"

namespace hearthwall {

namespace {

bool isRunning(const HelperState& state) { return state.kind() == HelperState::Kind::running; }

}  // namespace

RootViewModel::RootViewModel(ViewEnvironment environment, QObject* parent)
    : DeviceSelection(parent), environment_(std::move(environment)) {
  const AppServices& services = environment_.services;

  // The change handlers: each runs on a later change, never for the value found now.
  follow(environment_.settings().onboardingCompleted(), this,
         [this](bool completed) { setShowOnboarding(!completed); });
  follow(environment_.helperManager->state(), this, [this](const HelperState& state) { daemonStateChanged(state); });

  follow(services.lock->isEnabled(), this, [this](bool) { emit lockChanged(); });
  follow(services.lock->isUnlocked(), this, [this](bool) { emit lockChanged(); });
  follow(services.devices->lastError(), this, [this](const std::optional<std::string>&) { emit alertChanged(); });
  follow(services.lock->isActionMissing(), this, [this](bool) { emit lockNoticeChanged(); });
}

void RootViewModel::appear() {
  const AppServices& services = environment_.services;
  // Nothing waits for the refresh: its outcome arrives as a change of the daemon's state. From
  // then on the status is read every few seconds while the app runs, whichever screen is open.
  environment_.helperManager->refresh();
  environment_.helperManager->startPolling();
  services.discovery->startAutoScan(autoScanInterval);
  services.filterSync->start();
  services.router->start();
  services.devices->prepareStore();
  setShowOnboarding(!environment_.settings().onboardingCompleted().get());
  services.notifications->start(environment_.helperManager);
}

void RootViewModel::setSelection(std::optional<SidebarItem> item) {
  if (item == selection_) return;
  selection_ = item;
  emit selectionChanged();
}

bool RootViewModel::showsDeviceAdditions() const {
  const SidebarItem item = detailItem();
  return item == SidebarItem::map || item == SidebarItem::devices;
}

std::optional<QString> RootViewModel::navigationTitle() const {
  switch (detailItem()) {
    case SidebarItem::map: return QStringLiteral("Network Map");
    case SidebarItem::devices: return QStringLiteral("Devices");
    default: return std::nullopt;
  }
}

void RootViewModel::setSelectedDeviceID(std::optional<UUID> id) {
  if (id == selectedDeviceID()) return;
  DeviceSelection::setSelectedDeviceID(id);
  if (id) setShowInspector(true);
}

void RootViewModel::setShowInspector(bool shown) {
  if (shown == showInspector_) return;
  showInspector_ = shown;
  emit inspectorChanged();
}

void RootViewModel::setShowOnboarding(bool shown) {
  if (shown == showOnboarding_) return;
  showOnboarding_ = shown;
  emit onboardingChanged();
}

bool RootViewModel::lockItemShown() const { return environment_.services.lock->isEnabled().get(); }

RootViewModel::LockItem RootViewModel::lockItem() const {
  if (environment_.services.lock->isUnlocked().get()) {
    return {false, QStringLiteral("Lock"), QStringLiteral("lock.open.fill"), QStringLiteral("Lock now")};
  }
  return {true, QStringLiteral("Unlock"), QStringLiteral("lock.fill"),
          QStringLiteral("Unlock to make changes (password)")};
}

void RootViewModel::pressLock() {
  AppLock& lock = *environment_.services.lock;
  if (lock.isUnlocked().get()) {
    lock.lock();
    return;
  }
  // The lock holds the prompt, not this view model: it ends even when the window has gone.
  lock.authorize(std::string(AppLock::changesReason), [](bool) {});
}

std::optional<QString> RootViewModel::alertMessage() const {
  const auto& error = environment_.services.devices->lastError().get();
  if (!error) return std::nullopt;
  // A lock whose polkit action is missing is said in the window's notice strip, once a run: not
  // again in an alert over it at every change it refuses.
  if (error == environment_.services.lock->refusalExplanation()) return std::nullopt;
  return QString::fromStdString(*error);
}

void RootViewModel::dismissAlert() { environment_.services.devices->clearError(); }

std::optional<QString> RootViewModel::lockNotice() const {
  const AppLock& lock = *environment_.services.lock;
  if (lockNoticeShown_ || !lock.isActionMissing().get() || !lock.lastError().get()) return std::nullopt;
  return QString::fromStdString(*lock.lastError().get());
}

void RootViewModel::lockNoticeShown() { lockNoticeShown_ = true; }

void RootViewModel::daemonStateChanged(const HelperState& state) {
  const AppServices& services = environment_.services;
  // No forced send when the daemon turns to running: the configuration sync is handed every
  // status and sends when the daemon lost the household's rules (a fresh or damaged state folder,
  // an older document) or a change of ours waits for it. A daemon that comes back holding ours,
  // or another account's newer household, is left as it is.
  services.notifications->checkHealth(state);
  if (isRunning(state) && state.status() && state.status()->blocklists) {
    try {
      DeviceRepository(environment_.mainContext()).applyBlocklistStatuses(*state.status()->blocklists);
    } catch (...) {
      // The counts come back with the next status; a store that cannot take them now loses nothing
      // the user made.
    }
  }
}

}  // namespace hearthwall
