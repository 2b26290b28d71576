// The setup assistant over the whole app on fakes and virtual time: the walk through the seven
// steps and its two ways out, a fresh assistant per presentation, the daemon step's table, poll
// and install mend, the router step's detection (once, and never kept when cut short), the
// fixed-address recipes, the devices step's list and poll, and the test step's run, also when the
// step is left while it runs.
#include <gtest/gtest.h>

#include "Hearthwall/testing/AppRig.h"
#include "Hearthwall/viewmodels/onboarding/OnboardingSteps.h"
#include "Hearthwall/viewmodels/onboarding/OnboardingViewModel.h"
#include "core/Constants.h"
#include "platform/HelperSocket.h"
#include "Hearthwall/testing/StoredDevices.h"

namespace hearthwall {
namespace {

using testsupport::runningStatus;
using testsupport::storeDevice;

// Passing std::nullopt gives a computer that is connected but has no gateway. That is a different
// case from having no network at all, and the router step tests need both.
NetworkInfo homeNetwork(std::optional<std::string> gateway = "192.168.1.1") {
  NetworkInfo network;
  network.interface = "eth0";
  network.localIP = *IPv4::parse("192.168.1.20");
  network.netmask = *IPv4::parse("255.255.255.0");
  // Skipped for nullopt, so gatewayIP keeps its default. The router step then reports an
  // unidentified router and sends no detection request.
  if (gateway) network.gatewayIP = *IPv4::parse(*gateway);
  return network;
}

// Holds one app on fakes for a whole test, while a test may open several assistants on it. Work
// queued by a step stays put until rig.settle() or the worker is told to run. That is why tests
// can look at a step between the start and the end of a refresh, detection or install. The
// counters add up over all assistants of a test.
class OnboardingTest : public testing::Test {
 protected:
  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }
  FilterSettings& settings() { return app->services()->filterSync->settings(); }

  // The system as the test scripts it: the network read and the detector count their calls.
  SetupSystem system() {
    // The callbacks capture the fixture and read its members when they are called. Setting network
    // or router therefore affects the next read or detection, but not facts a model already holds.
    SetupSystem system;
    system.readNetwork = [this] {
      ++networkReads;
      return network;
    };
    system.detectRouter = [this](IPv4 gateway) {
      // Logged before the answer is returned, so a detection whose result is later dropped still
      // counts.
      detections.push_back(gateway.description());
      return router;
    };
    // No packet leaves the test: each probe throws, and a run of the test step has to finish with
    // failed checks instead of letting the exception out.
    system.tester.probe = [](std::string_view, std::int64_t, std::string_view, std::uint16_t,
                             std::chrono::milliseconds) -> DNSBytes { throw std::runtime_error("No route to host"); };
    return system;
  }

  // Calls appear() as showing the sheet would, which reads the network. A test that needs the
  // state before that has to construct the model itself.
  std::unique_ptr<OnboardingViewModel> make() {
    auto model = std::make_unique<OnboardingViewModel>(environment(), system(), [this] { ++dismissals; });
    model->appear();
    return model;
  }

  // Only presses forward, so the wanted step must be the current one or a later one. Each step on
  // the way is really entered and left, and nothing is settled in between: work started by a
  // passed step may still be queued on return.
  void goTo(OnboardingViewModel& model, OnboardingStep step) {
    while (model.step() != step) model.pressPrimary();
  }

  void pass(std::chrono::nanoseconds duration) {
    // Moving virtual time lets due timers fire; settling afterwards completes the work they
    // queued. Without the second step a poll would have started but its result would not show yet.
    rig.main.advance(duration);
    rig.settle();
  }
  int statusCalls() const { return rig.daemon->count(HelperOperation::getStatus); }
  std::size_t serviceCalls(const std::string& operation) const {
    std::size_t count = 0;
    // rfind with position 0 matches only at the start, so the operation name is compared as a
    // prefix and the rest of a recorded call is ignored. The comparison adds 0 or 1.
    for (const auto& call : rig.serviceManager->calls()) count += call.rfind(operation, 0) == 0;
    return count;
  }
  void setUnitState(const std::string& state) {
    rig.serviceManager->setFileState(std::string(HearthwallConstants::helperUnitName), state);
  }

