// The setup assistant's sheet over the whole app on fakes: its size and default button, one
// picture of each step and of the router step's five outcomes (build/screenshots/onboarding/), and
// a sheet closed while its steps' work still runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Before Qt, whose "emit" keyword the fake session events use as a name.
#include "Hearthwall/testing/AppRig.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "Hearthwall/app/activity/ActivityScreen.h"
#include "Hearthwall/app/frame/FrameSlots.h"
#include "Hearthwall/app/onboarding/OnboardingView.h"
#include "Hearthwall/app/settings/RouterSettingsSection.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/viewmodels/frame/RootViewModel.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/testing/FakeRouter.h"
#include "Hearthwall/testing/StoredDevices.h"
#include "Hearthwall/viewmodels/onboarding/OnboardingSteps.h"
#include "Hearthwall/viewmodels/onboarding/OnboardingViewModel.h"
#include "core/MACAddress.h"

namespace hearthwall {
namespace {

using testsupport::runningStatus;

QString picture(const QString& name) {
  return QStringLiteral(HEARTHWALL_SCREENSHOTS "/onboarding/") + name + QStringLiteral(".png");
}

NetworkInfo homeNetwork(bool gateway = true) {
  NetworkInfo network;
  network.interface = "eth0";
  network.localIP = *IPv4::parse("192.168.1.20");
  network.netmask = *IPv4::parse("255.255.255.0");
  if (gateway) network.gatewayIP = *IPv4::parse("192.168.1.1");
  return network;
}

class OnboardingViewTest : public testing::Test {
 protected:
  void SetUp() override { kit::applyTheme(*qApp); }

  std::unique_ptr<OnboardingView> make(OnboardingView::RouterSection routerSection = {}) {
    SetupSystem system;
    system.readNetwork = [this] { return network; };
    system.detectRouter = [this](IPv4) { return router; };
    system.tester.probe = [](std::string_view, std::int64_t, std::string_view, std::uint16_t,
                             std::chrono::milliseconds) -> DNSBytes { throw std::runtime_error("Connection refused"); };
    auto model = std::make_unique<OnboardingViewModel>(ViewEnvironment{*app->services(), app->helperManager()},
                                                       std::move(system), [this] { ++dismissals; });
    model->appear();
    return std::make_unique<OnboardingView>(std::move(model), std::move(routerSection));
  }
  void goTo(OnboardingView& view, OnboardingStep step) {
    while (view.model().step() != step) view.model().pressPrimary();
    rig.settle();
  }
  void save(OnboardingView& view, const QString& name) {
    EXPECT_TRUE(kit::saveScreenshot(view, picture(name), view.size())) << name.toStdString();
  }

  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app = rig.make();
  std::optional<NetworkInfo> network = homeNetwork();
  DetectedRouter router = DetectedRouter::unknown("192.168.1.1");
  int dismissals = 0;
};

TEST_F(OnboardingViewTest, IsAFixedSheetWhosePrimaryButtonIsTheDefault) {
  auto view = make();
  EXPECT_EQ(view->size(), QSize(680, 600));
  EXPECT_EQ(view->sizeHint(), QSize(680, 600));
  int defaults = 0;
  for (auto* button : view->findChildren<QPushButton*>()) {
    if (button->isDefault()) {
      ++defaults;
      EXPECT_EQ(button->text(), "Get Started");
      button->click();
    }
  }
  EXPECT_EQ(defaults, 1) << "Return presses exactly one button";
  EXPECT_EQ(view->model().step(), OnboardingStep::helper);
  for (auto* button : view->findChildren<QPushButton*>()) {
    if (!button->isDefault()) {
      EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
    }
  }
}

// A scale factor of 2 on a 1280 x 720 screen (the window 624 x 312 device-independent pixels), or
// 1.5 on 1280 x 720 and 1400 x 900: the sheet is smaller than it would be, inside the window, and
// every step (the router's form embedded) fits its width, scrolling only up and down.
TEST_F(OnboardingViewTest, OnASmallScreenEveryStepFitsInsideTheWindow) {
  router = DetectedRouter::openWrt("192.168.1.1");
  const ViewEnvironment views{*app->services(), app->helperManager()};
  for (const QSize size : {QSize(624, 312), QSize(837, 432), QSize(917, 552)}) {
    QWidget window;
    window.resize(size);
    kit::SheetHost sheets(&window);
    window.show();
    QPointer<OnboardingView> view = make([views]() -> QWidget* { return new RouterSettingsSection(views); }).release();
    sheets.present(view, kit::SheetOptions{false});
    rig.settle();
    auto* scroll = view->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(scroll, nullptr);
    for (const OnboardingStep step :
         {OnboardingStep::welcome, OnboardingStep::helper, OnboardingStep::router, OnboardingStep::fixedIP,
          OnboardingStep::devices, OnboardingStep::test, OnboardingStep::done}) {
      goTo(*view, step);
      QCoreApplication::processEvents();
      const std::string where = std::to_string(size.width()) + "x" + std::to_string(size.height()) + " step " +
                                std::to_string(static_cast<int>(step) + 1);
      const QRect place(view->mapTo(&window, QPoint(0, 0)), view->size());
      EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(place))
          << where << ": the sheet at " << place.x() << "," << place.y() << " " << place.width() << "x"
          << place.height();
      EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width()) << where;
      for (auto* button : view->findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(view) || scroll->isAncestorOf(button)) continue;
        const QRect at(button->mapTo(view, QPoint(0, 0)), button->size());
        EXPECT_TRUE(view->rect().contains(at)) << where << " " << button->text().toStdString();
      }
      EXPECT_TRUE(kit::saveScreenshot(
          window,
          picture(
              QStringLiteral("small-%1x%2-%3").arg(size.width()).arg(size.height()).arg(static_cast<int>(step) + 1)),
          size));
    }
  }
}

