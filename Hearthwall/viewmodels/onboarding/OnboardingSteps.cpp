/*
 * Turns service state into the texts, tints and buttons of four setup steps. The getters work from
 * the helper manager, the stored devices or a detection result at each call, and changed() tells
 * the view to ask again. In the helper and devices steps a poll refreshes the helper manager,
 * whose state changes come back through follow() as changed(). The router step runs its detection
 * through BackgroundWork and hands the outcome to its owner's callback. The test step leaves its
 * runs to a ConnectivityTester and passes on that object's changes.
 */
#include "Hearthwall/viewmodels/onboarding/OnboardingSteps.h"

#include <algorithm>
#include <set>
#include <utility>

#include <QPointer>

#include "Hearthwall/viewmodels/kit/ObservedValue.h"
#include "Hearthwall/viewmodels/kit/StoreChanges.h"
#include "core/Constants.h"

namespace hearthwall {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// Daemon step ----------------------------------------------------------------------------------

HelperStepModel::HelperStepModel(ViewEnvironment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      poll_(environment_.services.work->main(), pollPeriod,
            [helper = environment_.helperManager](std::function<void()> finished) {
              // The poll counts its next wait from the call of `finished`, so it has to be handed
              // on. The lambda holds its own copy of the manager's handle rather than `this`.
              helper->refresh(std::move(finished));
            }) {
  follow(environment_.helperManager->state(), this, [this](const HelperState&) { emit changed(); });
  follow(environment_.helperManager->isBusy(), this, [this](bool) { emit changed(); });
}

HelperState::Kind HelperStepModel::kind() const { return environment_.helperManager->state().get().kind(); }

QString HelperStepModel::symbol() const {
  return kind() == HelperState::Kind::running ? QStringLiteral("checkmark.circle.fill")
                                              : QStringLiteral("circle.dashed");
}

ViewTint HelperStepModel::tint() const {
  return kind() == HelperState::Kind::running ? ViewTint::green : ViewTint::secondary;
}

QString HelperStepModel::title() const { return text(environment_.helperManager->state().get().title()); }

std::optional<QString> HelperStepModel::detail() const {
  const auto detail = environment_.helperManager->state().get().detail();
  if (!detail) return std::nullopt;
  return text(*detail);
}

// Maps the helper's kind to the one button the step offers. For example, outdated gives reinstall,
// while stopped and notInstalled both give install and differ just in the label.
HelperStepModel::Action HelperStepModel::action() const {
  switch (kind()) {
    // Installing can't help without the group or without systemd: the detail says what does.
    case HelperState::Kind::accessDenied:
    case HelperState::Kind::noServiceManager:
    case HelperState::Kind::running: return Action::none;
    case HelperState::Kind::unreachable:
    case HelperState::Kind::outdated: return Action::reinstall;
    case HelperState::Kind::requiresApproval: return Action::approve;
    case HelperState::Kind::error:
    case HelperState::Kind::unknown:
    case HelperState::Kind::stopped:
    case HelperState::Kind::notInstalled: return Action::install;
  }
  // The switch has no default, so a kind added without a case ends up here and the step offers no
  // button.
  return Action::none;
}

QString HelperStepModel::actionLabel() const {
  switch (action()) {
    case Action::none: return {};
    // Installing enables and starts the unit: for an installed one that stopped it is the start.
    case Action::install:
      // Asks kind() again because action() has already folded stopped, notInstalled, error and
      // unknown into install.
      return kind() == HelperState::Kind::stopped ? QStringLiteral("Start Helper") : QStringLiteral("Install Helper");
    case Action::reinstall: return QStringLiteral("Reinstall Helper");
    case Action::approve: return QStringLiteral("Copy Unmask Command");
  }
  return {};
}

// Approve stays enabled while the manager is busy, since performAction() starts no work for it.
// With no action this is still true when the manager is idle, so it doesn't tell whether there is
// a button to show.
bool HelperStepModel::actionEnabled() const {
  return action() == Action::approve || !environment_.helperManager->isBusy().get();
}

bool HelperStepModel::showsProgress() const { return environment_.helperManager->isBusy().get(); }

std::optional<QString> HelperStepModel::approvalInstruction() const {
  if (kind() != HelperState::Kind::requiresApproval) return std::nullopt;
  return QStringLiteral("In a terminal, run “%1” as an administrator, then come back here.").arg(approvalCommand());
}

QString HelperStepModel::approvalCommand() {
  return QStringLiteral("sudo systemctl unmask %1")
      .arg(QString::fromUtf8(HearthwallConstants::helperUnitName.data(), HearthwallConstants::helperUnitName.size()));
}

void HelperStepModel::performAction() {
  // Tested here too, so a press that arrives after the manager became busy starts nothing.
  if (!actionEnabled()) return;
  const auto helper = environment_.helperManager;
  switch (action()) {
    case Action::install: helper->install(); break;
    case Action::reinstall:
      // The manager outlives the step, so the install follows the removal also after it is left.
      helper->uninstall([helper] { helper->install(); });
      break;
    case Action::none:
    case Action::approve: break;
  }
}

// Router step ----------------------------------------------------------------------------------

RouterStepModel::RouterStepModel(BackgroundWork& work, std::function<DetectedRouter(IPv4)> detect,
                                 std::optional<NetworkInfo> network, std::optional<DetectedRouter> detected,
                                 std::function<void(const DetectedRouter&)> stored, QObject* parent)
    : QObject(parent),
      work_(work),
      detect_(std::move(detect)),
      network_(std::move(network)),
      detected_(std::move(detected)),
      stored_(std::move(stored)) {}

// A kept result, a running detection, a missing network or gateway address, or an empty detect
// function each end the call here, without a signal.
void RouterStepModel::start() {
  if (detected_ || detecting_ || !network_ || !network_->gatewayIP || !detect_) return;
  // Set before the signal, so a view that redraws on it gets Result::none and not yet
  // Result::unidentified.
  detecting_ = true;
  emit changed();
  // Copied out, like the detect function below, so the worker's part uses nothing of this model,
  // which may be deleted while it runs.
  const IPv4 gateway = *network_->gatewayIP;
  // The detection's requests cannot be called back; when the step is left first, its result is
  // dropped here, so a detection cut short is never kept as "unknown".
  work_.run([detect = detect_, gateway] { return detect(gateway); },
            [self = QPointer<RouterStepModel>(this), gateway](Outcome<DetectedRouter> outcome) {
              // The QPointer turns null when the model is deleted, so this test must come before
              // any use of `self`.
              if (!self) return;
              // A failed detection becomes an unknown router at the same gateway address. It is
              // then kept like a real answer, so calling start() again does not retry it.
              const DetectedRouter result = outcome.ok() ? outcome.value()
                                                         : DetectedRouter::unknown(gateway.description());
              // Both fields change before the callback and the signal, so code that reads result()
              // from either sees the finished state.
              self->detected_ = result;
              self->detecting_ = false;
              if (self->stored_) self->stored_(result);
              emit self->changed();
            });
}

// A detection result wins over the other facts. Without one, a running detection gives none and a
// missing network gives notConnected. A network without a gateway address gives unidentified,
// because start() returns early for it and detecting_ stays false.
RouterStepModel::Result RouterStepModel::result() const {
  if (!detected_) {
    if (detecting_) return Result::none;
    return network_ ? Result::unidentified : Result::notConnected;
  }
  switch (detected_->brand) {
    case RouterBrand::att: return Result::att;
    case RouterBrand::openWrt: return Result::openWrt;
    case RouterBrand::unknown: return Result::unknown;
  }
  return Result::unknown;
}

// detected_ is dereferenced without a test because result() gives att, openWrt or unknown just
// when it is set. A change to result() must keep that true.
std::optional<QString> RouterStepModel::headline() const {
  switch (result()) {
    case Result::att: {
      const auto& info = detected_->gateway;
      // Each part falls back on its own. Details with a manufacturer but no model give that
      // manufacturer, then "gateway", then the address from the details. With no details at all
      // the text is "AT&T gateway at" and the detection's own gateway address.
      const std::string manufacturer = info && info->manufacturer ? *info->manufacturer : "AT&T";
      const std::string model = info && info->model ? *info->model : "gateway";
      const std::string address = info ? info->ipv4 : detected_->gatewayIP;
      return text(manufacturer + " " + model + " at " + address);
    }
    case Result::openWrt: return text("OpenWrt router at " + detected_->gatewayIP);
    case Result::unknown: return text("Router at " + detected_->gatewayIP);
    default: return std::nullopt;
  }
}

std::optional<QString> RouterStepModel::body() const {
  switch (result()) {
    case Result::none: return std::nullopt;
    case Result::notConnected: return QStringLiteral("This computer isn't connected to a network.");
    case Result::unidentified: return QStringLiteral("Couldn't identify your router.");
    case Result::att:
      return QStringLiteral(
          "Hearthwall can list the devices on this AT&T gateway, but the gateway can't block devices or hand out "
          "Hearthwall as the DNS server. Blocking and filtering use Hearthwall's DNS filter, which works for every "
          "device you point at this computer in the next steps.");
    case Result::openWrt:
      return QStringLiteral(
          "Hearthwall can block devices on this router itself. Log in with the router's admin account; the password "
          "is kept in your keyring.");
    // A detection that failed is explained with this text too, since start() records it as an
    // unknown brand.
    case Result::unknown:
      return QStringLiteral(
          "Hearthwall doesn't know how to control this router, so blocking and filtering use Hearthwall's DNS filter. "
          "That works for every device you point at this computer in the next steps.");
  }
  return std::nullopt;
}

std::optional<QString> RouterStepModel::note() const {
  if (result() != Result::att) return std::nullopt;
  return QStringLiteral(
      "If you later add an OpenWrt router (with the AT&T gateway in IP Passthrough mode), connect it in Settings → "
      "Router for blocking that devices can't get around.");
}

// Devices step ---------------------------------------------------------------------------------

DevicesStepModel::DevicesStepModel(ViewEnvironment environment, std::optional<std::string> macIP, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      macIP_(std::move(macIP)),
      poll_(environment_.services.work->main(), pollPeriod,
            [helper = environment_.helperManager](std::function<void()> finished) {
              helper->refresh(std::move(finished));
            }) {
  follow(environment_.helperManager->state(), this, [this](const HelperState&) { emit changed(); });
  // The stored devices are read afresh at each redraw; a save may have changed them.
  connect(new StoreChanges(this), &StoreChanges::saved, this, &DevicesStepModel::changed);
}

void DevicesStepModel::setGuide(DNSSetupGuide guide) {
  // Choosing the guide already shown sends no signal, so a picker that writes its value back on a
  // redraw cannot set off another one.
  if (guide == guide_) return;
  guide_ = guide;
  emit changed();
}

QString DevicesStepModel::guideTitle(DNSSetupGuide guide) {
  switch (guide) {
    case DNSSetupGuide::iOS: return QStringLiteral("iPhone & iPad");
    case DNSSetupGuide::android: return QStringLiteral("Android");
    case DNSSetupGuide::windows: return QStringLiteral("Windows");
    case DNSSetupGuide::mac: return QStringLiteral("Mac");
    case DNSSetupGuide::chromebook: return QStringLiteral("Chromebook");
    case DNSSetupGuide::console: return QStringLiteral("Game consoles");
  }
  return {};
}

QString DevicesStepModel::addressText() const {
  // The fallback phrase must read well inside paragraph() and the guide's steps, as both put it
  // where the address would stand.
  return macIP_ ? text(*macIP_) : QStringLiteral("this computer's address");
}

QString DevicesStepModel::paragraph() const {
  return QStringLiteral(
             "On each device you want filtered, set its DNS server to %1. Start with your children's devices.")
      .arg(addressText());
}

QStringList DevicesStepModel::instructions() const {
  QStringList list;
  for (const auto& step : DNSSetupGuides::steps(guide_, addressText().toStdString())) list << text(step);
  return list;
}

// Filters without sorting: the result keeps the order of `devices`, and a device is added once
// however many of its MAC addresses have lookups.
std::vector<std::shared_ptr<Device>> DevicesStepModel::devicesUsingFilter(
    const HelperState& state, const std::vector<std::shared_ptr<Device>>& devices) {
  std::vector<std::shared_ptr<Device>> using_;
  // Only a daemon of this app's interface speaks for the filter; an outdated one's table is not
  // read, whatever it carries.
  if (state.kind() != HelperState::Kind::running || !state.status() || !state.status()->lastLookupByMAC) return using_;
  const auto& lookups = *state.status()->lastLookupByMAC;
  for (const auto& device : devices) {
    if (device->isThisComputer) continue;
    // One match is enough: a device with two addresses counts when either is a key of the map. The
    // stored text is looked up as it stands, with no change of case or separators here, so it has
    // to agree with the form the daemon reports.
    const bool seen = std::any_of(device->macAddresses.begin(), device->macAddresses.end(),
                                  [&](const std::string& mac) { return lookups.count(mac) != 0; });
    if (seen) using_.push_back(device);
  }
  return using_;
}

std::vector<DevicesStepModel::Row> DevicesStepModel::devicesUsingFilter() const {
  auto devices = environment_.mainContext().fetch<Device>();
  // Sorted before the filter, which keeps the order. Because the sort is stable, devices with
  // equal times stay as fetched: A, B and C first seen at 5, 3 and 5 come out as B, A, C.
  std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
    return a->firstSeen.sinceReference < b->firstSeen.sinceReference;
  });
  std::vector<Row> rows;
  for (const auto& device : devicesUsingFilter(environment_.helperManager->state().get(), devices)) {
    rows.push_back({device->id(), text(device->displayName())});
  }
  return rows;
}

// Checklist ------------------------------------------------------------------------------------

// Test step ------------------------------------------------------------------------------------

namespace {

// The awake item knows whether the user asked for it, unless the caller said otherwise.
ConnectivityTester::Dependencies withKeepAwake(ConnectivityTester::Dependencies dependencies,
                                               std::shared_ptr<FilterSyncService> sync) {
  if (!dependencies.keepAwakeWanted && sync) {
    // The function shares ownership of the sync service, which therefore lives at least as long as
    // the function does. It reads the setting at each call, so a change made between two calls is
    // seen.
    dependencies.keepAwakeWanted = [sync = std::move(sync)] { return sync->settings().preventSleep().get(); };
  }
  return dependencies;
}

}  // namespace

// Members are initialised in declaration order, so environment_ is ready when the tester is made.
// The tester must be built from the member, as the parameter of nearly the same name has been
// moved from by then.
TestStepModel::TestStepModel(ViewEnvironment environment, std::optional<std::string> macIP,
                             ConnectivityTester::Dependencies dependencies, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      macIP_(std::move(macIP)),
      tester_(ConnectivityTester::make(*environment_.services.work,
                                       withKeepAwake(std::move(dependencies), environment_.services.filterSync))) {
  follow(tester_->checks(), this, [this](const auto&) { emit changed(); });
  follow(tester_->isRunning(), this, [this](bool) { emit changed(); });
}

// Serves the run on arrival and the button alike, with the address the step was made with. Results
// come back through the followed checks and running flag, not from this call.
void TestStepModel::runAgain() { tester_->run(macIP_, environment_.helperManager); }

}  // namespace hearthwall