  // Declared before app because the initializer of app calls rig.make(). Members are destroyed in
  // reverse order, so the fakes also outlive the app that uses them.
  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app = rig.make();
  std::optional<NetworkInfo> network = homeNetwork();
  DetectedRouter router = DetectedRouter::unknown("192.168.1.1");
  int networkReads = 0;
  std::vector<std::string> detections;
  // Raised by the callback that make() passes in, so Skip and Finish both count here.
  int dismissals = 0;
};

TEST_F(OnboardingTest, ReturnWalksTheSevenStepsAndBackGoesOneStepBack) {
  struct Expected {
    OnboardingStep step;
    const char* title;
    const char* counter;
    std::optional<QString> secondary;
    const char* primary;
  };
  // One row per step in walking order. The last row has no secondary button, which is different
  // from a button with an empty label.
  const Expected walk[] = {
      {OnboardingStep::welcome, "Welcome to Hearthwall", "Step 1 of 7", QStringLiteral("Skip Setup"), "Get Started"},
      {OnboardingStep::helper, "Install the filter", "Step 2 of 7", QStringLiteral("Back"), "Continue"},
      {OnboardingStep::router, "Your router", "Step 3 of 7", QStringLiteral("Back"), "Continue"},
      {OnboardingStep::fixedIP, "Give this computer a fixed address", "Step 4 of 7", QStringLiteral("Back"),
       "Continue"},
      {OnboardingStep::devices, "Point devices at this computer", "Step 5 of 7", QStringLiteral("Back"), "Continue"},
      {OnboardingStep::test, "Test", "Step 6 of 7", QStringLiteral("Back"), "Continue"},
      {OnboardingStep::done, "You're set up", "Step 7 of 7", std::nullopt, "Finish"},
  };
  auto model = make();
  int changes = 0;
  QObject::connect(model.get(), &OnboardingViewModel::stepChanged, [&] { ++changes; });
  for (std::size_t index = 0; index < std::size(walk); ++index) {
    const Expected& expected = walk[index];
    SCOPED_TRACE(expected.title);
    EXPECT_EQ(model->step(), expected.step);
    EXPECT_EQ(model->title(), expected.title);
    EXPECT_EQ(model->counter(), expected.counter);
    EXPECT_EQ(model->secondaryButton(), expected.secondary);
    EXPECT_EQ(model->primaryButton(), expected.primary);
    // The last row must not press: there the primary button is Finish, which would dismiss the
    // sheet and break the count of 0 below.
    if (index + 1 < std::size(walk)) {
      model->pressPrimary();
      rig.settle();
    }
  }
  // Seven steps have six moves between them; the first step is not announced as a change.
  EXPECT_EQ(changes, 6);
  EXPECT_EQ(dismissals, 0) << "no step holds the parent back, and none ends the setup early";
  EXPECT_FALSE(settings().onboardingCompleted().get());

  model->pressSecondary();
  EXPECT_EQ(model->step(), OnboardingStep::done) << "the last step has no Back";
  auto back = make();
  goTo(*back, OnboardingStep::test);
  // The test step has raw value 5, so the first press leads to 4 and the fifth to 0. The loop
  // stops there because the secondary button of the welcome step is Skip Setup, which would
  // dismiss.
  for (int raw = 4; raw >= 0; --raw) {
    back->pressSecondary();
    EXPECT_EQ(OnboardingSteps::rawValue(back->step()), raw);
  }
  EXPECT_EQ(dismissals, 0);

  // Raw values run from 0 to 6; the neighbours on both sides, -1 and 7, give an empty optional and
  // not a clamped step.
  EXPECT_FALSE(OnboardingSteps::fromRawValue(-1));
  EXPECT_FALSE(OnboardingSteps::fromRawValue(7));
  EXPECT_EQ(OnboardingSteps::fromRawValue(6), OnboardingStep::done);
}

TEST_F(OnboardingTest, SkipAndFinishMarkTheSetupDoneAndCloseTheSheet) {
  {
    auto model = make();
    model->pressSecondary();
    EXPECT_EQ(dismissals, 1);
    EXPECT_TRUE(settings().onboardingCompleted().get());
    // Looks in the stored defaults as well as the live setting, since a value kept only in memory
    // would pass the check above.
    EXPECT_EQ(rig.defaults->boolean(FilterSettings::onboardingCompletedKey), std::optional<bool>(true))
        << "stored, so the next launch does not show it";
    EXPECT_EQ(statusCalls(), 0) << "skipping starts nothing";
    EXPECT_TRUE(rig.serviceManager->calls().empty()) << "and installs nothing";
  }
  // Cleared so that the last expectation proves what Finish does and does not see the true left
  // behind by Skip.
  settings().setOnboardingCompleted(false);  // "Run Setup Again"
  auto model = make();
  goTo(*model, OnboardingStep::done);
  model->pressPrimary();
  // The count goes on from the first assistant: one for Skip, one for Finish.
  EXPECT_EQ(dismissals, 2);
  EXPECT_TRUE(settings().onboardingCompleted().get());
}

TEST_F(OnboardingTest, EachPresentationStartsFreshAndReadsTheNetworkOnce) {
  router = DetectedRouter::openWrt("192.168.1.1");
  auto first = make();
  // make() has already called appear(), so this is a second call on the same model and must not
  // read the network again.
  first->appear();
  EXPECT_EQ(networkReads, 1) << "read once while the sheet stays open";
  goTo(*first, OnboardingStep::router);
  // The detection has to end while the router step is still shown. Going straight on to the next
  // step would cut it short, and detected() would stay empty.
  rig.settle();
  goTo(*first, OnboardingStep::fixedIP);
  ASSERT_TRUE(first->detected());
  first.reset();

  // Built without make() so that the state before appear() can be checked. This shows that nothing
  // is carried over from the assistant destroyed above.
  auto again = std::make_unique<OnboardingViewModel>(environment(), system(), [] {});
  EXPECT_EQ(again->step(), OnboardingStep::welcome);
  EXPECT_FALSE(again->network()) << "no facts before it comes on screen";
  EXPECT_FALSE(again->detected());
  again->appear();
  EXPECT_EQ(networkReads, 2) << "read anew";
  goTo(*again, OnboardingStep::router);
  rig.settle();
  EXPECT_EQ(detections.size(), 2u) << "detected anew";

  // Only an assistant that appears after this sees the missing network.
  network.reset();
  auto offline = make();
  EXPECT_FALSE(offline->macIP()) << "no network: no address for the later steps";
}

TEST_F(OnboardingTest, TheDaemonStepShowsEachStateWithItsOneAction) {
  using Kind = HelperState::Kind;
  using Action = HelperStepModel::Action;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Kind kind;
    const char* symbol;
    ViewTint tint;
    const char* title;
    bool detail;
    Action action;
    const char* label;
    bool instruction;
  };
  // A daemon that does answer, but with protocol version 7, which the app treats as outdated.
  auto outdated = runningStatus();
  outdated.protocolVersion = 7;
  // Each lambda runs inside the loop, just before its own assistant is made. The last three rows
  // change only the unit state and still have the outdated answer from the row before them, so
  // they also show that these unit states take precedence over what the daemon says.
  const Case cases[] = {
      {"running", [&] { rig.daemon->answerStatus(runningStatus()); }, Kind::running, "checkmark.circle.fill",
       ViewTint::green, "Helper running", false, Action::none, "", false},
      {"installed, stopped", [&] { rig.daemon->goAway(); }, Kind::stopped, "circle.dashed", ViewTint::secondary,
       "Helper not running", true, Action::install, "Start Helper", false},
      {"unreachable",
       [&] {
         rig.daemon->answer([](HelperOperation, const HelperBlob&) -> HelperBlob {
           throw HelperClientError(HelperClientErrorKind::timedOut, "The Hearthwall helper did not answer in time.");
         });
       },
       Kind::unreachable, "circle.dashed", ViewTint::secondary, "Helper not responding", true, Action::reinstall,
       "Reinstall Helper", false},
      {"outdated", [&] { rig.daemon->answerStatus(outdated); }, Kind::outdated, "circle.dashed", ViewTint::secondary,
       "Helper out of date", true, Action::reinstall, "Reinstall Helper", false},
      {"error", [&] { setUnitState("static"); }, Kind::error, "circle.dashed", ViewTint::secondary, "Helper error",
       true, Action::install, "Install Helper", false},
      {"notInstalled", [&] { setUnitState("disabled"); }, Kind::notInstalled, "circle.dashed", ViewTint::secondary,
       "Helper not installed", true, Action::install, "Install Helper", false},
      {"requiresApproval", [&] { setUnitState("masked"); }, Kind::requiresApproval, "circle.dashed",
       ViewTint::secondary, "Helper needs approval", true, Action::approve, "Copy Unmask Command", true},
  };
  {
    // This block comes before the table because all assistants of the test share one helper
    // manager, and here no refresh has finished on it yet. There is no settle either, so the step
    // is seen while it is still checking.
    auto model = make();
    goTo(*model, OnboardingStep::helper);
    HelperStepModel& step = *model->helperStep();
    EXPECT_EQ(step.kind(), Kind::unknown) << "before the first refresh ends";
    EXPECT_EQ(step.title(), "Checking helper…");
    EXPECT_FALSE(step.detail());
    EXPECT_EQ(step.actionLabel(), "Install Helper");
  }
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Undoes the unit state set by an earlier row before the row arranges its own. Rows that
    // script only the daemon rely on the unit being enabled.
    setUnitState("enabled");
    test.arrange();
    auto model = make();
    goTo(*model, OnboardingStep::helper);
    // Completes the refresh that began on arrival; before this the step would not yet show the
    // arranged state.
    rig.settle();
    const HelperStepModel& step = *model->helperStep();
    EXPECT_EQ(step.kind(), test.kind);
    EXPECT_EQ(step.symbol(), test.symbol);
    EXPECT_EQ(step.tint(), test.tint);
    EXPECT_EQ(step.title(), test.title);
    EXPECT_EQ(step.detail().has_value(), test.detail);
    EXPECT_EQ(step.action(), test.action);
    EXPECT_EQ(step.actionLabel(), test.label);
    EXPECT_EQ(step.approvalInstruction().has_value(), test.instruction);
  }
  EXPECT_EQ(HelperStepModel::approvalCommand(), "sudo systemctl unmask hearthwall-helper.service");
}

