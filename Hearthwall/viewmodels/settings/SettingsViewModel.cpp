/*
 * Turns the helper manager's current state into the texts and buttons of the settings section, and
 * passes button presses back to that manager. No state is copied here: the getters read the
 * manager each time, and changed tells the view to ask again. Polling is a loop of two steps, a
 * wait in schedulePoll and a refresh in poll, whose completion starts the next wait. shown_ and
 * refreshing_ together keep that to one loop, however quickly the screen goes and comes back.
 */
#include "Hearthwall/viewmodels/settings/SettingsViewModel.h"

#include <memory>

#include <QPointer>
#include <unicode/datefmt.h>
#include <unicode/timezone.h>

#include "Hearthwall/viewmodels/kit/ObservedValue.h"
#include "core/Constants.h"

namespace hearthwall {

namespace {

// The locale's abbreviated date and its time with seconds ("Dec 13, 2026, 2:30:05 AM").
QString startText(Moment moment, const QLocale& locale, const QByteArray& timeZone) {
  const icu::Locale icuLocale = icu::Locale::createCanonical(locale.name().toUtf8().constData());
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium, icuLocale));
  // ICU returns null when it cannot build a formatter; the start row is then an empty text.
  if (!format) return {};
  if (!timeZone.isEmpty()) {
    // The formatter takes ownership of the zone, so the raw pointer is not deleted here. ICU
    // answers an unknown name with a zone that behaves as GMT, not with null. Without this step
    // the formatter keeps the default zone.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone.toStdString())));
  }
  icu::UnicodeString text;
  // ICU counts in milliseconds since 1970 as a double, so 1797024605 s goes in as 1797024605000.
  format->format(moment.unixSeconds() * 1000.0, text);
  std::string utf8;
  text.toUTF8String(utf8);
  return QString::fromStdString(utf8);
}

}  // namespace