// At a scale factor of 2 on 1280 x 720 a step shows a few lines of its text: PageDown scrolls the
// rest into view from a control that has no use for it, and PageUp scrolls back.
TEST_F(OnboardingViewTest, AtALargeScaleTheKeysScrollAStepsText) {
  QWidget window;
  window.resize(624, 312);
  kit::SheetHost sheets(&window);
  window.show();
  QApplication::setActiveWindow(&window);
  QPointer<OnboardingView> view = make().release();
  sheets.present(view, kit::SheetOptions{false});
  goTo(*view, OnboardingStep::fixedIP);
  QCoreApplication::processEvents();
  auto* scroll = view->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the step is taller than its pane";
  // Pressed on the way on, in the footer: a button has no use for these keys.
  QPushButton* primary = nullptr;
  for (auto* button : view->findChildren<QPushButton*>()) {
    if (button->isDefault()) primary = button;
  }
  ASSERT_NE(primary, nullptr);
  const auto press = [primary](int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(primary, &event);
  };
  for (int presses = 0; presses < 40 && bar->value() < bar->maximum(); ++presses) press(Qt::Key_PageDown);
  EXPECT_EQ(bar->value(), bar->maximum()) << "PageDown reaches the end of the step";
  EXPECT_TRUE(kit::saveScreenshot(window, picture(QStringLiteral("small-624x312-4-end")), window.size()));
  for (int presses = 0; presses < 40 && bar->value() > 0; ++presses) press(Qt::Key_PageUp);
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(OnboardingViewTest, InItsSheetReturnWalksTheStepsAndEscapeEndsNothing) {
  QWidget window;
  window.resize(900, 700);
  kit::SheetHost sheets(&window);
  window.show();
  QPointer<OnboardingView> view = make().release();
  sheets.present(view, kit::SheetOptions{false});
  for (const OnboardingStep expected : {OnboardingStep::helper, OnboardingStep::router}) {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(sheets.topSheet(), &enter);
    rig.settle();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->model().step(), expected);
  }
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(sheets.topSheet(), &escape);
  ASSERT_TRUE(view);
  EXPECT_TRUE(sheets.isPresented(view)) << "only Skip Setup and Finish end it";
  EXPECT_EQ(dismissals, 0);
}

// A screen reader hears the setup open as a dialog named by its step, with the focus on a
// control it can name (not on the page around the step), and the name follows the steps.
TEST_F(OnboardingViewTest, OpensAsADialogNamedByItsStepWithTheFocusOnANamedControl) {
  QWidget window;
  window.resize(900, 700);
  kit::SheetHost sheets(&window);
  window.show();
  QApplication::setActiveWindow(&window);
  QPointer<OnboardingView> view = make().release();
  sheets.present(view, kit::SheetOptions{false});
  const auto dialogName = [] {
    for (QAccessibleInterface* at = QAccessible::queryAccessibleInterface(QApplication::focusWidget()); at;
         at = at->parent()) {
      if (at->role() == QAccessible::Dialog) return at->text(QAccessible::Name);
    }
    return QStringLiteral("(no dialog)");
  };
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name).isEmpty())
      << focused->metaObject()->className();
  EXPECT_EQ(dialogName(), view->model().title() + QStringLiteral(", Step 1 of 7"));
  view->model().pressPrimary();
  rig.settle();
  EXPECT_EQ(dialogName(), view->model().title() + QStringLiteral(", Step 2 of 7"));
}