TEST_F(OnboardingTest, TheDaemonPollReArmsOnlyAfterARefreshEndsAndStopsWhenTheStepIsLeft) {
  setUnitState("masked");
  auto model = make();
  goTo(*model, OnboardingStep::helper);
  EXPECT_EQ(rig.worker.queued(), 1u) << "the first refresh at once";

  // The refresh hangs on the worker: no second one piles up behind it.
  rig.main.advance(std::chrono::seconds(10));
  // Runs what is ready on the main side but leaves the worker alone, so the first refresh stays
  // unfinished. A timer that simply repeated would have queued more refreshes during these ten
  // seconds.
  rig.main.runReady();
  EXPECT_EQ(rig.worker.queued(), 1u);
  // Ends the refresh, and only now does the wait for the next one begin.
  rig.settle();
  EXPECT_EQ(serviceCalls("unitFileState"), 1u);
  ASSERT_EQ(model->helperStep()->kind(), HelperState::Kind::requiresApproval);

  // Approved meanwhile: within 2 s the step shows it, without a click.
  setUnitState("enabled");
  rig.daemon->answerStatus(runningStatus());
  // One millisecond short of the period must not refresh, and the next millisecond must. Together
  // the two calls pin the poll to exactly one period after the previous refresh ended.
  pass(HelperStepModel::pollPeriod - std::chrono::milliseconds(1));
  EXPECT_EQ(serviceCalls("unitFileState"), 1u);
  pass(std::chrono::milliseconds(1));
  EXPECT_EQ(serviceCalls("unitFileState"), 2u);
  EXPECT_EQ(model->helperStep()->kind(), HelperState::Kind::running);
  EXPECT_EQ(model->helperStep()->actionLabel(), "");

  // Moves on to the router step. The 20 seconds that follow cover several poll periods, so a timer
  // left running would show in the count.
  model->pressPrimary();
  pass(std::chrono::seconds(20));
  EXPECT_EQ(serviceCalls("unitFileState"), 2u) << "left: no more refreshes";
  model->pressSecondary();
  // No time has passed since the press, so the queued refresh comes from entering the step and not
  // from a timer.
  EXPECT_EQ(rig.worker.queued(), 1u) << "back: at once again";
}

