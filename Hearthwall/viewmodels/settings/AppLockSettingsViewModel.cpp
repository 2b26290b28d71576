/*
 * Passes the lock switch and the setup restart on to the app lock and the filter settings, keeping
 * no copy of their state. The getters read the lock at each call, so changed carries no value and
 * just tells the view to read again.
 */
#include "Hearthwall/viewmodels/settings/AppLockSettingsViewModel.h"

#include "Hearthwall/viewmodels/kit/ObservedValue.h"

namespace hearthwall {

AppLockSettingsViewModel::AppLockSettingsViewModel(std::shared_ptr<AppLock> lock, FilterSettings& settings,
                                                   QObject* parent)
    : QObject(parent), lock_(std::move(lock)), settings_(settings) {
  follow(lock_->isEnabled(), this, [this](bool) { emit changed(); });
  follow(lock_->lastError(), this, [this](const auto&) { emit changed(); });
}

void AppLockSettingsViewModel::setLockEnabled(bool enabled) {
  lock_->setEnabled(enabled);
  // The toggle moved before the lock said anything: redraw it from the lock.
  emit changed();
}

std::optional<QString> AppLockSettingsViewModel::lastError() const {
  const auto& error = lock_->lastError().get();
  // An empty message still counts as an error; nullopt alone means there is none.
  if (!error) return std::nullopt;
  return QString::fromStdString(*error);
}

void AppLockSettingsViewModel::runSetupAgain() { settings_.setOnboardingCompleted(false); }

}  // namespace hearthwall
