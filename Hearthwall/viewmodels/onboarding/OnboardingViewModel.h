#pragma once
// The first-run setup assistant's logic: seven steps in a fixed order (welcome, the daemon, the
// router, a fixed address for this computer, each device's DNS setting, a connectivity test,
// closing tips), the header's title and "Step n of 7", the footer's two buttons (Return presses
// the primary one), and the end: "Skip Setup" and "Finish" mark the setup done, which the main
// window follows, and close the sheet. The assistant reads the network's facts once when it comes
// on screen and keeps the router step's detection result for the fixed-address step; a new
// assistant (each presentation) starts from nothing.
//
// Each step that runs something (the daemon poll, the detection, the device poll, the checks) has
// a model of its own, made when the step is shown and destroyed when it is left, which stops its
// loops; the work they started belongs to the services and ends there. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "Hearthwall/services/ConnectivityTester.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "HearthwallDiscovery/NetworkInfo.h"
#include "HearthwallDiscovery/RouterDetector.h"

namespace hearthwall {

class HelperStepModel;
class RouterStepModel;
class DevicesStepModel;
class TestStepModel;

enum class OnboardingStep { welcome, helper, router, fixedIP, devices, test, done };

namespace OnboardingSteps {

inline constexpr int count = 7;
// The step of a position 0...6; nothing for any other.
std::optional<OnboardingStep> fromRawValue(int raw);
inline int rawValue(OnboardingStep step) { return static_cast<int>(step); }
// The header's title: "Welcome to Hearthwall", "Install the filter", ...
QString title(OnboardingStep step);

}  // namespace OnboardingSteps

// What the assistant asks of the system beyond the services; tests put fakes in.
struct SetupSystem {
  // The active network's facts, or nothing without one. Short; called on the main thread.
  std::function<std::optional<NetworkInfo>()> readNetwork;
  // The router's kind at its address. Blocking (up to about 16 s): runs on a worker.
  std::function<DetectedRouter(IPv4 gateway)> detectRouter;
  // The connectivity checks' probe.
  ConnectivityTester::Dependencies tester;

  // The real ones: the route table and interfaces, the detector over the home-network HTTP client.
  static SetupSystem real();
};

// The fixed texts of the steps that show nothing else.
namespace OnboardingTexts {

struct Item {
  const char* symbol;
  const char* text;
};

inline constexpr const char* welcomeName = "Hearthwall";
inline constexpr const char* welcomeTagline = "A friendly gate between your family and the internet";
inline constexpr const char* welcomeIntro =
    "Hearthwall filters your home network from this computer. Devices you point at it get SafeSearch, category "
    "blocking, and Block/Pause controls.";
inline constexpr Item welcomeItems[] = {
    {"gearshape.2", "A small background helper runs the filter, even when this window is closed."},
    {"iphone.and.arrow.forward", "Each device's DNS server is set to this computer. Hearthwall walks you through it."},
    {"powerplug", "This computer needs to stay on and awake for filtered devices to stay online."},
};
inline constexpr const char* welcomeFootnote = "Setup takes about 5 minutes, plus a minute per device.";

inline constexpr Item doneTips[] = {
    {"person.2", "Add each family member in People and choose a filter level."},
    {"point.3.connected.trianglepath.dotted",
     "Assign devices to people by dragging them onto a person on the Network Map."},
    {"pause.circle", "Block or pause any device from its details or by right-clicking it."},
    {"lock", "Changes ask for your password. You can turn this off in Settings → App Lock."},
};
inline constexpr const char* doneFootnote = "You can run this setup again from Settings.";

inline constexpr const char* fixedIPIntro = "Devices will use this computer's address for DNS, so it mustn't change.";
inline constexpr const char* fixedIPAddressLabel = "This computer's address";
inline constexpr const char* fixedIPHeading = "Reserve it on your router:";

}  // namespace OnboardingTexts

// The fixed-address step's recipe: the AT&T gateway's when the router step found one, else the
// generic reservation; `macIP` or words in its place.
std::vector<std::string> fixedAddressRecipe(const std::optional<std::string>& macIP,
                                            const std::optional<DetectedRouter>& detected);

class OnboardingViewModel : public QObject {
  Q_OBJECT

 public:
  // `dismiss` closes the sheet; it is called after the setup is marked done.
  OnboardingViewModel(ViewEnvironment environment, SetupSystem system, std::function<void()> dismiss,
                      QObject* parent = nullptr);
  ~OnboardingViewModel() override;

  // The assistant came on screen: reads the network's facts (once per assistant).
  void appear();

  OnboardingStep step() const { return step_; }
  QString title() const { return OnboardingSteps::title(step_); }
  // "Step 1 of 7".
  QString counter() const;
  // "Skip Setup" on the welcome step, "Back" up to the test step, nothing on the last.
  std::optional<QString> secondaryButton() const;
  // "Get Started", "Continue" or "Finish"; the default button (Return).
  QString primaryButton() const;
  // Neither is ever disabled: no step holds the parent back.
  void pressPrimary();
  void pressSecondary();

  const std::optional<NetworkInfo>& network() const { return network_; }
  // This computer's dotted quad, or nothing without network facts.
  std::optional<std::string> macIP() const;
  const std::optional<DetectedRouter>& detected() const { return detected_; }

  // The model of the step on screen, when it has one (null otherwise).
  HelperStepModel* helperStep() const { return helperStep_; }
  RouterStepModel* routerStep() const { return routerStep_; }
  DevicesStepModel* devicesStep() const { return devicesStep_; }
  TestStepModel* testStep() const { return testStep_; }
  // The fixed-address step's recipe for the facts of now.
  std::vector<std::string> fixedAddressSteps() const { return fixedAddressRecipe(macIP(), detected_); }

 signals:
  // Another step is on screen (its model is made by then).
  void stepChanged();

 private:
  void show(OnboardingStep step);
  void finish();
  void clearStepModel();

  ViewEnvironment environment_;
  SetupSystem system_;
  std::function<void()> dismiss_;
  OnboardingStep step_ = OnboardingStep::welcome;
  bool appeared_ = false;
  std::optional<NetworkInfo> network_;
  std::optional<DetectedRouter> detected_;
  HelperStepModel* helperStep_ = nullptr;
  RouterStepModel* routerStep_ = nullptr;
  DevicesStepModel* devicesStep_ = nullptr;
  TestStepModel* testStep_ = nullptr;
};

}  // namespace hearthwall