// Tab follows the reading order: each step opens on its first control (on the way on where it has
// none, never on Skip Setup or Back), goes through the step's controls, then Back or Skip Setup, then
// the default button, and round again.
TEST_F(OnboardingViewTest, EachStepOpensOnItsFirstControlAndTabReadsItInOrder) {
  router = DetectedRouter::openWrt("192.168.1.1");
  const ViewEnvironment views{*app->services(), app->helperManager()};
  QWidget window;
  window.resize(900, 700);
  kit::SheetHost sheets(&window);
  window.show();
  QApplication::setActiveWindow(&window);
  QPointer<OnboardingView> view = make([views]() -> QWidget* { return new RouterSettingsSection(views); }).release();
  sheets.present(view, kit::SheetOptions{false});
  rig.settle();
  const auto nameOf = [](QWidget* widget) -> std::string {
    if (!widget) return "(none)";
    const QString name = QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    return (name.isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : name).toStdString();
  };
  struct Case {
    OnboardingStep step;
    std::string opensOn;    // the control the step opens on
    std::string firstStop;  // the step's first Tab stop, "" where it has none
  };
  // The router step opens while the router is still looked for, and the test step while its
  // checks run (Run Again off): on the way on, the step's controls a Tab away.
  for (const Case& c :
       {Case{OnboardingStep::welcome, "Get Started", ""}, Case{OnboardingStep::helper, "Start Helper", "Start Helper"},
        Case{OnboardingStep::router, "Continue", "DNS filter only"}, Case{OnboardingStep::fixedIP, "Continue", ""},
        Case{OnboardingStep::devices, "iPhone & iPad", "iPhone & iPad"},
        Case{OnboardingStep::test, "Continue", "Run Again"}, Case{OnboardingStep::done, "Finish", ""}}) {
    goTo(*view, c.step);
    QCoreApplication::processEvents();
    const std::string where = "step " + std::to_string(static_cast<int>(c.step) + 1);
    QWidget* first = QApplication::focusWidget();
    EXPECT_EQ(nameOf(first), c.opensOn) << where;
    auto* scroll = view->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(scroll, nullptr);
    // Once round with Tab.
    std::vector<QWidget*> stops{first};
    for (int press = 0; press < 40; ++press) {
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      QApplication::sendEvent(QApplication::focusWidget(), &tab);
      if (QApplication::focusWidget() == first) break;
      stops.push_back(QApplication::focusWidget());
    }
    ASSERT_EQ(QApplication::focusWidget(), first) << where << ": Tab comes round to where it started";
    // Read in a round ending on the default button: the step's controls, all of them, then Back
    // or Skip Setup where shown, then the default button.
    const auto inStep = [&](QWidget* stop) { return scroll->isAncestorOf(stop); };
    const auto primary = std::find_if(stops.begin(), stops.end(), [](QWidget* stop) {
      auto* button = qobject_cast<QPushButton*>(stop);
      return button && button->isDefault();
    });
    ASSERT_NE(primary, stops.end()) << where;
    std::rotate(stops.begin(), primary + 1, stops.end());
    std::vector<std::string> names;
    for (QWidget* stop : stops) names.push_back(nameOf(stop));
    const std::string said = where + ": " + testing::PrintToString(names);
    EXPECT_EQ(inStep(stops.front()) ? names.front() : "", c.firstStop) << said;
    const auto footerAt = std::find_if_not(stops.begin(), stops.end(), inStep);
    ASSERT_NE(footerAt, stops.end()) << said;
    EXPECT_TRUE(std::none_of(footerAt, stops.end(), inStep)) << said;
    std::vector<std::string> footer(names.begin() + (footerAt - stops.begin()), names.end());
    std::vector<std::string> expected;
    if (const auto secondary = view->model().secondaryButton()) expected.push_back(secondary->toStdString());
    expected.push_back(view->model().primaryButton().toStdString());
    EXPECT_EQ(footer, expected) << said;
  }
}

