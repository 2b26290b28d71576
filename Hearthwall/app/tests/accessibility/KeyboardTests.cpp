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
#include "Hearthwall/app/frame/SidebarView.h"
#include "Hearthwall/app/kit/Accessibility.h"
#include "Hearthwall/app/kit/Screenshot.h"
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

}  // namespace
}  // namespace hearthwall
