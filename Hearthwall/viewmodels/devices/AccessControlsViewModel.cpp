#include "Hearthwall/viewmodels/devices/AccessControlsViewModel.h"

#include "Hearthwall/viewmodels/kit/ObservedValue.h"
#include "Hearthwall/viewmodels/kit/StoreChanges.h"
#include "HearthwallData/Device.h"

namespace hearthwall {

namespace DeviceAccessMenu {

std::vector<AccessMenuItem> items(const Device& device, Moment now, const Calendar& calendar) {
  if (device.isThisComputer)
    return {{QStringLiteral("This computer can't be blocked"), std::nullopt, std::nullopt, {}}};
  const AccessMenuItem blockInternet{
      QStringLiteral("Block Internet"), QStringLiteral("nosign"), AccessAction::block(), {}};
  switch (AccessState::of(device, now, calendar).kind()) {
    case AccessState::Kind::paused:
      return {{QStringLiteral("Resume Now"), QStringLiteral("play.fill"), AccessAction::resume(), {}},
              {QStringLiteral("Block"), QStringLiteral("nosign"), AccessAction::block(), {}}};
    case AccessState::Kind::scheduled: return {blockInternet};
    case AccessState::Kind::blocked:
      return {{QStringLiteral("Unblock"), QStringLiteral("checkmark.circle"), AccessAction::unblock(), {}}};
    case AccessState::Kind::allowed: {
      AccessMenuItem pause{QStringLiteral("Pause Internet"), QStringLiteral("pause.fill"), std::nullopt, {}};
      for (const PausePreset preset : allCases<PausePreset>()) {
        pause.submenu.push_back({pausePresetTitle(preset), std::nullopt, AccessAction::pause(preset), {}});
      }
      return {pause, blockInternet};
    }
  }
  return {};
}

std::vector<AccessMenuItem> items(const Device& device, const ViewClock& clock) {
  return items(device, clock.now(), *clock.calendar());
}

void perform(const ViewEnvironment& environment, const UUID& deviceID, AccessAction action) {
  DeviceManager& devices = *environment.services.devices;
  switch (action.kind) {
    case AccessAction::Kind::block: devices.block(deviceID); break;
    case AccessAction::Kind::unblock: devices.unblock(deviceID); break;
    case AccessAction::Kind::resume: devices.resumeDevice(deviceID); break;
    case AccessAction::Kind::pause: devices.pauseDevice(deviceID, action.preset); break;
  }
}

}  // namespace DeviceAccessMenu

AccessControlsViewModel::AccessControlsViewModel(ViewEnvironment environment, UUID deviceID, ViewClock clock,
                                                 QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      deviceID_(deviceID),
      clock_(std::move(clock)),
      timelineDate_(clock_.now()) {
  follow(environment_.helperManager->state(), this, [this](const HelperState&) { emit changed(); });
  follow(environment_.services.router->adapter(), this,
         [this](const std::shared_ptr<RouterAdapter>&) { emit changed(); });
  follow(environment_.services.router->applyError(), this,
         [this](const std::optional<std::string>&) { emit changed(); });
  connect(new StoreChanges(this), &StoreChanges::saved, this, &AccessControlsViewModel::changed);
}

AccessControlsViewModel::~AccessControlsViewModel() = default;

std::shared_ptr<Device> AccessControlsViewModel::device() const {
  return environment_.mainContext().find<Device>(deviceID_);
}

bool AccessControlsViewModel::isThisComputer() const {
  const auto record = device();
  return record && record->isThisComputer;
}

void AccessControlsViewModel::tick() {
  timelineDate_ = clock_.now();
  emit changed();
}

std::optional<AccessControlsViewModel::StatusRow> AccessControlsViewModel::status() const {
  const auto record = device();
  if (!record) return std::nullopt;
  const auto calendar = clock_.calendar();
  const AccessState state = AccessState::of(*record, timelineDate_, *calendar);
  return StatusRow{state.label(timelineDate_, *calendar, clock_),
                   state.symbolName().value_or(QStringLiteral("checkmark.circle.fill")), state.tint()};
}

std::optional<AccessControlsViewModel::ActionsRow> AccessControlsViewModel::actions() const {
  const auto record = device();
  if (!record || record->isThisComputer) return std::nullopt;
  const ActionButton block{QStringLiteral("Block"), AccessAction::block(), true, false};
  switch (AccessState::of(*record, clock_).kind()) {
    case AccessState::Kind::paused:
      return ActionsRow{std::nullopt, {{QStringLiteral("Resume Now"), AccessAction::resume(), false, false}, block}};
    case AccessState::Kind::scheduled: return ActionsRow{QString::fromUtf8(scheduledNote), {block}};
    case AccessState::Kind::blocked:
      return ActionsRow{std::nullopt, {{QStringLiteral("Unblock"), AccessAction::unblock(), false, false}}};
    case AccessState::Kind::allowed:
      return ActionsRow{std::nullopt, {{QStringLiteral("Pause"), std::nullopt, false, true}, block}};
  }
  return std::nullopt;
}

std::vector<AccessControlsViewModel::ActionButton> AccessControlsViewModel::pauseChoices() {
  std::vector<ActionButton> choices;
  for (const PausePreset preset : allCases<PausePreset>()) {
    choices.push_back({pausePresetTitle(preset), AccessAction::pause(preset), false, false});
  }
  return choices;
}

std::optional<Moment> AccessControlsViewModel::lastLookup(const Device& device) const {
  const auto& status = environment_.helperManager->state().get().status();
  if (!status || !status->lastLookupByMAC) return std::nullopt;
  std::optional<Moment> latest;
  for (const std::string& mac : device.macAddresses) {
    const auto found = status->lastLookupByMAC->find(mac);
    if (found == status->lastLookupByMAC->end()) continue;
    if (!latest || found->second > *latest) latest = found->second;
  }
  return latest;
}

QString AccessControlsViewModel::lookupText(const QString& when) {
  return QStringLiteral("Uses Hearthwall for DNS (last lookup %1). Blocking applies.").arg(when);
}

std::optional<AccessControlsViewModel::EnforcementLine> AccessControlsViewModel::enforcement() const {
  const auto record = device();
  if (!record || record->isThisComputer) return std::nullopt;

  const auto& adapter = environment_.services.router->adapter().get();
  if (adapter && adapter->canEnforceBlocks()) {
    EnforcementLine line{QString::fromUtf8(routerText), QStringLiteral("wifi.router"), LineTint::secondary, true, {}};
    if (const auto& error = environment_.services.router->applyError().get()) {
      line.routerError = QString::fromStdString(*error);
    }
    return line;
  }

  const HelperState& state = environment_.helperManager->state().get();
  if (state.kind() != HelperState::Kind::running) {
    const auto step = state.setUpStep();
    return EnforcementLine{step ? QString::fromStdString(*step) : QString::fromUtf8(notRunningText),
                           QStringLiteral("exclamationmark.triangle.fill"),
                           LineTint::red,
                           false,
                           {}};
  }
  if (const auto lookup = lastLookup(*record)) {
    const Moment now = clock_.now();
    const QString when = clock_.relativeText(*lookup, now, *clock_.calendar());
    return EnforcementLine{lookupText(when), QStringLiteral("checkmark.shield.fill"), LineTint::green, false, {}};
  }
  return EnforcementLine{
      QString::fromUtf8(noLookupsText), QStringLiteral("exclamationmark.triangle.fill"), LineTint::orange, false, {}};
}

void AccessControlsViewModel::trigger(AccessAction action) {
  DeviceAccessMenu::perform(environment_, deviceID_, action);
}

}  // namespace hearthwall
