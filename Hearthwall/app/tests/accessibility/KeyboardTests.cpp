// A parent with the keyboard alone, in the main window over the small household: Tab to the
// device list, Down to a device (chosen, the inspector beside it), Tab to the inspector's "Block" and
// Space; then through the sidebar to People, Tab to the website field, type a domain and Return;
// then Tab to "Pause All", Space, and Return on its first choice. Every step is pictured with the
// focus where it is (build/screenshots/accessibility/keys-<n>-<step>.png), and the Tab stops on
// the way are counted.
#include "support/PeopleViewsFixture.h"  // first: the rig's fake has a member named like Qt's emit

#include <iostream>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "Hearthwall/app/devices/DeviceInspector.h"
#include "Hearthwall/app/devices/DevicesScreen.h"
#include "Hearthwall/app/devices/NewPersonSheet.h"
#include "Hearthwall/app/frame/SidebarView.h"
#include "Hearthwall/app/kit/Accessibility.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/onboarding/OnboardingView.h"
#include "Hearthwall/app/people/ScheduleViews.h"
#include "Hearthwall/viewmodels/onboarding/OnboardingViewModel.h"
#include "Hearthwall/viewmodels/people/ProfileSchedulesViewModel.h"
#include "HearthwallData/Rule.h"
#include "testing/QtTests.h"

namespace hearthwall {
namespace {

class KeyboardTest : public testsupport::PeopleViewsTest {
 protected:
  KeyboardTest() { kit::installAccessibility(*qApp); }

  RootView* open() {
    maya_ = household();
    context().save();
    window_.resize(MainWindow::defaultSize);
    openPeople(window_);
    window_.activateWindow();
    QApplication::setActiveWindow(&window_);
    runEventsUntil([&] { return window_.isActiveWindow(); });
    return dynamic_cast<RootView*>(window_.centralWidget());
  }

  // A key typed on the focused widget, as the keyboard sends it.
  void type(int key, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window_;
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    if (QWidget* now = QApplication::focusWidget()) QApplication::sendEvent(now, &release);
    settle();
  }
  void typeText(const QString& text) {
    for (const QChar character : text) type(0, QString(character));
  }
  // Tab until `reached` holds for the focused widget; the number of Tabs, or -1 past `limit`.
  int tabUntil(const std::function<bool(QWidget*)>& reached, int limit = 60) {
    QStringList path;
    for (int tabs = 0; tabs <= limit; ++tabs) {
      QWidget* focused = QApplication::focusWidget();
      if (focused && reached(focused)) return tabs;
      path << (focused ? QString::fromLatin1(focused->metaObject()->className()) + QLatin1Char('#') +
                             focused->objectName() + QLatin1Char('"') + focused->accessibleName() + QLatin1Char('"') +
                             (qobject_cast<QAbstractButton*>(focused) ? qobject_cast<QAbstractButton*>(focused)->text()
                                                                      : QString())
                       : QStringLiteral("none"));
      type(Qt::Key_Tab);
    }
    ADD_FAILURE() << "Tab went through: " << path.join(QStringLiteral(" > ")).toStdString();
    return -1;
  }
  void picture(int step, const char* name) {
    EXPECT_TRUE(kit::saveScreenshot(
        window_,
        QStringLiteral(HEARTHWALL_SCREENSHOTS "/accessibility/keys-%1-%2.png").arg(step).arg(QString::fromLatin1(name)),
        window_.size()));
  }
  std::shared_ptr<Device> deviceNamed(const std::string& name) {
    for (const auto& device : context().fetch<Device>()) {
      if (device->customName == name) return device;
    }
    return nullptr;
  }

