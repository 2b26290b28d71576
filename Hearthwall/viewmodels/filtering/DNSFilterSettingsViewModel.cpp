/*
 * Presents the DNS filter's settings, the helper's report and the connectivity test, and redraws
 * when one of the values it follows changes. Edits ask the app lock first, then write to the
 * shared settings, and a sync sends them to the helper at once. Switches sync through the settings
 * they change, whereas resolver edits ask for the sync themselves after storing both addresses.
 * The status and rules texts are worked out at each read, and a timer past midnight redraws them
 * because their dates depend on the current day.
 */
#include "Hearthwall/viewmodels/filtering/DNSFilterSettingsViewModel.h"

#include <algorithm>
#include <chrono>

#include <QDateTime>
#include <QTime>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include "Hearthwall/viewmodels/kit/Formatters.h"
#include "Hearthwall/viewmodels/kit/ObservedValue.h"
#include "HearthwallDiscovery/NetworkInfo.h"

namespace hearthwall {

namespace {

// Finding no usable network is an ordinary result here, so the exception becomes an empty address.
// appear() runs this through the work service instead of calling it directly.
std::optional<std::string> currentAddress() {
  try {
    return NetworkInfo::current().localIP.description();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An earlier app is installed when the desktop knows an entry for it, by its identifier or its name.
std::optional<QString> findDesktopEntry(const LegacyHelper& helper) {
  // The identifier is tried before the lower-cased name, and the first entry found wins.
  for (const auto& name :
       {QString::fromStdString(helper.appBundleID), QString::fromStdString(helper.appName).toLower()}) {
    const auto path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, name + QStringLiteral(".desktop"));
    if (!path.isEmpty()) return path;
  }
  return std::nullopt;
}

// An empty probe leaves the tester's default in place. The keep-awake answer is a function, not a
// value, so each call reads the current setting; it shares ownership of the sync service to keep
// those settings reachable.
ConnectivityTester::Dependencies testerDependencies(ConnectivityTester::Probe probe,
                                                    std::shared_ptr<FilterSyncService> sync) {
  ConnectivityTester::Dependencies dependencies;
  if (probe) dependencies.probe = std::move(probe);
  dependencies.keepAwakeWanted = [sync = std::move(sync)] { return sync->settings().preventSleep().get(); };
  return dependencies;
}

}  // namespace

DNSFilterSettingsViewModel::DNSFilterSettingsViewModel(ViewEnvironment environment, QObject* parent)
    : DNSFilterSettingsViewModel(std::move(environment), SystemAccess{}, parent) {}

// Each empty function in SystemAccess falls back to the real one, so a caller can replace just the
// address reader, the application finder or the probe.
DNSFilterSettingsViewModel::DNSFilterSettingsViewModel(ViewEnvironment environment, SystemAccess system,
                                                       QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      readAddress_(system.readAddress ? std::move(system.readAddress) : AddressReader(currentAddress)),
      findApplication_(system.findApplication ? std::move(system.findApplication)
                                              : ApplicationFinder(findDesktopEntry)),
      tester_(ConnectivityTester::make(*environment_.services.work,
                                       testerDependencies(std::move(system.probe), environment_.services.filterSync))) {
  auto& settings = environment_.settings();
  // Following the stored values, not the controls, means a change made elsewhere in the app is
  // sent as well.
  const auto sync = [this](const auto&) { requestSync(); };
  follow(settings.dnsEnabled(), this, sync);
  follow(settings.safeSearchForUnassigned(), this, sync);
  follow(settings.preventSleep(), this, sync);
  follow(settings.failMode(), this, sync);
  const auto redraw = [this](const auto&) { emit changed(); };
  // The resolvers only redraw. They are stored as a pair, and choosePreset() and saveResolvers()
  // request one sync after both are in place; following them with sync would send once for each
  // half.
  follow(settings.upstreamResolver(), this, redraw);
  follow(settings.fallbackResolver(), this, redraw);
  follow(environment_.helperManager->state(), this, redraw);
  follow(environment_.helperManager->legacyHelper(), this, redraw);
  follow(environment_.services.filterSync->state(), this, redraw);
  follow(environment_.services.filterSync->otherHousehold(), this, redraw);
  follow(tester_->checks(), this, redraw);
  follow(tester_->isRunning(), this, redraw);
  fillResolvers();
  armMidnight();
}

DNSFilterSettingsViewModel::~DNSFilterSettingsViewModel() {
  // Zero means no timer is waiting.
  if (midnight_ != 0) environment_.services.work->main().cancel(midnight_);
}

// Plans one redraw just after the next local midnight and then plans the following one. At
// 23:59:30 the wait is 30,000 ms to midnight plus 1,000 ms, so 31,000 ms. Midnight comes from the
// calendar date, not from adding 24 hours, so days of 23 or 25 hours at a clock change come out
// right. The maximum with zero keeps the wait positive.
void DNSFilterSettingsViewModel::armMidnight() {
  const qint64 nowMs = qint64(environment_.services.clock->now().unixSeconds() * 1000.0);
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
  const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
  // A moment past it, so the day has turned when the row is drawn again.
  const auto wait = std::chrono::milliseconds(std::max<qint64>(midnight.toMSecsSinceEpoch() - nowMs, 0) + 1000);
  midnight_ = environment_.services.work->main().postAfter(wait, [self = QPointer(this)] {
    if (!self) return;
    // This timer has fired, so its id is dropped before armMidnight() stores the next one; the
    // destructor must not cancel a spent id.
    self->midnight_ = 0;
    emit self->changed();
    self->armMidnight();
  });
}

// Compares local calendar days, not elapsed time: a moment at 23:50 read at 00:10 already gets its
// date, though only twenty minutes have passed.
QString DNSFilterSettingsViewModel::whenText(Moment moment) const {
  const auto when = QDateTime::fromMSecsSinceEpoch(qint64(moment.unixSeconds() * 1000.0));
  const auto now = QDateTime::fromMSecsSinceEpoch(qint64(environment_.services.clock->now().unixSeconds() * 1000.0));
  // After a day the time alone would say nothing: the day comes with it.
  return when.date() == now.date() ? appLocale().toString(when.time(), QLocale::ShortFormat)
                                   : appLocale().toString(when, QLocale::ShortFormat);
}

// Refills the resolver fields from the settings, which drops text typed but not saved. The network
// address is read anew on each appearance, and the earlier one stays in use until the answer
// comes.
void DNSFilterSettingsViewModel::appear() {
  fillResolvers();
  emit changed();
  environment_.services.work->run(readAddress_, [self = QPointer(this)](Outcome<std::optional<std::string>> outcome) {
    if (!self) return;
    // Cleared first, so a failed read leaves no address rather than one from a network the
    // computer may have left.
    self->address_.reset();
    if (outcome.ok() && outcome.value()) self->address_ = QString::fromStdString(*outcome.value());
    emit self->changed();
  });
}

// No delay: the sync is scheduled immediately. It also signals the change, so callers need no
// signal of their own.
void DNSFilterSettingsViewModel::requestSync() {
  environment_.services.filterSync->scheduleSync(std::chrono::nanoseconds::zero());
  emit changed();
}

// Routes a setting's change through the app lock. The binding has an empty getter because it is
// only written to here. The setter may run after this function has returned, so it holds the value
// it is given and a reference to the settings, which must outlive the prompt. Once the value is
// stored, the constructor's follow() sees it and requests the sync.
template <class T>
void DNSFilterSettingsViewModel::guardedSet(const char* reason, void (FilterSettings::*setter)(T), T value) {
  auto& settings = environment_.settings();
  auto binding = environment_.services.lock->guardedBinding<T>(
      {{}, [&settings, setter](T v) { (settings.*setter)(std::move(v)); }}, reason);
  binding.set(std::move(value));
  // The control moved before the lock answered: draw it from the stored value again.
  emit changed();
}

// Switching the filter itself gives the lock its own reason text; the other three settings share
// one.
void DNSFilterSettingsViewModel::setDnsEnabled(bool on) { guardedSet(dnsReason, &FilterSettings::setDnsEnabled, on); }
void DNSFilterSettingsViewModel::setSafeSearchForUnassigned(bool on) {
  guardedSet(settingsReason, &FilterSettings::setSafeSearchForUnassigned, on);
}
void DNSFilterSettingsViewModel::setPreventSleep(bool on) {
  guardedSet(settingsReason, &FilterSettings::setPreventSleep, on);
}
void DNSFilterSettingsViewModel::setFailMode(FailMode mode) {
  guardedSet(settingsReason, &FilterSettings::setFailMode, mode);
}

QString DNSFilterSettingsViewModel::failModeText() const {
  return failMode() == FailMode::closed
             ? QStringLiteral(
                   "Safer for children: if a category list hasn't downloaded yet or SafeSearch can't be "
                   "applied, filtered devices are blocked rather than let through.")
             : QStringLiteral(
                   "Keeps the internet working: if a category list is missing it's skipped, and if "
                   "SafeSearch can't be applied the normal search is allowed.");
}

// Goes from the broadest condition to the narrowest: helper not reachable, filter listening,
// filter switched off, and finally a filter that should be listening but isn't. The first match
// decides the group, and fields it leaves unset are not shown as values.
DNSFilterSettingsViewModel::StatusGroup DNSFilterSettingsViewModel::statusGroup() const {
  StatusGroup group;
  const auto& state = environment_.helperManager->state().get();
  if (state.kind() != HelperState::Kind::running) {
    group.kind = StatusGroup::Kind::helperUnavailable;
    // Kept out of the control socket, the account is told what the Rules line says: the helper
    // runs, this account can't reach it.
    group.text = state.kind() == HelperState::Kind::accessDenied
                     ? QStringLiteral("Helper running; this account can't reach it")
                     : QStringLiteral("Helper not available");
    group.symbol = QStringLiteral("exclamationmark.triangle.fill");
    group.tint = StatusTint::orange;
    const auto step = state.setUpStep();
    group.note = step ? QString::fromStdString(*step)
                      : QStringLiteral(
                            "The DNS filter runs inside the helper. Install or approve it in the section above.");
    return group;
  }
  // The status is read only past the check above, which leaves the running state alone.
  const auto& status = *state.status();
  if (status.dnsServerRunning) {
    group.kind = StatusGroup::Kind::listening;
    // Falls back to 53, the standard DNS port, when the status names none. The counters likewise
    // start from 0 when they are absent.
    group.text = QStringLiteral("Listening on port %1").arg(status.dnsPort.value_or(53));
    group.symbol = QStringLiteral("checkmark.circle.fill");
    group.tint = StatusTint::green;
    group.answered = countText(status.queriesAnswered.value_or(0));
    group.filtered = countText(status.queriesFiltered.value_or(0));
    return group;
  }
  // Comes after the listening case, so a filter reported as listening is shown that way even if it
  // is also reported as disabled.
  if (status.dnsEnabled == false) {
    group.kind = StatusGroup::Kind::off;
    group.text = QStringLiteral("Off");
    return group;
  }
  group.kind = StatusGroup::Kind::notRunning;
  group.text = QStringLiteral("Not running");
  group.symbol = QStringLiteral("exclamationmark.triangle.fill");
  group.tint = StatusTint::red;
  if (const auto problem = environment_.helperManager->filterProblem()) group.note = QString::fromStdString(*problem);
  // The button appears only when the earlier app can be found, since openLegacyApp() needs its
  // desktop entry.
  if (const auto& legacy = environment_.helperManager->legacyHelper().get(); legacy && findApplication_(*legacy)) {
    group.legacyButton = QStringLiteral("Open %1 to Uninstall Its Helper").arg(QString::fromStdString(legacy->appName));
  }
  return group;
}

void DNSFilterSettingsViewModel::openLegacyApp() const {
  const auto& legacy = environment_.helperManager->legacyHelper().get();
  if (!legacy) return;
  // The desktop's own launcher starts the entry; an argument vector, no shell.
  if (const auto entry = findApplication_(*legacy))
    QProcess::startDetached(QStringLiteral("gio"), {QStringLiteral("launch"), *entry});
}

// Combines the last sync's state with the helper's present state, and the order of the checks
// decides which one speaks. A sync that succeeded while the helper has since become unreachable
// for this account gives the refused-account text, not "Applied". Idle comes first, so nothing is
// claimed before a sync has been tried.
std::optional<DNSFilterSettingsViewModel::RulesRow> DNSFilterSettingsViewModel::rulesRow() const {
  const auto& state = environment_.services.filterSync->state().get();
  const auto helper = environment_.helperManager->state().get().kind();
  using Kind = FilterSyncService::State::Kind;
  if (state.kind() == Kind::idle) return std::nullopt;
  if (helper == HelperState::Kind::accessDenied) {
    // Nothing this account sends gets in, and what the daemon holds can't be read from here.
    return RulesRow{RulesRow::Kind::waiting, QString::fromLatin1(refusedAccountRules)};
  }
  const auto& other = environment_.services.filterSync->otherHousehold().get();
  // Limited to synced and waiting, so a failure message or a sync in progress is never hidden
  // behind the other household's notice.
  if (other && helper == HelperState::Kind::running &&
      (state.kind() == Kind::synced || state.kind() == Kind::waitingForHelper)) {
    // Where "Applied" would stand: whose household the daemon filters with, and what brings ours.
    return RulesRow{RulesRow::Kind::otherHousehold, QStringLiteral("Another account's household is in force since ") +
                                                        whenText(*other) +
                                                        QStringLiteral("; yours is sent again at your next change")};
  }
  switch (state.kind()) {
    case Kind::idle: return std::nullopt;
    case Kind::synced: {
      // An accepted send vouches for a daemon that still answers; for no other.
      if (helper != HelperState::Kind::running) {
        return RulesRow{RulesRow::Kind::waiting, QStringLiteral("Saved; applied when the helper runs")};
      }
      // Only the synced state reaches this dereference of syncedAt().
      return RulesRow{RulesRow::Kind::applied, QStringLiteral("Applied ") + whenText(*state.syncedAt())};
    }
    case Kind::failed: return RulesRow{RulesRow::Kind::failed, QString::fromStdString(state.message())};
    case Kind::syncing: return RulesRow{RulesRow::Kind::syncing, {}};
    case Kind::waitingForHelper:
      return RulesRow{RulesRow::Kind::waiting, QStringLiteral("Saved; applied when the helper runs")};
  }
  return std::nullopt;
}

// Takes the preset and both text fields from the same stored pair, so the picker and the fields
// agree. An absent fallback is passed on as absent for the match and shown as an empty field.
void DNSFilterSettingsViewModel::fillResolvers() {
  const auto& settings = environment_.settings();
  const auto& fallback = settings.fallbackResolver().get();
  preset_ = UpstreamPresets::matching(settings.upstreamResolver().get(),
                                      fallback ? std::optional<std::string_view>(*fallback) : std::nullopt);
  customPrimary_ = QString::fromStdString(settings.upstreamResolver().get());
  customFallback_ = fallback ? QString::fromStdString(*fallback) : QString();
}

// Choosing custom only changes the picker: nothing is stored or sent, and no lock asks, until
// saveResolvers(). A named preset is stored at once after the lock agrees.
void DNSFilterSettingsViewModel::choosePreset(UpstreamPreset preset) {
  if (preset == UpstreamPreset::custom) {
    preset_ = preset;
    emit changed();
    return;
  }
  // Until the lock answers the picker shows the old choice.
  emit changed();
  environment_.services.lock->authorize(resolverReason, [self = QPointer(this), preset](bool allowed) {
    if (!self || !allowed) return;
    try {
      // Custom returned earlier, so the preset here is a named one and has a primary address to
      // dereference.
      self->settings().setResolvers(*UpstreamPresets::primaryAddress(preset), UpstreamPresets::fallbackAddress(preset));
    } catch (const SettingsError&) {
      // The named pairs are valid addresses.
    }
    // The picker moves only after the lock has agreed; a refusal returns above and leaves the old
    // choice. requestSync() then signals the change.
    self->preset_ = preset;
    self->resolverError_.reset();
    self->requestSync();
  });
}

// Copies both fields before the lock asks, so the addresses stored are those present when the save
// was requested, even if the fields are edited during the prompt. A refusal changes nothing and
// shows no error.
void DNSFilterSettingsViewModel::saveResolvers() {
  environment_.services.lock->authorize(resolverReason, [self = QPointer(this), primary = customPrimary_.toStdString(),
                                                         fallback = customFallback_.toStdString()](bool allowed) {
    if (!self || !allowed) return;
    try {
      self->settings().setResolvers(primary, fallback);
    } catch (const SettingsError& error) {
      // The typed addresses stay in the fields for correction, and returning here means no sync is
      // requested for them.
      self->resolverError_ = QString::fromUtf8(error.what());
      emit self->changed();
      return;
    }
    self->resolverError_.reset();
    self->requestSync();
  });
}

// Reads the stored pair, not the text fields, so unsaved typing does not show.
QString DNSFilterSettingsViewModel::addressesText() const {
  const auto& settings = environment_.settings();
  QString text = QString::fromStdString(settings.upstreamResolver().get());
  if (const auto& fallback = settings.fallbackResolver().get())
    text += QStringLiteral(", ") + QString::fromStdString(*fallback);
  return text;
}

// The lid sentence comes from the tester, so this text and the tester share one wording.
QString DNSFilterSettingsViewModel::keepAwakeExplanation() {
  const auto lid = ConnectivityTester::lidSentence;
  return QStringLiteral("Devices that use Hearthwall lose internet while this computer sleeps. ") +
         QString::fromUtf8(lid.data(), static_cast<qsizetype>(lid.size()));
}

// Depends on whether the tester holds checks, not on whether they passed.
QString DNSFilterSettingsViewModel::testButtonTitle() const {
  return tester_->checks().get().empty() ? QStringLiteral("Test Connectivity") : QStringLiteral("Test Again");
}

// Uses the address from the last completed read in appear(). Without one the test still starts,
// and the tester is told that the address is unknown. Results come back through the tester's
// followed values, not from this call.
void DNSFilterSettingsViewModel::runConnectivityTest() {
  std::optional<std::string> address;
  if (address_) address = address_->toStdString();
  tester_->run(address, environment_.helperManager);
}

}  // namespace hearthwall
