// The window's frame over the whole service set on fakes: every screen reachable through its slot
// (the placeholder titled after the sidebar row, or the registered view), the device screens'
// additions and nothing of them elsewhere, the inspector following the selected device, the
// sidebar's rows and badge, the lock item, the setup sheet nobody but the setup ends, the alert,
// and the store-error view.
#include <gtest/gtest.h>

// Before any Qt header: the fakes name a member emit(), which Qt defines away.
#include "Hearthwall/testing/AppRig.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include "Hearthwall/app/frame/FrameSlots.h"
#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/frame/RootView.h"
#include "Hearthwall/app/frame/SidebarView.h"
#include "Hearthwall/app/frame/StoreErrorView.h"
#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/viewmodels/frame/Sidebar.h"

namespace hearthwall {
namespace {

// Lets deferred deletes and queued signals run.
void drain() {
  // Deferred deletes are asked for by name because processEvents(), called outside a running event
  // loop, leaves them pending. They go first, so that events posted by the destructors still run
  // in the line below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Drives a real RootView in a real MainWindow over faked services. A test fills its FrameSlots,
// calls show() once, then acts through choose() or the model and looks at the widgets. A change
// that may end in a deferred delete needs drain() before a QPointer is checked for null.
class FrameTest : public testing::Test {
 protected:
  FrameTest() { kit::applyTheme(*qApp); }

  // Dereferences the services, so it needs an app whose store opened; with rig.storeFailure set
  // before make() there are none.
  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }

  // A root in a shown main window, on `views`.
  RootView& show(FrameSlots views = {}) {
    // The root is made without a parent and handed to the window as its content, so the reference
    // returned below holds only while the window keeps it.
    auto* root = new RootView(environment(), std::move(views), window.sheets());
    window.setContent(root);
    // Shown before a test looks at it, because isVisible() is false for a child of a hidden window
    // whatever the child's own state.
    window.show();
    rig.settle();
    drain();
    return *root;
  }

  // Picks the row in the list, as a user would, instead of setting the model, so the path from
  // sidebar to model to screen is tested too. Rows are matched by their whole title: "Network" is
  // a section header and must not be taken for "Network Map".
  void choose(RootView& root, SidebarItem item) {
    QListWidget* list = root.sidebar()->list();
    for (int index = 0; index < list->count(); ++index) {
      if (list->item(index)->text() == Sidebar::row(item).title) {
        list->setCurrentItem(list->item(index));
        return;
      }
    }
    // FAIL() returns from choose() alone; the calling test is marked failed but runs on with the
    // old screen.
    FAIL() << "no row titled " << Sidebar::row(item).title.toStdString();
  }

  // The order of these members matters. app's initialiser uses rig, so rig comes first;
  // destruction runs backwards, so the window and the root in it go while the services they refer
  // to are still alive.
  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app = [this] {
    // The setup is done unless a test says otherwise: its sheet would cover the screens.
    rig.defaults->set("app.onboardingCompleted", true);
    return rig.make();
  }();
  MainWindow window;
};

// No screen is registered, only the two additions, which count how often they are made. The counts
// show that an addition is built anew with each device screen and not for the other four.
TEST_F(FrameTest, EveryScreenIsItsPlaceholderUntilAViewIsRegisteredAndOnlyDeviceScreensGetTheAdditions) {
  int banners = 0;
  int scanItems = 0;
  FrameSlots views;
  views.discoveryBanner = [&](const ViewEnvironment&) {
    ++banners;
    return new QLabel(QStringLiteral("banner"));
  };
  views.scanToolbarItem = [&](const ViewEnvironment&) {
    ++scanItems;
    return new QToolButton;
  };
  RootView& root = show(std::move(views));

  // title is what the bar above a device screen must say; it is compared only where deviceScreen
  // is true and stays empty elsewhere.
  struct Case {
    SidebarItem item;
    const char* placeholderTitle;
    bool deviceScreen;
    const char* title;
  };
  // The order counts for the totals after the loop. The map is already open, so choosing it makes
  // nothing new: one banner from show(), none for the map, one for the devices, which gives 2.
  const Case cases[] = {
      {SidebarItem::map, "Network Map", true, "Network Map"},
      {SidebarItem::devices, "Devices", true, "Devices"},
      {SidebarItem::people, "People", false, ""},
      {SidebarItem::blocklists, "Categories", false, ""},
      {SidebarItem::activity, "Activity", false, ""},
      {SidebarItem::settings, "Settings", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.placeholderTitle);
    choose(root, c.item);
    EXPECT_EQ(root.model().selection(), c.item);
    auto* panel = dynamic_cast<kit::EmptyStatePanel*>(root.screen());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->title(), QString::fromUtf8(c.placeholderTitle));
    EXPECT_EQ(panel->symbol(), Sidebar::row(c.item).symbol);
    // The additions are made on demand, so off the device screens they are null. The inspector
    // toggle and the title exist throughout and are merely hidden, hence isVisible() for those.
    EXPECT_EQ(root.discoveryBanner() != nullptr, c.deviceScreen);
    EXPECT_EQ(root.scanToolbarItem() != nullptr, c.deviceScreen);
    EXPECT_EQ(root.inspectorToggle()->isVisible(), c.deviceScreen);
    EXPECT_EQ(root.title()->isVisible(), c.deviceScreen);
    if (c.deviceScreen) {
      EXPECT_EQ(root.title()->text(), QString::fromUtf8(c.title));
    }
  }
  // The map at the start, then the devices: each device screen brings its own additions.
  EXPECT_EQ(banners, 2);
  EXPECT_EQ(scanItems, 2);