  MainWindow window_;
  std::shared_ptr<Profile> maya_;
};

bool isButton(QWidget* widget, const QString& text) {
  auto* button = qobject_cast<QAbstractButton*>(widget);
  return button && button->text() == text;
}

TEST_F(KeyboardTest, BlocksADeviceAddsAWebsiteRuleAndPausesAPersonWithKeysAlone) {
  RootView* root = open();
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(window_.isActiveWindow());
  root->model().setSelection(SidebarItem::devices);
  settle();
  auto* screen = dynamic_cast<DevicesScreen*>(root->screen());
  ASSERT_NE(screen, nullptr);

  // Into the device list, then Down through it: each Down chooses the row it lands on.
  ASSERT_GE(tabUntil([&](QWidget* focused) { return focused == screen->table(); }), 0);
  type(Qt::Key_Down);
  ASSERT_TRUE(root->model().selectedDeviceID().has_value()) << "Down chooses a row";
  const auto first = root->model().selectedDeviceID();
  type(Qt::Key_Down);
  EXPECT_NE(root->model().selectedDeviceID(), first) << "the next Down chooses the next row";
  EXPECT_EQ(screen->table()->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(screen->table()->currentRow(), screen->table()->selectionModel()->selectedRows().value(0).row());
  picture(1, "device-chosen");
  const auto switchDevice = deviceNamed("Switch");
  ASSERT_TRUE(switchDevice);
  for (int rows = 0; rows < 4 && root->model().selectedDeviceID() != switchDevice->id(); ++rows) type(Qt::Key_Up);
  ASSERT_EQ(root->model().selectedDeviceID(), switchDevice->id());

  // To the inspector's "Block" (the first one on the way: the access section's, above the
  // website rules' own), and Space.
  const int toBlock = tabUntil([](QWidget* focused) { return isButton(focused, QStringLiteral("Block")); });
  ASSERT_GE(toBlock, 0) << "Block is reached with Tab";
  EXPECT_LE(toBlock, 12);
  picture(2, "block-focused");
  type(Qt::Key_Space);
  ASSERT_TRUE(runEventsUntil([&] {
    settle();
    return deviceNamed("Switch")->isBlocked;
  }));
  picture(3, "blocked");

  // Block gave way to Unblock, which holds the focus where Block stood: Shift+Tab and Tab go on
  // from there, not from the end of the window, and Return presses it as on any desktop.
  QWidget* unblock = QApplication::focusWidget();
  ASSERT_TRUE(isButton(unblock, QStringLiteral("Unblock")));
  QWidget* inspector = unblock->parentWidget();
  while (inspector && !dynamic_cast<DeviceInspector*>(inspector)) inspector = inspector->parentWidget();
  ASSERT_NE(inspector, nullptr);
  const auto top = [&](QWidget* widget) { return widget->mapTo(&window_, QPoint(0, 0)).y(); };
  type(Qt::Key_Backtab, {}, Qt::ShiftModifier);
  QWidget* before = QApplication::focusWidget();
  ASSERT_NE(before, nullptr);
  EXPECT_TRUE(inspector->isAncestorOf(before) && top(before) < top(unblock))
      << "Shift+Tab from Unblock reached " << before->metaObject()->className();
  type(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), unblock);
  type(Qt::Key_Tab);
  QWidget* after = QApplication::focusWidget();
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(inspector->isAncestorOf(after) && top(after) > top(unblock))
      << "Tab from Unblock reached " << after->metaObject()->className() << " "
      << after->accessibleName().toStdString();
  type(Qt::Key_Backtab, {}, Qt::ShiftModifier);
  ASSERT_EQ(QApplication::focusWidget(), unblock);
  type(Qt::Key_Return);
  ASSERT_TRUE(runEventsUntil([&] {
    settle();
    return !deviceNamed("Switch")->isBlocked;
  }));
  EXPECT_TRUE(isButton(QApplication::focusWidget(), QStringLiteral("Block")))
      << "Unblock hands the focus back to Block";
  type(Qt::Key_Space);
  ASSERT_TRUE(runEventsUntil([&] {
    settle();
    return deviceNamed("Switch")->isBlocked;
  }));

  // Through the sidebar to People: Tab reaches the sidebar, Up and Down choose its rows.
  SidebarView* sidebar = root->sidebar();
  ASSERT_GE(tabUntil([&](QWidget* focused) { return focused == sidebar->list(); }), 0);
  for (int rows = 0; rows < 8 && root->model().detailItem() != SidebarItem::people; ++rows) type(Qt::Key_Down);
  ASSERT_EQ(root->model().detailItem(), SidebarItem::people);
  settle();
  picture(4, "people-chosen");

  // Down the people list to Maya.
  ASSERT_GE(tabUntil([](QWidget* focused) { return focused->accessibleName() == QStringLiteral("People"); }), 0);
  type(Qt::Key_Down);
  picture(5, "person-chosen");

  // To the website field, a domain and Return.
  // To the website field, a domain and Return.
  const int toWebsite = tabUntil([](QWidget* focused) {
    auto* field = qobject_cast<QLineEdit*>(focused);
    return field && field->accessibleName() == QStringLiteral("Website");
  });
  ASSERT_GE(toWebsite, 0) << "the website field is reached with Tab";
  typeText(QStringLiteral("games.example"));
  picture(6, "website-typed");
  type(Qt::Key_Return);
  ASSERT_TRUE(runEventsUntil([&] {
    settle();
    for (const auto& rule : context().fetch<Rule>()) {
      if (rule->value == "games.example" && rule->profile() == maya_.get()) return true;
    }
    return false;
  }));
  picture(7, "website-added");

  // "Pause All" opens its menu on Space; Return takes the choice.
  const auto pausedBefore = deviceNamed("Maya's iPad")->pausedUntil;
  ASSERT_GE(tabUntil([](QWidget* focused) { return isButton(focused, QStringLiteral("Pause All")); }), 0);
  picture(8, "pause-focused");
  QTimer::singleShot(50, [] {
    if (QWidget* menu = QApplication::activePopupWidget()) {
      QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
      QApplication::sendEvent(menu, &down);
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(menu, &enter);
    }
  });
  type(Qt::Key_Space);
  ASSERT_TRUE(runEventsUntil([&] {
    settle();
    return deviceNamed("Maya's iPad")->pausedUntil != pausedBefore;
  }));
  picture(9, "paused");
  std::cout << "Tabs: to Block " << toBlock << ", to the website field " << toWebsite << "\n";
}

TEST_F(KeyboardTest, CtrlFFindsTheScreensSearchField) {
  RootView* root = open();
  root->model().setSelection(SidebarItem::devices);
  settle();
  EXPECT_TRUE(window_.focusFindField());
  settle();
  auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->accessibleName(), QStringLiteral("Search devices"));
  // The window's actions carry the desktop's keys.
  QStringList keys;
  for (const QAction* action : window_.actions()) {
    for (const QKeySequence& key : action->shortcuts()) keys << key.toString();
  }
  EXPECT_TRUE(keys.contains(QStringLiteral("Ctrl+F"))) << keys.join(u' ').toStdString();
  EXPECT_TRUE(keys.contains(QStringLiteral("Ctrl+W"))) << keys.join(u' ').toStdString();
  // A screen without a list to search says so.
  root->model().setSelection(SidebarItem::settings);
  settle();
  EXPECT_FALSE(window_.focusFindField());
}

TEST_F(KeyboardTest, TabCrossesTheToolbarAsItReads) {
  RootView* root = open();
  root->model().setSelection(SidebarItem::devices);
  settle();
  QStringList order;
  ASSERT_GE(tabUntil([&](QWidget* focused) {
              if (auto* button = qobject_cast<QAbstractButton*>(focused);
                  button && focused->parentWidget() && root->isAncestorOf(focused)) {
                if (!order.isEmpty() || button->text() == QStringLiteral("Scan Now")) {
                  order << (button->objectName() == QStringLiteral("lock") ? QStringLiteral("lock") : button->text());
                }
              }
              return order.size() == 3;
            }),
            0);
  EXPECT_EQ(order, (QStringList{QStringLiteral("Scan Now"), QStringLiteral("Device Details"), QStringLiteral("lock")}));
}

// The sheet on top: Tab from its first control through every control and round to the first
// again, then Shift+Tab the same way back; the stops on the way by their words. Empty when Tab
// stuck on one control or never came round.
QStringList walkSheet(kit::SheetHost& sheets, const std::function<void(int, Qt::KeyboardModifiers)>& type) {
  QWidget* sheet = sheets.topSheet();
  QWidget* first = QApplication::focusWidget();
  if (!sheet || !first || !sheet->isAncestorOf(first)) return {QStringLiteral("no focus in the sheet")};
  const auto words = [](QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().isEmpty())
      return button->text();
    return widget->accessibleName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                              : widget->accessibleName();
  };
  QStringList stops;
  for (const auto& [key, modifiers] : {std::pair{int(Qt::Key_Tab), Qt::KeyboardModifiers(Qt::NoModifier)},
                                       std::pair{int(Qt::Key_Backtab), Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
    QWidget* last = first;
    int stuck = 0;
    bool round = false;
    for (int press = 0; press < 80 && !round; ++press) {
      type(key, modifiers);
      QWidget* now = QApplication::focusWidget();
      if (!now || !sheet->isAncestorOf(now)) return stops << QStringLiteral("left the sheet");
      // A time field takes a Tab per part (hours, minutes) before it lets go.
      stuck = now == last ? stuck + 1 : 0;
      if (stuck > 2) return stops << QStringLiteral("stuck on ") + words(now);
      if (now != last && key == Qt::Key_Tab) stops << words(now);
      last = now;
      round = now == first;
    }
    if (!round) return stops << QStringLiteral("never came round");
  }
  return stops;
}

// Keyboard alone, every sheet of the people screen and the setup: Tab reaches every control and
// Save (or the way on), and comes round; Shift+Tab comes round the other way.
TEST_F(KeyboardTest, TabWalksEverySheetToItsButtonsAndBack) {
  RootView* root = open();
  ASSERT_NE(root, nullptr);
  const auto typeKey = [this](int key, Qt::KeyboardModifiers modifiers) { type(key, {}, modifiers); };
  kit::SheetHost& sheets = window_.sheets();

  ProfileSchedulesViewModel schedules(environment(), maya_, QLocale());
  sheets.present(new ScheduleEditorSheet(schedules.makeEditor(ScheduleTemplate::bedtime, nullptr), sheets));
  settle();
  QStringList stops = walkSheet(sheets, typeKey);
  // From and To (named by their labels to a screen reader) each take their own stop.
  EXPECT_TRUE(stops.count(QStringLiteral("QTimeEdit")) == 2 && stops.contains(QStringLiteral("Cancel")) &&
              stops.contains(QStringLiteral("Save")))
      << "schedule editor: " << stops.join(QStringLiteral(" > ")).toStdString();
  type(Qt::Key_Escape);
  EXPECT_EQ(sheets.count(), 0);

  NewPersonSheet::present(sheets, environment(), [](std::shared_ptr<Profile>) {});
  settle();
  stops = walkSheet(sheets, typeKey);
  // "Create" waits for a name: no stop until then.
  EXPECT_TRUE(stops.contains(QStringLiteral("Cancel")) && stops.contains(QStringLiteral("Name")))
      << "new person: " << stops.join(QStringLiteral(" > ")).toStdString();
  type(Qt::Key_Escape);

  // The setup, each step; its Finish leaves the keyboard in the screen the window shows.
  app->services()->filterSync->settings().setOnboardingCompleted(false);
  settle();
  for (int step = 0; step < 7 && sheets.count() > 0; ++step) {
    auto* setup = dynamic_cast<OnboardingView*>(sheets.topSheet());
    ASSERT_NE(setup, nullptr);
    const QString primary = setup->model().primaryButton();
    stops = walkSheet(sheets, typeKey);
    // A step whose only control is the way on comes round at once.
    auto* focusedButton = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    EXPECT_TRUE(stops.contains(primary) || (stops.isEmpty() && focusedButton && focusedButton->text() == primary))
        << "setup step " << step + 1 << ": " << stops.join(QStringLiteral(" > ")).toStdString();
    setup->model().pressPrimary();
    settle();
  }
  ASSERT_EQ(sheets.count(), 0) << "Finish ends the setup";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr) << "the keyboard is left with nothing after Finish";
  EXPECT_TRUE(root->screen()->isAncestorOf(focused)) << focused->metaObject()->className();
}

// Removing a website rule with its ⊖ from the keyboard leaves the focus on the next rule's ⊖, and
// after the last one on the "Website" field: the next Tab goes on from there, not from the top.
TEST_F(KeyboardTest, RemovingARuleKeepsTheFocusInItsSection) {
  RootView* root = open();
  ASSERT_NE(root, nullptr);
  DeviceRepository repository(context());
  for (const char* site : {"alpha.example", "beta.example"})
    repository.addDomainRule(RuleKind::blockDomain, site, *maya_);
  context().save();
  settle();
  auto* people = dynamic_cast<PeopleScreen*>(root->screen());
  ASSERT_NE(people, nullptr);
  for (int row = 0; row < people->list()->count(); ++row) {
    if (people->list()->item(row)->data(Qt::AccessibleTextRole).toString().startsWith(QStringLiteral("Maya")))
      people->list()->setCurrentRow(row);
  }
  settle();
  const auto removeButton = [](const QString& site) -> QAbstractButton* {
    for (auto* button : QApplication::focusWidget()->window()->findChildren<QAbstractButton*>()) {
      if (button->accessibleName() == QStringLiteral("Remove ") + site && button->isVisible()) return button;
    }
    return nullptr;
  };
  ASSERT_GE(
      tabUntil([](QWidget* focused) { return focused->accessibleName() == QStringLiteral("Remove alpha.example"); }),
      0);
  type(Qt::Key_Space);
  ASSERT_TRUE(runEventsUntil([&] {
    settle();
    return removeButton(QStringLiteral("alpha.example")) == nullptr;
  }));
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("Remove beta.example"));
  type(Qt::Key_Space);
  ASSERT_TRUE(runEventsUntil([&] {
    settle();
    return removeButton(QStringLiteral("beta.example")) == nullptr;
  }));
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("Website"));

  // A rule added from the field takes its place before the field, not at the end of the window.
  typeText(QStringLiteral("gamma.example"));
  type(Qt::Key_Return);
  ASSERT_TRUE(runEventsUntil([&] {
    settle();
    return removeButton(QStringLiteral("gamma.example")) != nullptr;
  }));
  type(Qt::Key_Backtab, {}, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("Remove gamma.example"));
}

}  // namespace
}  // namespace hearthwall
