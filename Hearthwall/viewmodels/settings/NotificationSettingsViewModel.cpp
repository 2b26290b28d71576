/*
 * Joins the notification service's observed values with a locally held login state into one
 * section. Kinds, authorization and the tray switch are read from the service at each call, and
 * changes to them are passed on as changed. The login entry has no observed value here, so its
 * last read result is cached in opensAtLogin_ and is refreshed by appear() and after each attempt
 * to change it.
 */
#include "Hearthwall/viewmodels/settings/NotificationSettingsViewModel.h"

#include <QPointer>

#include "Hearthwall/viewmodels/kit/ObservedValue.h"

namespace hearthwall {

namespace {

const char* rowText(NotificationService::Kind kind) {
  switch (kind) {
    case NotificationService::Kind::newDevices: return "A new device joins the network";
    case NotificationService::Kind::bypassAttempts:
      return "A device tries to get around the filter (VPN, encrypted DNS, Private Relay)";
    case NotificationService::Kind::adultContent: return "Adult content is blocked";
    case NotificationService::Kind::filterProblems: return "The filter stops working";
  }
  // Reached just for a value outside the enumerators; the switch has no default.
  return "";
}

}  // namespace

NotificationSettingsViewModel::NotificationSettingsViewModel(std::shared_ptr<NotificationService> notifications,
                                                             QObject* parent)
    : QObject(parent), notifications_(std::move(notifications)) {
  follow(notifications_->enabled(), this, [this](const auto&) { emit changed(); });
  follow(notifications_->authorization(), this, [this](const auto&) { emit changed(); });
  follow(notifications_->showInTray(), this, [this](bool) { emit changed(); });
}

void NotificationSettingsViewModel::appear() {
  readLogin();
  notifications_->requestAuthorization();
}

std::vector<NotificationSettingsViewModel::KindRow> NotificationSettingsViewModel::kinds() const {
  std::vector<KindRow> rows;
  const auto& enabled = notifications_->enabled().get();
  for (const auto kind : allCases<NotificationService::Kind>()) {
    rows.push_back({kind, QString::fromUtf8(rowText(kind)), enabled.count(kind) != 0});
  }
  return rows;
}

void NotificationSettingsViewModel::setKindEnabled(NotificationService::Kind kind, bool on) {
  notifications_->setEnabled(kind, on);
}

bool NotificationSettingsViewModel::showsDeniedWarning() const {
  return notifications_->authorization().get() == NotificationService::Authorization::denied;
}

void NotificationSettingsViewModel::setShowInTray(bool show) { notifications_->setShowInTray(show); }

void NotificationSettingsViewModel::setOpensAtLogin(bool on) {
  // The toggle shows the entry's state, not the click, until the entry has been read again.
  emit changed();
  // The write may end after the section is gone, hence the guarded pointer. A failed write is
  // followed by a read as well: if switching on fails, the error is stored and the toggle then
  // takes whatever the entry really says.
  notifications_->setLaunchAtLogin(on, [self = QPointer(this)](Outcome<void> outcome) {
    if (!self) return;
    if (outcome.ok()) {
      self->loginError_.reset();
    } else {
      self->loginError_ = QString::fromUtf8(loginErrorPrefix) + QString::fromStdString(outcome.errorDescription());
    }
    // No changed is emitted here for the error, because readLogin() emits it once the entry is
    // read, so error and toggle are redrawn together.
    self->readLogin();
  });
}

void NotificationSettingsViewModel::readLogin() {
  notifications_->readLaunchAtLogin([self = QPointer(this)](bool on) {
    if (!self) return;
    self->opensAtLogin_ = on;
    emit self->changed();
  });
}

}  // namespace hearthwall