TEST_F(OnboardingTest, TheInstallButtonIsOffWhileTheManagerIsBusy) {
  setUnitState("disabled");
  auto model = make();
  goTo(*model, OnboardingStep::helper);
  rig.settle();
  HelperStepModel& step = *model->helperStep();
  ASSERT_EQ(step.action(), HelperStepModel::Action::install);
  EXPECT_TRUE(step.actionEnabled());
  EXPECT_FALSE(step.showsProgress());

  // The button goes off and the progress shows within this call, before the worker has run
  // anything. That closes the gap in which a second press could start another install.
  step.performAction();
  EXPECT_FALSE(step.actionEnabled());
  EXPECT_TRUE(step.showsProgress());
  step.performAction();  // a second press while the first install runs
  // Scripted before settling so that the refresh belonging to the install finds a daemon that
  // answers.
  rig.daemon->answerStatus(runningStatus());
  rig.settle();
  EXPECT_EQ(serviceCalls("enableAndStart"), 1u) << "one install, not two side by side";
  EXPECT_FALSE(step.showsProgress());
  EXPECT_EQ(step.kind(), HelperState::Kind::running);
}

TEST_F(OnboardingTest, ReinstallRemovesThenInstallsAlsoWhenTheStepIsLeft) {
  // A daemon that is there but does not answer in time: reinstalling is what may mend it.
  rig.daemon->answer([](HelperOperation, const HelperBlob&) -> HelperBlob {
    throw HelperClientError(HelperClientErrorKind::timedOut, "The Hearthwall helper did not answer in time.");
  });
  auto model = make();
  goTo(*model, OnboardingStep::helper);
  rig.settle();
  ASSERT_EQ(model->helperStep()->action(), HelperStepModel::Action::reinstall);
  model->helperStep()->performAction();
  // Leaves after the removal was requested but before the worker ran it. The install that follows
  // the removal must therefore not depend on the step still being shown, or the computer would end
  // up with no helper.
  model->pressPrimary();  // on to the router step while the removal runs
  rig.daemon->answerStatus(runningStatus());
  rig.settle();
  const auto calls = rig.serviceManager->calls();
  std::vector<std::string> changes;
  for (const auto& call : calls) {
    // Both the removal call and the install call contain "able", so one search finds them. Queries
    // of the unit state are left out, as they change nothing.
    if (call.find("able") != std::string::npos && call.rfind("unitFileState", 0) != 0) changes.push_back(call);
  }
  // Comparing whole vectors checks the order and that each call was made once.
  EXPECT_EQ(changes,
            (std::vector<std::string>{FakeServiceManager::uninstallCall(), FakeServiceManager::installCall()}));
  // Asks the manager, because the assistant has moved on from the helper step.
  EXPECT_EQ(app->helperManager()->state().get().kind(), HelperState::Kind::running);
}

