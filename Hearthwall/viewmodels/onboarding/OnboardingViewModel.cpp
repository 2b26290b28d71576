/*
 * Drives the setup assistant from its first step to its end. The buttons move one position along
 * the step order through show(), which deletes the old step's model, makes and starts the next one
 * and then emits stepChanged(). Two facts outlive the step models: the network read by appear()
 * and the detection handed back by the router step. appear() has to run before the steps that need
 * the network, because their models take its facts when they are made.
 */
#include "Hearthwall/viewmodels/onboarding/OnboardingViewModel.h"

#include <exception>
#include <utility>

#include "Hearthwall/viewmodels/onboarding/OnboardingSteps.h"
#include "platform/HttpClient.h"

namespace hearthwall {

namespace OnboardingSteps {

// The range test must precede the cast: -1 and 7 give nothing, 6 gives done. The cast relies on
// the enumerators running from 0 without gaps and on `count` matching them.
std::optional<OnboardingStep> fromRawValue(int raw) {
  if (raw < 0 || raw >= count) return std::nullopt;
  return static_cast<OnboardingStep>(raw);
}

QString title(OnboardingStep step) {
  switch (step) {
    case OnboardingStep::welcome: return QStringLiteral("Welcome to Hearthwall");
    case OnboardingStep::helper: return QStringLiteral("Install the filter");
    case OnboardingStep::router: return QStringLiteral("Your router");
    case OnboardingStep::fixedIP: return QStringLiteral("Give this computer a fixed address");
    case OnboardingStep::devices: return QStringLiteral("Point devices at this computer");
    case OnboardingStep::test: return QStringLiteral("Test");
    case OnboardingStep::done: return QStringLiteral("You're set up");
  }
  return {};
}

}  // namespace OnboardingSteps

SetupSystem SetupSystem::real() {
  SetupSystem system;
  system.readNetwork = []() -> std::optional<NetworkInfo> {
    try {
      return NetworkInfo::current();
    } catch (const std::exception&) {
      // No network is what the router step reports; the reason is not the setup's to show.
      return std::nullopt;
    }
  };
  // One HTTP client is made here and held by the function, so repeated detections share it.
  // `tester` keeps its defaults; the test step fills in its keep-awake question.
  system.detectRouter = [http = makeHttpClient()](IPv4 gateway) { return RouterDetector(http).detect(gateway); };
  return system;
}

std::vector<std::string> fixedAddressRecipe(const std::optional<std::string>& macIP,
                                            const std::optional<DetectedRouter>& detected) {
  // The brand alone is not enough, since the address in the first line comes from the gateway
  // details. An AT&T result without them gets the generic recipe.
  if (detected && detected->brand == RouterBrand::att && detected->gateway) {
    return {"Open http://" + detected->gateway->ipv4 + " in a browser and go to Home Network → IP Allocation.",
            "Find this computer in the list and click Allocate (or choose a fixed address), using " +
                macIP.value_or("its current address") + ".",
            "Click Save. The gateway asks for the Device Access Code printed on its label."};
  }
  return {"Open your router's admin page and find DHCP or address reservation.",
          "Reserve " + macIP.value_or("this computer's current address") + " for this computer.",
          "Save. If your router doesn't support reservations, set a manual address in your network settings instead."};
}

OnboardingViewModel::OnboardingViewModel(ViewEnvironment environment, SetupSystem system, std::function<void()> dismiss,
                                         QObject* parent)
    : QObject(parent), environment_(std::move(environment)), system_(std::move(system)), dismiss_(std::move(dismiss)) {}

// The step models are children of this object, but QObject would delete them after this class's
// members are gone. Deleting them here lets them go while the services and callbacks they refer to
// still exist.
OnboardingViewModel::~OnboardingViewModel() { clearStepModel(); }

void OnboardingViewModel::appear() {
  if (appeared_) return;
  appeared_ = true;
  if (system_.readNetwork) network_ = system_.readNetwork();
}

// Positions start at 0 and the text at 1: fixedIP is position 3 and reads "Step 4 of 7".
QString OnboardingViewModel::counter() const {
  return QStringLiteral("Step %1 of %2").arg(OnboardingSteps::rawValue(step_) + 1).arg(OnboardingSteps::count);
}

std::optional<QString> OnboardingViewModel::secondaryButton() const {
  switch (step_) {
    case OnboardingStep::welcome: return QStringLiteral("Skip Setup");
    case OnboardingStep::done: return std::nullopt;
    default: return QStringLiteral("Back");
  }
}

QString OnboardingViewModel::primaryButton() const {
  switch (step_) {
    case OnboardingStep::welcome: return QStringLiteral("Get Started");
    case OnboardingStep::done: return QStringLiteral("Finish");
    default: return QStringLiteral("Continue");
  }
}

void OnboardingViewModel::pressPrimary() {
  if (step_ == OnboardingStep::done) {
    finish();
    return;
  }
  if (const auto next = OnboardingSteps::fromRawValue(OnboardingSteps::rawValue(step_) + 1)) show(*next);
}

void OnboardingViewModel::pressSecondary() {
  if (step_ == OnboardingStep::welcome) {
    finish();
    return;
  }
  if (step_ == OnboardingStep::done) return;
  // Goes back by position, from devices (4) to fixedIP (3). The earlier step gets a new model, not
  // the one it had before.
  if (const auto previous = OnboardingSteps::fromRawValue(OnboardingSteps::rawValue(step_) - 1)) show(*previous);
}

std::optional<std::string> OnboardingViewModel::macIP() const {
  if (!network_) return std::nullopt;
  return network_->localIP.description();
}

void OnboardingViewModel::finish() {
  // Marked done first: the main window closes the sheet on this alone, and dismiss() only ends
  // it sooner. Nothing the setup started is stopped or undone.
  environment_.settings().setOnboardingCompleted(true);
  if (dismiss_) dismiss_();
}

void OnboardingViewModel::clearStepModel() {
  // Deleted at once, not later: a step left must stop its loops before anything else runs.
  delete std::exchange(helperStep_, nullptr);
  // This also clears the QPointer held by a detection still running, so its late result is
  // dropped.
  delete std::exchange(routerStep_, nullptr);
  delete std::exchange(devicesStep_, nullptr);
  delete std::exchange(testStep_, nullptr);
}

// The order matters: the old model goes first, and the signal comes last so that its receivers
// find step() and the new model in agreement, with the model already started.
void OnboardingViewModel::show(OnboardingStep step) {
  clearStepModel();
  step_ = step;
  switch (step) {
    case OnboardingStep::helper:
      helperStep_ = new HelperStepModel(environment_, this);
      helperStep_->start();
      break;
    case OnboardingStep::router:
      // Passing in the kept detection makes start() return at once on a second visit. The callback
      // stores a new result here, where fixedAddressSteps() reads it.
      routerStep_ = new RouterStepModel(
          *environment_.services.work, system_.detectRouter, network_, detected_,
          [this](const DetectedRouter& result) { detected_ = result; }, this);
      routerStep_->start();
      break;
    case OnboardingStep::devices:
      devicesStep_ = new DevicesStepModel(environment_, macIP(), this);
      devicesStep_->start();
      break;
    case OnboardingStep::test:
      testStep_ = new TestStepModel(environment_, macIP(), system_.tester, this);
      testStep_->start();
      break;
    case OnboardingStep::welcome:
    case OnboardingStep::fixedIP:
    case OnboardingStep::done: break;
  }
  emit stepChanged();
}

}  // namespace hearthwall