SettingsViewModel::SettingsViewModel(ViewEnvironment environment, MainExecutor& main, QLocale locale,
                                     QByteArray timeZone, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      main_(main),
      locale_(std::move(locale)),
      timeZone_(std::move(timeZone)),
      pollWait_(main) {
  follow(environment_.helperManager->state(), this, [this](const HelperState&) { emit changed(); });
  follow(environment_.helperManager->isBusy(), this, [this](bool) { emit changed(); });
}

// A model destroyed while shown takes the same way out as a screen that goes, so a pending wait
// still ends in the last refresh.
SettingsViewModel::~SettingsViewModel() {
  if (shown_) disappear();
}

QString SettingsViewModel::statusText() const {
  return QString::fromStdString(environment_.helperManager->state().get().title());
}

std::optional<QString> SettingsViewModel::detail() const {
  const auto detail = environment_.helperManager->state().get().detail();
  if (!detail) return std::nullopt;
  return QString::fromStdString(*detail);
}

std::optional<SettingsViewModel::RunningRows> SettingsViewModel::runningRows() const {
  const HelperState& state = environment_.helperManager->state().get();
  // Both tests are needed before the dereference below: the rows show only for a running state
  // that also carries a status.
  if (state.kind() != HelperState::Kind::running || !state.status()) return std::nullopt;
  const HelperStatus& status = *state.status();
  return RunningRows{QString::fromStdString(status.helperVersion) + QStringLiteral(" (protocol v") +
                         QString::number(status.protocolVersion) + QStringLiteral(")"),
                     QString::number(status.processID), startText(status.startedAt, locale_, timeZone_)};
}

std::optional<SettingsViewModel::Button> SettingsViewModel::firstButton() const {
  switch (environment_.helperManager->state().get().kind()) {
    case HelperState::Kind::unreachable:
    case HelperState::Kind::outdated: return Button{Action::reinstall, QStringLiteral("Reinstall Helper")};
    case HelperState::Kind::error:
    case HelperState::Kind::notInstalled: return Button{Action::install, QStringLiteral("Install Helper")};
    // Installing enables and starts the unit: for an installed one that stopped it is the start.
    case HelperState::Kind::stopped: return Button{Action::install, QStringLiteral("Start Helper")};
    case HelperState::Kind::requiresApproval:
      return Button{Action::copyUnmaskCommand, QStringLiteral("Copy Unmask Command")};
    // Neither an install nor a reinstall can help: the group or systemd is what is missing.
    case HelperState::Kind::accessDenied:
    case HelperState::Kind::noServiceManager:
    case HelperState::Kind::running:
    case HelperState::Kind::unknown: break;
  }
  return std::nullopt;
}

bool SettingsViewModel::showsUninstall() const {
  return environment_.helperManager->state().get().kind() == HelperState::Kind::running;
}

bool SettingsViewModel::isBusy() const { return environment_.helperManager->isBusy().get(); }

void SettingsViewModel::install() {
  if (isBusy()) return;
  environment_.helperManager->install();
}

void SettingsViewModel::reinstall() {
  if (isBusy()) return;
  // The completion holds the manager, not this model, so the install follows even when the screen
  // has gone by then. The weak pointer keeps the callback from prolonging the manager's life.
  std::weak_ptr<HelperManager> manager = environment_.helperManager;
  environment_.helperManager->uninstall([manager] {
    if (const auto strong = manager.lock()) strong->install();
  });
}

void SettingsViewModel::refresh() {
  if (isBusy()) return;
  environment_.helperManager->refresh();
}

void SettingsViewModel::uninstall() {
  if (isBusy()) return;
  std::weak_ptr<HelperManager> manager = environment_.helperManager;
  environment_.services.lock->authorize(uninstallReason, [manager](bool allowed) {
    const auto strong = manager.lock();
    // A second uninstall asked for while the owner answered waits for nothing: the first runs.
    if (allowed && strong && !strong->isBusy().get()) strong->uninstall();
  });
}

QString SettingsViewModel::unmaskCommand() {
  // The unit name is passed with its length, so the conversion does not depend on a terminating
  // zero.
  return QStringLiteral("sudo systemctl unmask ") +
         QString::fromUtf8(HearthwallConstants::helperUnitName.data(), HearthwallConstants::helperUnitName.size());
}

void SettingsViewModel::perform(Action action) {
  switch (action) {
    case Action::install: install(); break;
    case Action::reinstall: reinstall(); break;
    case Action::copyUnmaskCommand: break;
  }
}

void SettingsViewModel::appear() {
  if (shown_) return;
  shown_ = true;
  // After a quick return the last refresh may still be out. Its completion finds shown_ true and
  // schedules the wait itself; scheduling here too would start a second loop.
  if (!refreshing_) schedulePoll();
}

void SettingsViewModel::disappear() {
  if (!shown_) return;
  // Cleared before poll(), so the completion of the last refresh sees a hidden screen and
  // schedules nothing more.
  shown_ = false;
  // The wait ends at once and one last refresh runs; a refresh already on its way is that one.
  if (pollWait_.isWaiting()) {
    pollWait_.cancel();
    poll();
  }
}

void SettingsViewModel::schedulePoll() {
  pollWait_.schedule<SettingsViewModel*>(pollInterval, std::weak_ptr<SettingsViewModel*>(self_),
                                         [](SettingsViewModel*& self) { self->poll(); });
}

void SettingsViewModel::poll() {
  // Set before the call: were the completion to run inside refresh(), setting it afterwards would
  // leave it true for good and appear() would no longer start the loop.
  refreshing_ = true;
  // The answer can come after this object is destroyed; QPointer turns null then and the
  // completion does nothing.
  QPointer<SettingsViewModel> self(this);
  environment_.helperManager->refresh([self] {
    if (!self) return;
    self->refreshing_ = false;
    if (self->shown_) self->schedulePoll();
  });
}

}  // namespace hearthwall