TEST_F(OnboardingViewTest, PicturesOfEachStep) {
  ModelContext& context = app->services()->container->mainContext();
  testsupport::storeDevice(context, "Ben's phone", {"aa:bb:cc:00:00:03"}, Moment{100});
  auto status = runningStatus();
  status.lastLookupByMAC = std::map<std::string, Moment>{{"aa:bb:cc:00:00:03", Moment{100}}};
  status.firewallState = "off";
  rig.serviceManager->setFileState("hearthwall-helper.service", "disabled");

  auto view = make();
  save(*view, "1-welcome");
  goTo(*view, OnboardingStep::helper);
  save(*view, "2-helper-not-installed");
  rig.serviceManager->setFileState("hearthwall-helper.service", "masked");
  app->helperManager()->refresh();
  rig.settle();
  save(*view, "2-helper-needs-approval");
  rig.serviceManager->setFileState("hearthwall-helper.service", "enabled");
  rig.daemon->answerStatus(status);
  app->helperManager()->refresh();
  rig.settle();
  save(*view, "2-helper-running");
  goTo(*view, OnboardingStep::router);
  save(*view, "3-router");
  goTo(*view, OnboardingStep::fixedIP);
  save(*view, "4-fixed-address");
  goTo(*view, OnboardingStep::devices);
  save(*view, "5-devices");
  goTo(*view, OnboardingStep::test);
  save(*view, "6-test");
  goTo(*view, OnboardingStep::done);
  save(*view, "7-done");
}

TEST_F(OnboardingViewTest, PicturesOfTheRouterStepsOutcomes) {
  GatewayInfo gateway;
  gateway.ipv4 = "192.168.1.254";
  gateway.manufacturer = "Arris";
  gateway.model = "BGW210-700";
  struct Case {
    const char* name;
    std::optional<NetworkInfo> network;
    DetectedRouter router;
  };
  const Case cases[] = {
      {"router-att", homeNetwork(), DetectedRouter::att(gateway)},
      {"router-openwrt", homeNetwork(), DetectedRouter::openWrt("192.168.1.1")},
      {"router-unknown", homeNetwork(), DetectedRouter::unknown("192.168.1.1")},
      {"router-no-network", std::nullopt, DetectedRouter::unknown("192.168.1.1")},
      {"router-no-gateway", homeNetwork(false), DetectedRouter::unknown("192.168.1.1")},
  };
  for (const Case& test : cases) {
    network = test.network;
    router = test.router;
    auto view = make();
    goTo(*view, OnboardingStep::router);
    save(*view, QString::fromUtf8(test.name));
    if (std::string(test.name) == "router-att") {
      goTo(*view, OnboardingStep::fixedIP);
      save(*view, "4-fixed-address-att");
    }
  }
  // Detecting: the progress row alone.
  network = homeNetwork();
  auto view = make();
  while (view->model().step() != OnboardingStep::router) view->model().pressPrimary();
  ASSERT_TRUE(view->model().routerStep()->detecting());
  save(*view, "router-detecting");
}

TEST_F(OnboardingViewTest, ClosingTheSheetWhileItsStepsWorkIsSafe) {
  rig.daemon->answerStatus(runningStatus());
  for (const OnboardingStep step :
       {OnboardingStep::helper, OnboardingStep::router, OnboardingStep::devices, OnboardingStep::test}) {
    auto view = make();
    while (view->model().step() != step) view->model().pressPrimary();
    rig.worker.runNext();
    view.reset();  // the sheet goes with the poll, the detection or the checks under way
    rig.settle();
    rig.main.advance(std::chrono::seconds(30));
    rig.settle();
  }
  SUCCEED();
}

TEST_F(OnboardingViewTest, TheFrameGetsTheSetupAndTheActivityScreenFromTheRegistry) {
  const FrameSlots views = registeredViews();
  const ViewEnvironment environment{*app->services(), app->helperManager()};
  std::unique_ptr<QWidget> setup(views.makeOnboarding(environment, [this] { ++dismissals; }));
  auto* assistant = dynamic_cast<OnboardingView*>(setup.get());
  ASSERT_NE(assistant, nullptr);
  assistant->model().pressSecondary();  // "Skip Setup"
  EXPECT_EQ(dismissals, 1);
  EXPECT_TRUE(app->services()->filterSync->settings().onboardingCompleted().get());

  RootViewModel root(environment);
  QWidget window;
  kit::SheetHost sheets(&window);
  std::unique_ptr<QWidget> screen(views.makeScreen(SidebarItem::activity, ScreenContext{environment, root, sheets}));
  EXPECT_NE(dynamic_cast<ActivityScreen*>(screen.get()), nullptr);
}