  // None chosen shows the map, and no row is selected.
  root.model().setSelection(std::nullopt);
  EXPECT_TRUE(root.sidebar()->list()->selectedItems().isEmpty());
  ASSERT_NE(dynamic_cast<kit::EmptyStatePanel*>(root.screen()), nullptr);
  EXPECT_EQ(dynamic_cast<kit::EmptyStatePanel*>(root.screen())->title(), QStringLiteral("Network Map"));
  EXPECT_TRUE(root.inspectorToggle()->isVisible());
  // The last case left the settings open, so falling back to the map builds a device screen once
  // more: 2 + 1 = 3.
  EXPECT_EQ(banners, 3);
}

TEST_F(FrameTest, ARegisteredScreenIsMadeWithTheRootAndTheWindowsSheetsAndGoesWithItsScreen) {
  int made = 0;
  FrameSlots views;
  views.screens[SidebarItem::people] = [&](const ScreenContext& context) {
    ++made;
    // Compares addresses: the screen must get this very window's sheet host, or its sheets would
    // be presented somewhere else.
    EXPECT_EQ(&context.sheets, &window.sheets());
    EXPECT_EQ(context.environment.services.devices, app->services()->devices);
    auto* screen = new QLabel(QStringLiteral("people"));
    screen->setObjectName(QStringLiteral("people"));
    return screen;
  };
  RootView& root = show(std::move(views));
  EXPECT_EQ(made, 0) << "the map comes first";

  choose(root, SidebarItem::people);
  EXPECT_EQ(made, 1);
  // A QPointer turns null when its widget is deleted, so the check after leaving the screen
  // doesn't touch a dangling pointer.
  QPointer<QWidget> people = root.screen();
  ASSERT_TRUE(people);
  EXPECT_EQ(people->objectName(), QStringLiteral("people"));
  EXPECT_TRUE(people->isVisible());

  choose(root, SidebarItem::activity);
  drain();
  EXPECT_FALSE(people) << "a screen left is gone";
  choose(root, SidebarItem::people);
  EXPECT_EQ(made, 2) << "coming back makes it afresh";
}

// asked keeps the id of each inspector made: first none, then the device, and at the end none
// again. Its size tells a rebuilt inspector from one that was merely hidden and shown.
TEST_F(FrameTest, TheInspectorFollowsTheSelectedDeviceAndShowsOnlyBesideTheDeviceScreens) {
  std::vector<std::optional<UUID>> asked;
  FrameSlots views;
  views.deviceInspector = [&](const ScreenContext& context, std::optional<UUID> deviceID) {
    asked.push_back(deviceID);
    EXPECT_EQ(&context.sheets, &window.sheets());
    return new QLabel(QStringLiteral("inspector"));
  };
  RootView& root = show(std::move(views));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked.back()) << "no device is selected at first";
  EXPECT_FALSE(root.inspectorPanel()->isVisible());

  const UUID device = UUID::random();
  root.model().setSelectedDeviceID(device);
  // There is no settle() after the setter, so the new inspector has to be made and opened within
  // the call itself.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked.back(), device);
  EXPECT_TRUE(root.inspectorPanel()->isVisible()) << "choosing a device opens it";
  EXPECT_GE(root.inspectorPanel()->width(), RootView::inspectorMinimumWidth);
  EXPECT_LE(root.inspectorPanel()->width(), RootView::inspectorMaximumWidth);

  // Leaving the device screens hides the panel without closing it; the open state has to survive
  // the visit to People for the check on the devices screen to hold.
  choose(root, SidebarItem::people);
  EXPECT_FALSE(root.inspectorPanel()->isVisible());
  choose(root, SidebarItem::devices);
  EXPECT_TRUE(root.inspectorPanel()->isVisible()) << "still open, beside the list now";
  EXPECT_EQ(asked.size(), 2u) << "the same device keeps its inspector";

