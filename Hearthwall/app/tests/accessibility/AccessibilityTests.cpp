// What a screen reader and a keyboard find on every screen of the main window, over a small
// household (Maya with three devices, a schedule and a website rule; Leo and Sam): every control
// named, every text field labelled, every row of a list or table named, no tooltip read out as
// markup; the device and person rows read as a sentence; the New Person sheet's avatars are one
// group of named choices.
#include "support/PeopleViewsFixture.h"  // first: the rig's fake has a member named like Qt's emit

#include <map>

#include <QAbstractButton>
#include <QAccessibleTableInterface>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include "Hearthwall/app/devices/DevicesScreen.h"
#include "Hearthwall/app/kit/Accessibility.h"
#include "Hearthwall/viewmodels/frame/Sidebar.h"
#include "support/AccessibilityAudit.h"

namespace hearthwall {
namespace {

using testsupport::accessibilityFindings;

class AccessibilityTest : public testsupport::PeopleViewsTest {
 protected:
  AccessibilityTest() { kit::installAccessibility(*qApp); }

  // The household, with a website rule for Maya, in the main window on the people screen.
  RootView* open(MainWindow& window) {
    auto maya = household();
    DeviceRepository(context()).addDomainRule(RuleKind::blockDomain, "games.example", *maya);
    context().save();
    window.resize(MainWindow::defaultSize);
    openPeople(window);
    return dynamic_cast<RootView*>(window.centralWidget());
  }

  void show(RootView& root, SidebarItem item) {
    root.model().setSelection(item);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
  }

  std::optional<UUID> deviceNamed(const std::string& name) {
    for (const auto& device : context().fetch<Device>()) {
      if (device->customName == name) return device->id();
    }
    return std::nullopt;
  }
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST_F(AccessibilityTest, EveryScreenNamesEveryControlAndRow) {
  MainWindow window;
  RootView* root = open(window);
  ASSERT_NE(root, nullptr);
  std::map<std::string, std::vector<std::string>> found;
  for (const auto item : allCases<SidebarItem>()) {
    show(*root, item);
    // The device screens with the inspector open on a device, as a parent works with them.
    if (item == SidebarItem::map || item == SidebarItem::devices) {
      root->model().setSelectedDeviceID(deviceNamed("School laptop"));
      settle();
    }
    const auto title = Sidebar::row(item).title.toStdString();
    for (const auto& finding : accessibilityFindings(window)) found[title].push_back(finding);
  }
  for (const auto& [screen, findings] : found) ADD_FAILURE() << screen << ":\n" << joined(findings);
}

TEST_F(AccessibilityTest, NewPersonSheetOffersItsAvatarsAsOneNamedGroup) {
  MainWindow window;
  RootView* root = open(window);
  QPushButton* add = nullptr;
  for (auto* button : root->screen()->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Add Person")) add = button;
  }
  ASSERT_NE(add, nullptr);
  add->click();
  settle();
  EXPECT_EQ(joined(accessibilityFindings(window)), "");
  // Twelve radio buttons with names a person reads (no symbol names, no bare emoji), one Tab stop.
  std::vector<QAbstractButton*> avatars;
  for (auto* button : window.findChildren<QAbstractButton*>()) {
    auto* iface = QAccessible::queryAccessibleInterface(button);
    if (iface && iface->role() == QAccessible::RadioButton && button->isVisible()) avatars.push_back(button);
  }
  ASSERT_EQ(avatars.size(), 12u) << window.findChildren<QRadioButton*>().size() << " radio buttons";
  int tabStops = 0;
  for (auto* avatar : avatars) {
    const QString name = QAccessible::queryAccessibleInterface(avatar)->text(QAccessible::Name);
    EXPECT_TRUE(name.size() > 2 && name.at(0).isLetter() && !name.contains(QLatin1Char('.'))) << name.toStdString();
    if (avatar->focusPolicy() & Qt::TabFocus) ++tabStops;
  }
  EXPECT_EQ(tabStops, 1);
}

TEST_F(AccessibilityTest, DeviceAndPersonRowsReadAsASentence) {
  MainWindow window;
  RootView* root = open(window);
  // A person: name, devices, filter level.
  auto* people = root->screen()->findChild<QListWidget*>();
  ASSERT_NE(people, nullptr);
  QStringList personNames;
  for (int row = 0; row < people->count(); ++row) {
    personNames << people->item(row)->data(Qt::AccessibleTextRole).toString();
  }
  EXPECT_TRUE(personNames.contains(QStringLiteral("Maya, 3 devices, Custom"))) << personNames.join(u'|').toStdString();
  EXPECT_TRUE(personNames.contains(QStringLiteral("Leo, 0 devices, Moderate"))) << personNames.join(u'|').toStdString();

  // A device: name, online or not, person, access; as the table's first cell tells it.
  show(*root, SidebarItem::devices);
  auto* screen = dynamic_cast<DevicesScreen*>(root->screen());
  ASSERT_NE(screen, nullptr);
  auto* table = QAccessible::queryAccessibleInterface(screen->table())->tableInterface();
  ASSERT_NE(table, nullptr);
  QStringList deviceNames;
  for (int row = 0; row < table->rowCount(); ++row) deviceNames << table->cellAt(row, 0)->text(QAccessible::Name);
  // (The scan on appearing found nobody: every device is offline now.)
  EXPECT_TRUE(deviceNames.contains(QStringLiteral("School laptop, Offline, Maya, Blocked")))
      << deviceNames.join(u'|').toStdString();
  // The access comes last and may hold commas of its own when it names a day ("Homework until
  // Dec 15, 2026, 4:00 PM" once the until falls on another day than today's).
  for (const QString& name : deviceNames) {
    const QStringList parts = name.split(QStringLiteral(", "));
    ASSERT_GE(parts.size(), 4) << name.toStdString();
    EXPECT_TRUE(parts[1] == QStringLiteral("Online") || parts[1] == QStringLiteral("Offline")) << name.toStdString();
  }
}

}  // namespace
}  // namespace hearthwall