// The devices already using the filter keep their rows as the list grows: a list made anew on each
// poll would shrink the sheet for a moment and throw a reader scrolled down to it back up.
TEST_F(OnboardingViewTest, TheDevicesStepKeepsItsRowsAsDevicesArrive) {
  ModelContext& context = app->services()->container->mainContext();
  testsupport::storeDevice(context, "Ben's phone", {"aa:bb:cc:00:00:03"}, Moment{100});
  auto status = runningStatus();
  status.lastLookupByMAC = std::map<std::string, Moment>{{"aa:bb:cc:00:00:03", Moment{100}},
                                                         {"aa:bb:cc:00:00:04", Moment{200}}};
  rig.daemon->answerStatus(status);
  app->helperManager()->refresh();
  rig.settle();
  auto view = make();
  goTo(*view, OnboardingStep::devices);
  const auto label = [&view](const QString& text) -> QLabel* {
    for (auto* found : view->findChildren<QLabel*>()) {
      if (found->text() == text) return found;
    }
    return nullptr;
  };
  QPointer<QLabel> ben = label(QStringLiteral("Ben's phone"));
  ASSERT_TRUE(ben);
  testsupport::storeDevice(context, "Anna's iPad", {"aa:bb:cc:00:00:04"}, Moment{200});
  rig.settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(ben) << "Ben's row is the same";
  EXPECT_EQ(label(QStringLiteral("Ben's phone")), ben.data());
  EXPECT_NE(label(QStringLiteral("Anna's iPad")), nullptr);
}

// On an OpenWrt router the step holds the settings' router form: Return in its fields connects
// the router there and then, and the step stays with what was typed (it used to press
// "Continue", skipping the step and dropping the password). The form keeps its own layout in a
// grouped form of its own.
TEST_F(OnboardingViewTest, ReturnInTheEmbeddedRouterFormConnectsAndStaysOnTheStep) {
  testsupport::FakeRouter openWrt;
  AppEnvironment environment = rig.environment();
  environment.makeRouterAdapter = [&openWrt](const OpenWrtCredentials& credentials) -> std::shared_ptr<RouterAdapter> {
    return std::make_shared<testsupport::FakeRouterAdapter>(openWrt, credentials);
  };
  app = std::make_unique<HearthwallApp>(environment);
  router = DetectedRouter::openWrt("192.168.1.1");
  QWidget window;
  window.resize(900, 700);
  kit::SheetHost sheets(&window);
  window.show();
  QApplication::setActiveWindow(&window);
  const ViewEnvironment views{*app->services(), app->helperManager()};
  QPointer<OnboardingView> view = make([views]() -> QWidget* { return new RouterSettingsSection(views); }).release();
  sheets.present(view, kit::SheetOptions{false});
  goTo(*view, OnboardingStep::router);
  RouterSettingsSection* section = nullptr;
  for (auto* widget : view->findChildren<QWidget*>()) {
    if (!section) section = dynamic_cast<RouterSettingsSection*>(widget);
  }
  ASSERT_NE(section, nullptr);
  ASSERT_TRUE(section->isVisible());
  section->model().setMethod(RouterAdapterType::openWrt);
  rig.settle();
  QList<QLineEdit*> fields;
  for (auto* field : section->findChildren<QLineEdit*>()) {
    // The password a router left behind needs is asked only while a removal waits for it.
    if (field->isVisibleTo(section)) fields << field;
  }
  ASSERT_EQ(fields.size(), 3) << "address, user, password";
  QLineEdit* host = fields[0];
  QLineEdit* user = fields[1];
  QLineEdit* password = fields[2];
  ASSERT_EQ(password->echoMode(), QLineEdit::Password);
  host->insert(QStringLiteral("192.168.1.1"));
  if (user->text().isEmpty()) user->insert(QStringLiteral("root"));
  password->insert(QString::fromStdString(openWrt.password));
  password->setFocus();
  save(*view, QStringLiteral("3-router-openwrt-form"));

  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(password, &enter);
  rig.settle();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->model().step(), OnboardingStep::router) << "Return is the form's, not Continue's";
  EXPECT_GE(openWrt.infoCalls, 1) << "the router was connected";
  EXPECT_EQ(section->model().status().kind, RouterSettingsViewModel::Status::Kind::connected)
      << "with the password as typed";
  save(*view, QStringLiteral("3-router-openwrt-connected"));
}

}  // namespace
}  // namespace hearthwall