  // Two clicks close and reopen the panel, which leaves it open for the last step: clearing the
  // selection must not close it.
  root.inspectorToggle()->click();
  EXPECT_FALSE(root.inspectorPanel()->isVisible());
  root.inspectorToggle()->click();
  EXPECT_TRUE(root.inspectorPanel()->isVisible());

  root.model().setSelectedDeviceID(std::nullopt);
  EXPECT_TRUE(root.inspectorPanel()->isVisible()) << "clearing the selection leaves it open, empty";
  EXPECT_FALSE(asked.back());
}

TEST_F(FrameTest, WithoutAnInspectorViewThePlaceholderStandsInTheInspector) {
  RootView& root = show();
  root.model().setSelectedDeviceID(UUID::random());
  auto* panel = dynamic_cast<kit::EmptyStatePanel*>(root.inspector());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->title(), QStringLiteral("Device Details"));
}

TEST_F(FrameTest, TheSidebarListsTheScreensInOrderAndItsBadgeChoosesSettings) {
  std::function<void()> showDetails;
  FrameSlots views;
  // The badge's callback is kept so that the test can call it in place of a press on the badge.
  views.statusBadge = [&](const ViewEnvironment&, std::function<void()> details) {
    showDetails = std::move(details);
    return new QLabel(QStringLiteral("badge"));
  };
  RootView& root = show(std::move(views));
  QStringList rows;
  QListWidget* list = root.sidebar()->list();
  for (int index = 0; index < list->count(); ++index) rows << list->item(index)->text();
  // Section headers are rows of the same list: three headers and six screens make nine. A row's
  // index is therefore not a screen's index; row 0 is a header and the map is row 1.
  EXPECT_EQ(rows, (QStringList{"Network", "Network Map", "Devices", "People", "Filtering", "Categories", "Activity",
                               "System", "Settings"}));
  EXPECT_FALSE(list->item(0)->flags() & Qt::ItemIsSelectable) << "a section header cannot be chosen";
  ASSERT_EQ(list->selectedItems().size(), 1);
  EXPECT_EQ(list->selectedItems().front()->text(), QStringLiteral("Network Map"));

  ASSERT_TRUE(showDetails);
  // Here the change runs the other way from choose(): the callback sets the model's selection and
  // the list's highlighted row must follow.
  showDetails();
  EXPECT_EQ(root.model().selection(), SidebarItem::settings);
  EXPECT_EQ(list->selectedItems().front()->text(), QStringLiteral("Settings"));
}

TEST_F(FrameTest, TheLockItemShowsOnlyWhileTheLockIsOnAndSaysWhatPressingDoes) {
  RootView& root = show();
  QToolButton* lock = root.lockButton();
  ASSERT_TRUE(lock->isVisible());
  // The text names the action and not the state: "Unlock" means that the app is locked now.
  EXPECT_EQ(lock->text(), QStringLiteral("Unlock"));
  lock->click();
  // The answer to the prompt arrives asynchronously, so the text is read only after settling. One
  // click must cost exactly one prompt.
  rig.settle();
  EXPECT_EQ(lock->text(), QStringLiteral("Lock"));
  EXPECT_EQ(rig.authenticator->prompts(), 1u);

  app->services()->lock->setEnabled(false);
  rig.settle();
  EXPECT_FALSE(lock->isVisible());
  app->services()->lock->setEnabled(true);
  rig.settle();
  EXPECT_TRUE(lock->isVisible()) << "without reopening the window";
}

TEST_F(FrameTest, TheSetupSheetIgnoresEscapeAndEndsWhenTheSetupIsDone) {
  // Undoes the fixture's default before show(), so the root finds the setup unfinished while it is
  // being built.
  app->services()->filterSync->settings().setOnboardingCompleted(false);
  RootView& root = show();
  QPointer<QWidget> sheet = root.onboardingSheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(window.sheets().isPresented(sheet));

  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Sent straight to the top sheet, so the result doesn't depend on which widget has the keyboard
  // focus.
  QApplication::sendEvent(window.sheets().topSheet(), &escape);
  drain();
  ASSERT_TRUE(sheet);
  // Checked besides the pointer, since a sheet that was dismissed but not yet deleted would still
  // be non-null.
  EXPECT_TRUE(window.sheets().isPresented(sheet));

  // The placeholder setup's Skip marks the setup done, which ends the sheet.
  auto buttons = sheet->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  buttons.front()->click();
  drain();
  EXPECT_FALSE(sheet);
  EXPECT_TRUE(app->services()->filterSync->settings().onboardingCompleted().get());
  EXPECT_FALSE(root.model().showOnboarding());

  // "Run Setup Again" elsewhere opens it at once.
  app->services()->filterSync->settings().setOnboardingCompleted(false);
  // Not drained first: the sheet must be up by the time the setter returns.
  ASSERT_TRUE(root.onboardingSheet());
  EXPECT_TRUE(window.sheets().isPresented(root.onboardingSheet()));
}

