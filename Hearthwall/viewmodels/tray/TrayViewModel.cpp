/*
 * Answers the window's questions from the daemon manager's state and the store each time it is
 * asked; of the figures shown, only the day's count is kept here. State changes, store saves and
 * statistics replies all end in the one changed signal, after which a reader asks again. There is
 * no count until appear has run and its query has succeeded. The pause, resume and unblock calls
 * pass an id on to the device actions and return nothing, so their effect is seen by reading the
 * rows again.
 */
#include "Hearthwall/viewmodels/tray/TrayViewModel.h"

#include <algorithm>

#include <QPointer>

#include "Hearthwall/viewmodels/kit/Formatters.h"
#include "Hearthwall/viewmodels/kit/ObservedValue.h"
#include "Hearthwall/viewmodels/kit/StoreChanges.h"

namespace hearthwall {

// clock_ is built from the members environment_ and calendar_, as the parameters have been moved
// from by then. Those two must stay declared before it, since members are initialised in the order
// of their declaration.
TrayViewModel::TrayViewModel(ViewEnvironment environment, std::function<std::shared_ptr<const Calendar>()> calendar,
                             QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      calendar_(std::move(calendar)),
      clock_(environment_.services.clock, calendar_, appLocale()) {
  follow(environment_.helperManager->state(), this, [this](const HelperState&) { emit changed(); });
  connect(new StoreChanges(this), &StoreChanges::saved, this, &TrayViewModel::changed);
}

void TrayViewModel::appear() {
  environment_.services.notifications->start(environment_.helperManager);
  // The tray may be all that is open: the daemon's status is read every few seconds all the same.
  environment_.helperManager->startPolling();
  // The statistics are asked for only once the refresh has called back. The window may close
  // during either wait, so each callback holds a QPointer, which turns null when the view model is
  // destroyed, and checks it first.
  environment_.helperManager->refresh([self = QPointer(this)] {
    if (!self) return;
    QueryLogRequest request;
    request.since = self->clock_.calendar()->startOfDay(self->now());
    request.limit = 1;
    request.totalOnly = true;
    self->environment_.services.helperClient->queryStats(request, [self](Outcome<QueryStats> outcome) {
      if (!self) return;
      // Cleared before the outcome is looked at, so a failed query hides an earlier count instead
      // of leaving it standing.
      self->stoppedToday_.reset();
      if (outcome.ok()) self->stoppedToday_ = outcome.value().total;
      emit self->changed();
    });
  });
}

StatusTint TrayViewModel::dot() const {
  return environment_.helperManager->state().get().kind() == HelperState::Kind::running ? StatusTint::green
                                                                                        : StatusTint::orange;
}

QString TrayViewModel::statusLine() const {
  const auto& state = environment_.helperManager->state().get();
  if (state.kind() != HelperState::Kind::running) return QString::fromStdString(state.title());
  const auto& status = *state.status();
  if (status.dnsServerRunning) {
    return QStringLiteral("Filtering · %1 lookups since start").arg(countText(status.queriesAnswered.value_or(0)));
  }
  // An empty dnsEnabled doesn't equal false, so an unknown setting falls through to the error or
  // the general line.
  if (status.dnsEnabled == false) return QStringLiteral("DNS filter is off");
  if (status.dnsServerError) return QString::fromStdString(*status.dnsServerError);
  return QStringLiteral("DNS filter isn't running");
}

std::optional<QString> TrayViewModel::stoppedTodayText() const {
  if (!stoppedToday_) return std::nullopt;
  return countText(*stoppedToday_) + QStringLiteral(" lookups stopped today");
}

std::vector<TrayViewModel::PersonRow> TrayViewModel::people() const {
  auto profiles = environment_.mainContext().fetch<Profile>();
  // Names compare byte by byte, so "ann" comes after "Zoe"; equal names keep the order of the
  // fetch.
  std::stable_sort(profiles.begin(), profiles.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
  const auto moment = now();
  std::vector<PersonRow> rows;
  for (const auto& profile : profiles) {
    const auto& devices = profile->devices();
    rows.push_back({profile->id(), QString::fromStdString(profile->name), QString::fromStdString(profile->avatar),
                    std::any_of(devices.begin(), devices.end(), [&](const Device* d) { return d->isPaused(moment); }),
                    !devices.empty()});
  }
  return rows;
}

std::vector<TrayViewModel::PauseItem> TrayViewModel::pauseItems() {
  std::vector<PauseItem> items;
  for (const PausePreset preset : allCases<PausePreset>()) items.push_back({preset, pausePresetTitle(preset)});
  return items;
}

void TrayViewModel::pausePerson(const UUID& id, PausePreset preset) {
  environment_.services.devices->pausePerson(id, preset);
}

void TrayViewModel::resumePerson(const UUID& id) { environment_.services.devices->resumePerson(id); }

}  // namespace hearthwall

namespace hearthwall {

std::vector<TrayViewModel::DeviceRow> TrayViewModel::offDevices() const {
  auto devices = environment_.mainContext().fetch<Device>();
  std::stable_sort(devices.begin(), devices.end(),
                   [](const auto& a, const auto& b) { return a->firstSeen < b->firstSeen; });
  const auto moment = now();
  const auto calendar = clock_.calendar();
  std::vector<DeviceRow> rows;
  for (const auto& device : devices) {
    const auto state = AccessState::of(*device, moment, *calendar);
    if (state.isAllowed()) continue;
    DeviceRow row;
    row.id = device->id();
    row.name = QString::fromStdString(device->displayName());
    row.symbol = state.symbolName().value_or(QStringLiteral("circle"));
    row.tint = state.tint();
    row.label = state.label(moment, *calendar, clock_);
    // A state has one kind, so a device both blocked and paused gets a single button: Unblock
    // first, then Resume if its pause still runs once the block is gone.
    row.action = state.kind() == AccessState::Kind::blocked  ? DeviceRow::Action::unblock
                 : state.kind() == AccessState::Kind::paused ? DeviceRow::Action::resume
                                                             : DeviceRow::Action::none;
    rows.push_back(std::move(row));
  }
  return rows;
}

void TrayViewModel::resumeDevice(const UUID& id) { environment_.services.devices->resumeDevice(id); }

void TrayViewModel::unblockDevice(const UUID& id) { environment_.services.devices->unblock(id); }

}  // namespace hearthwall