TEST_F(OnboardingTest, TheRouterStepShowsEachKindOfResult) {
  using Result = RouterStepModel::Result;
  // Has an address but no manufacturer or model, so the headline falls back to "AT&T gateway". The
  // copy below adds both names and gets "Arris BGW210-700" instead.
  GatewayInfo bare;
  bare.ipv4 = "192.168.1.254";
  GatewayInfo named = bare;
  named.manufacturer = "Arris";
  named.model = "BGW210-700";
  struct Case {
    const char* name;
    std::optional<NetworkInfo> network;
    DetectedRouter detected;
    Result result;
    std::optional<QString> headline;
    const char* bodyStart;
    bool note;
    bool routerSettings;
    std::size_t detections;
  };
  // The last two rows differ in what is missing: no network gives notConnected, a network without
  // a gateway gives unidentified. Their router "x" must never be used, as the detector is not
  // called for them.
  const Case cases[] = {
      {"att without facts", homeNetwork(), DetectedRouter::att(bare), Result::att,
       QStringLiteral("AT&T gateway at 192.168.1.254"), "Hearthwall can list the devices on this AT&T gateway", true,
       false, 1},
      {"att", homeNetwork(), DetectedRouter::att(named), Result::att,
       QStringLiteral("Arris BGW210-700 at 192.168.1.254"), "Hearthwall can list", true, false, 1},
      {"openWrt", homeNetwork(), DetectedRouter::openWrt("192.168.1.1"), Result::openWrt,
       QStringLiteral("OpenWrt router at 192.168.1.1"), "Hearthwall can block devices on this router itself.", false,
       true, 1},
      {"unknown", homeNetwork(), DetectedRouter::unknown("192.168.1.1"), Result::unknown,
       QStringLiteral("Router at 192.168.1.1"), "Hearthwall doesn't know how to control this router", false, false, 1},
      {"no network", std::nullopt, DetectedRouter::unknown("x"), Result::notConnected, std::nullopt,
       "This computer isn't connected to a network.", false, false, 0},
      {"no gateway", homeNetwork(std::nullopt), DetectedRouter::unknown("x"), Result::unidentified, std::nullopt,
       "Couldn't identify your router.", false, false, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    network = test.network;
    router = test.detected;
    // The log belongs to the fixture, so it is emptied to count the requests of this row alone.
    detections.clear();
    auto model = make();
    goTo(*model, OnboardingStep::router);
    RouterStepModel& step = *model->routerStep();
    // Checked before settling: progress shows only if a request was really started, so a row
    // expecting 0 detections must not show it even briefly.
    EXPECT_EQ(step.detecting(), test.detections == 1);
    rig.settle();
    EXPECT_FALSE(step.detecting());
    EXPECT_EQ(step.result(), test.result);
    EXPECT_EQ(step.headline(), test.headline);
    ASSERT_TRUE(step.body());
    EXPECT_TRUE(step.body()->startsWith(test.bodyStart)) << step.body()->toStdString();
    EXPECT_EQ(step.note().has_value(), test.note);
    EXPECT_EQ(step.showsRouterSettings(), test.routerSettings);
    EXPECT_EQ(detections.size(), test.detections) << "no request without a gateway";
  }
}

TEST_F(OnboardingTest, TheRouterIsDetectedOncePerPresentationAndACutShortResultIsNotKept) {
  router = DetectedRouter::att(GatewayInfo{"192.168.1.254", {}, {}, {}, {}});
  auto model = make();
  goTo(*model, OnboardingStep::router);
  ASSERT_TRUE(model->routerStep()->detecting());
  // Left before the detector answered: the late answer is dropped.
  model->pressPrimary();
  // The detector still runs to its end, which is why one call is logged although its answer is not
  // used.
  rig.settle();
  ASSERT_EQ(detections.size(), 1u);
  EXPECT_FALSE(model->detected()) << "a result cut short is not kept";
  // The general recipe, since the model knows no router. The AT&T wording here would mean that the
  // dropped answer had got through.
  EXPECT_EQ(model->fixedAddressSteps()[0], "Open your router's admin page and find DHCP or address reservation.");

  // Back again: detected anew, and this time kept.
  model->pressSecondary();
  EXPECT_TRUE(model->routerStep()->detecting());
  rig.settle();
  EXPECT_EQ(detections.size(), 2u);
  ASSERT_TRUE(model->detected());
  model->pressPrimary();
  EXPECT_EQ(model->fixedAddressSteps()[0],
            "Open http://192.168.1.254 in a browser and go to Home Network → IP Allocation.");

  // Back from the fixed-address step: the kept result at once, no progress, no request.
  model->pressSecondary();
  EXPECT_FALSE(model->routerStep()->detecting());
  EXPECT_EQ(model->routerStep()->result(), RouterStepModel::Result::att);
  // Lets any request that was queued in spite of the kept result run, so that the unchanged count
  // means something.
  rig.settle();
  EXPECT_EQ(detections.size(), 2u);
}

TEST_F(OnboardingTest, TheFixedAddressRecipes) {
  const auto att = DetectedRouter::att(GatewayInfo{"192.168.1.254", {}, {}, {}, {}});
  EXPECT_EQ(fixedAddressRecipe(std::string("192.168.1.20"), att),
            (std::vector<std::string>{
                "Open http://192.168.1.254 in a browser and go to Home Network → IP Allocation.",
                "Find this computer in the list and click Allocate (or choose a fixed address), using 192.168.1.20.",
                "Click Save. The gateway asks for the Device Access Code printed on its label."}));
  EXPECT_EQ(
      fixedAddressRecipe(std::nullopt, att)[1],
      "Find this computer in the list and click Allocate (or choose a fixed address), using its current address.");
  // A recognised OpenWrt router still gets the general recipe; of the kinds tried here only the
  // AT&T gateway has its own.
  const auto generic = fixedAddressRecipe(std::string("192.168.1.20"), DetectedRouter::openWrt("192.168.1.1"));
  EXPECT_EQ(generic[0], "Open your router's admin page and find DHCP or address reservation.");
  EXPECT_EQ(generic[1], "Reserve 192.168.1.20 for this computer.");
  EXPECT_EQ(fixedAddressRecipe(std::nullopt, std::nullopt)[1],
            "Reserve this computer's current address for this computer.");
  EXPECT_EQ(fixedAddressRecipe(std::nullopt, DetectedRouter::unknown("10.0.0.1")),
            fixedAddressRecipe(std::nullopt, std::nullopt));
}

TEST_F(OnboardingTest, TheDevicesStepListsTheDevicesTheDaemonHeardFrom) {
  ModelContext& context = app->services()->container->mainContext();
  // The Moment is when the device was first seen. The tablet has 300 and the phone 100, while
  // their last lookups are 900 and 100, so sorting by latest lookup would give the opposite order
  // to the one expected below.
  const auto tablet = storeDevice(context, "Anna's iPad", {"aa:bb:cc:00:00:01", "aa:bb:cc:00:00:02"}, Moment{300});
  const auto phone = storeDevice(context, "Ben's phone", {"aa:bb:cc:00:00:03"}, Moment{100});
  // The final true marks this computer, which must stay out of the list although the daemon has a
  // lookup for it.
  const auto self = storeDevice(context, "This computer", {"aa:bb:cc:00:00:04"}, Moment{50}, true);
  // First seen at 10, before all the others, so it would head the list if its upper-case spelling
  // in the table were matched.
  const auto quiet = storeDevice(context, "Printer", {"aa:bb:cc:00:00:05"}, Moment{10});
  auto status = runningStatus();
  status.lastLookupByMAC = std::map<std::string, Moment>{
      {"aa:bb:cc:00:00:02", Moment{900}},                                      // the iPad's second address
      {"aa:bb:cc:00:00:03", Moment{100}}, {"aa:bb:cc:00:00:04", Moment{950}},  // this computer itself
      {"AA:BB:CC:00:00:05", Moment{990}},                                      // another spelling matches nothing
      {"de:ad:be:ef:00:00", Moment{999}},
  };
  rig.daemon->answerStatus(status);
  auto model = make();
  goTo(*model, OnboardingStep::devices);
  DevicesStepModel& step = *model->devicesStep();
  EXPECT_TRUE(step.devicesUsingFilter().empty()) << "waiting until the first status";
  rig.settle();
  const auto rows = step.devicesUsingFilter();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Ben's phone") << "first seen first, whatever the lookup times";
  EXPECT_EQ(rows[1].name, "Anna's iPad") << "once, for either of its addresses";
  EXPECT_EQ(rows[1].id, tablet->id());

  // An outdated daemon's table does not count.
  auto outdated = status;
  // The same table as before with only the version changed, so the empty result is due to the
  // outdated state alone.
  outdated.protocolVersion = 7;
  EXPECT_TRUE(DevicesStepModel::devicesUsingFilter(HelperState::outdated(outdated), context.fetch<Device>()).empty());
  EXPECT_TRUE(
      DevicesStepModel::devicesUsingFilter(HelperState::running(runningStatus()), context.fetch<Device>()).empty())
      << "a status without a table";
  // A device saved later shows without waiting for the next poll.
  int changes = 0;
  QObject::connect(&step, &DevicesStepModel::changed, [&] { ++changes; });
  // Its address was in the daemon's table all along without a stored device to match. Saving the
  // device is enough to make it the third row, with no new status.
  storeDevice(context, "Late", {"de:ad:be:ef:00:00"}, Moment{2000});
  // At least one signal is asked for, not exactly one, so the test does not fix how often a save
  // is announced.
  EXPECT_GE(changes, 1);
  EXPECT_EQ(step.devicesUsingFilter().size(), 3u);
  (void)self;
  (void)quiet;
  (void)phone;
}

TEST_F(OnboardingTest, TheDevicesStepInstructionsFollowThePlatformAndTheAddress) {
  auto model = make();
  goTo(*model, OnboardingStep::devices);
  DevicesStepModel& step = *model->devicesStep();
  EXPECT_EQ(step.guide(), DNSSetupGuide::iOS);
  EXPECT_EQ(
      step.paragraph(),
      "On each device you want filtered, set its DNS server to 192.168.1.20. Start with your children's devices.");
  EXPECT_EQ(step.instructions().size(), 4);
  step.setGuide(DNSSetupGuide::android);
  EXPECT_EQ(step.instructions().last(), "Set DNS 1 and DNS 2 both to 192.168.1.20, then Save.");
  QStringList titles;
  for (const auto guide : allCases<DNSSetupGuide>()) titles << DevicesStepModel::guideTitle(guide);
  EXPECT_EQ(titles, (QStringList{"iPhone & iPad", "Android", "Windows", "Mac", "Chromebook", "Game consoles"}));

  // Leaving and coming back resets the choice.
  model->pressPrimary();
  model->pressSecondary();
  // Read through the model again, because the reference taken earlier belongs to the step that was
  // left.
  EXPECT_EQ(model->devicesStep()->guide(), DNSSetupGuide::iOS);

  // The assistant above keeps the network it read when it appeared; only the one made next is
  // without an address and falls back to wording that names none.
  network.reset();
  auto offline = make();
  goTo(*offline, OnboardingStep::devices);
  EXPECT_TRUE(offline->devicesStep()->paragraph().contains("set its DNS server to this computer's address."));
  EXPECT_TRUE(offline->devicesStep()->instructions()[2].contains("enter this computer's address."));
}

TEST_F(OnboardingTest, TheDevicesPollRefreshesEveryThreeSecondsWhileShown) {
  auto model = make();
  goTo(*model, OnboardingStep::devices);
  rig.settle();
  // A baseline and not a fixed number, because passing through the helper step on the way here may
  // have added queries of its own.
  const auto start = serviceCalls("unitFileState");
  pass(DevicesStepModel::pollPeriod - std::chrono::milliseconds(1));
  EXPECT_EQ(serviceCalls("unitFileState"), start);
  pass(std::chrono::milliseconds(1));
  EXPECT_EQ(serviceCalls("unitFileState"), start + 1);
  // Destroying the model must stop the poll just as leaving the step does. Thirty seconds would be
  // ten periods.
  model.reset();  // the assistant closes on this step
  pass(std::chrono::seconds(30));
  EXPECT_EQ(serviceCalls("unitFileState"), start + 1);
}

TEST_F(OnboardingTest, TheTestStepRunsOnArrivalAndLeavingItMidRunIsSafe) {
  rig.daemon->answerStatus(runningStatus());
  auto model = make();
  goTo(*model, OnboardingStep::test);
  TestStepModel& step = *model->testStep();
  // Nothing has been settled since arrival, so the run is still waiting and a second one must not
  // be started beside it.
  EXPECT_FALSE(step.runAgainEnabled()) << "the automatic run has started";
  ASSERT_EQ(step.checks().size(), 5u);
  rig.settle();
  EXPECT_TRUE(step.runAgainEnabled());
  // The first check passes on the scripted running status; the second fails in this rig, where
  // each probe throws.
  EXPECT_EQ(step.checks()[0].state.kind(), ConnectivityTester::State::Kind::passed);
  EXPECT_EQ(step.checks()[1].state.kind(), ConnectivityTester::State::Kind::failed);

  step.runAgain();
  EXPECT_FALSE(step.runAgainEnabled());
  // Left while the run waits on the daemon and the probes: the run ends on a tester nobody
  // shows, and nothing writes into the step that has gone.
  model->pressSecondary();
  rig.settle();
  // Coming back starts another automatic run on the newly entered step.
  goTo(*model, OnboardingStep::test);
  // Runs a single queued task and not all of them, so the model is destroyed with work still open.
  // Settling and passing time afterwards gives late results and timers their chance to arrive.
  rig.worker.runNext();
  model.reset();
  rig.settle();
  pass(std::chrono::seconds(10));
  // There is no value to compare: the test holds if late callbacks neither crash nor throw once
  // the model is gone.
  SUCCEED();
}

// Needs no app, as checkRow turns a check into its row from the value it is given.
TEST(ConnectivityCheckRows, EachStateHasItsSymbolTintAndMessage) {
  using State = ConnectivityTester::State;
  struct Case {
    State state;
    const char* symbol;
    ViewTint tint;
    bool progress;
    std::optional<QString> message;
  };
  // Only the running state shows progress, and it has no symbol in its place. The failed row has
  // markup in its message to show that the text comes through unchanged, neither stripped nor
  // escaped.
  const Case cases[] = {
      {State::pending(), "circle.dashed", ViewTint::secondary, false, std::nullopt},
      {State::running(), "", ViewTint::primary, true, std::nullopt},
      {State::passed("Listening on port 53."), "checkmark.circle.fill", ViewTint::green, false,
       QStringLiteral("Listening on port 53.")},
      {State::warning("Couldn't read the firewall state."), "exclamationmark.triangle.fill", ViewTint::orange, false,
       QStringLiteral("Couldn't read the firewall state.")},
      {State::failed("<b>x</b>"), "xmark.octagon.fill", ViewTint::red, false, QStringLiteral("<b>x</b>")},
  };
  for (const Case& test : cases) {
    const CheckRow row = checkRow({"server", "Hearthwall's DNS server is running", test.state});
    EXPECT_EQ(row.symbol, test.symbol);
    EXPECT_EQ(row.tint, test.tint);
    EXPECT_EQ(row.showsProgress, test.progress);
    EXPECT_EQ(row.message, test.message);
  }
}

}  // namespace
}  // namespace hearthwall