TEST_F(FrameTest, AFailedChangeIsAlertedANewerOneReplacesTheMessageAndOKClearsIt) {
  RootView& root = show();
  app->services()->devices->clearError();
  EXPECT_FALSE(root.alert());
  app->services()->devices->setLastError("The disk is full.");
  rig.settle();
  QPointer<kit::AlertSheet> alert = root.alert();
  // On failure the service's own error is printed, which tells an error that was never set from
  // one the view did not show.
  ASSERT_TRUE(alert) << app->services()->devices->lastError().get().value_or("no error");
  EXPECT_EQ(alert->title(), QStringLiteral("Couldn't save the change"));
  EXPECT_EQ(alert->message(), QStringLiteral("The disk is full."));

  app->services()->devices->setLastError("Still full.");
  rig.settle();
  // The same object must still be there with its text changed; a second sheet stacked over the
  // first would fail here.
  EXPECT_EQ(root.alert(), alert.data()) << "one alert";
  EXPECT_EQ(alert->message(), QStringLiteral("Still full."));

  auto buttons = alert->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons.front()->text(), QStringLiteral("OK"));
  buttons.front()->click();
  drain();
  EXPECT_FALSE(alert);
  // OK has to clear the error in the service as well as close the sheet, since the service is
  // where the alert's message comes from.
  EXPECT_FALSE(app->services()->devices->lastError().get());
}

// Where the app's polkit action is missing no prompt can say yes: the first refused change (a
// toggle that snaps back, a sheet's Create that does nothing) says why in the window's notice
// strip, in the lock's own words, and only the first time (never again in the alert over it); a
// refusal for another reason does not.
// (Blocking an unknown device asks the lock and changes nothing.)
TEST_F(FrameTest, ALockThatCanNeverSayYesSaysSoTheFirstTime) {
  RootView& root = show();
  rig.authenticator->answerNext(FakeAuthenticator::Kind::cancelled);
  app->services()->devices->block(UUID::random());
  rig.settle();
  drain();
  EXPECT_TRUE(window.noticeTitle().isEmpty()) << "a cancelled prompt is nothing to explain";

  // This answer has to serve two changes: the one below and the one after the notice is dismissed,
  // before which no new answer is set.
  rig.authenticator->answer(FakeAuthenticator::Kind::notInstalled, "com.velm.Hearthwall.unlock");
  app->services()->devices->block(UUID::random());
  rig.settle();
  drain();
  EXPECT_EQ(window.noticeTitle(), QString::fromUtf8(RootViewModel::lockNoticeTitle));
  // The expected text comes from the lock's own function, so the action id passed here must match
  // the one given to the authenticator above.
  EXPECT_EQ(window.noticeMessage(),
            QString::fromStdString(AppLock::actionNotInstalledMessage("com.velm.Hearthwall.unlock", AppInstall{})));
  // The model's message and the sheet count are both checked: the first is what an alert would
  // say, the second what is really over the window.
  EXPECT_FALSE(root.model().alertMessage()) << "said in one place: no alert over the strip";
  EXPECT_EQ(window.sheets().count(), 0);
  // Emptied first, so a title found after the next refusal could only be a second notice.
  window.dismissNotice();
  app->services()->devices->block(UUID::random());
  rig.settle();
  drain();
  EXPECT_TRUE(window.noticeTitle().isEmpty()) << "said once";
}

TEST_F(FrameTest, TheStoreErrorViewShowsTheStoresOwnWordsSelectablyAndQuits) {
  // Set after the fixture has made its own app, so it affects only the second one made below.
  rig.storeFailure = "The store file is damaged.";
  auto broken = rig.make();
  ASSERT_FALSE(broken->services());
  int quits = 0;
  StoreErrorView view(StoreErrorViewModel(broken->storeError(), [&] { ++quits; }));
  EXPECT_EQ(view.panel()->title(), QStringLiteral("Couldn't open Hearthwall's database"));
  EXPECT_EQ(view.panel()->symbol(), QStringLiteral("externaldrive.badge.exclamationmark"));
  // Looks for the store's words within the description, which leaves the view free to put text of
  // its own around them.
  EXPECT_NE(view.panel()->description().indexOf(QStringLiteral("The store file is damaged.")), -1)
      << view.panel()->description().toStdString();
  EXPECT_TRUE(view.panel()->descriptionLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
  auto buttons = view.findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons.front()->text(), QStringLiteral("Quit"));
  buttons.front()->click();
  // The view is given quitting as a callback, so the press can be counted here without ending the
  // test program.
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace hearthwall
