// The tray window as a widget over the whole service set on fakes: an open Pause menu stays open
// while the daemon's state changes, a row that goes shortens it; a big household on a short
// screen keeps every row inside the list, every button whole and named after its person or
// device, and the keyboard where it acted; pictured under build/screenshots/filtering/.
#include "support/FilteringViewsFixture.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QPushButton>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/tray/TrayView.h"
#include "platform/HelperSocket.h"

namespace hearthwall {
namespace {

using testsupport::FilteringViewsTest;
using testsupport::runningStatus;
using testsupport::shot;

TEST_F(FilteringViewsTest, TheTrayWindow) {
  QueryStats stats;
  stats.total = 1'532;
  rig.daemon->answer([](HelperOperation operation, const HelperBlob&) {
    if (operation == HelperOperation::getStatus) {
      auto status = runningStatus();
      status.queriesAnswered = 48'213;
      return HelperCoding::encode(status);
    }
    QueryStats stats;
    stats.total = 1'532;
    return HelperCoding::encode(stats);
  });
  TrayView view(new TrayViewModel(environment()), {}, {});
  rig.settle();
  EXPECT_TRUE(kit::saveScreenshot(view, shot("tray-window")));

  // Ann's Pause menu is open while lookups flow: the daemon's state changes, the row stays and so
  // does the open menu.
  QPointer<QPushButton> pause;
  for (auto* button : view.findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Pause") && button->isVisibleTo(&view) && button->isEnabled()) pause = button;
  }
  ASSERT_TRUE(pause);
  QPointer<QMenu> menu = pause->menu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->actions().size(), 5);
  menu->popup(pause->mapToGlobal(QPoint(0, pause->height())));
  ASSERT_TRUE(menu->isVisible());
  for (int answered : {48'300, 48'420}) {
    auto status = runningStatus();
    status.queriesAnswered = answered;
    rig.daemon->answerStatus(status);
    refresh();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(pause) << "the person's row is the same";
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->isVisible()) << "the open menu stays open";
  menu->hide();

  // The console is unblocked: its row goes and the content is shorter by it.
  const int before = view.sizeHint().height();
  DeviceRepository(context()).setBlocked(*console, false);
  context().save();
  rig.settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  EXPECT_LT(view.sizeHint().height(), before);
  EXPECT_TRUE(pause);
}

QString spokenName(QWidget* widget) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  return iface ? iface->text(QAccessible::Name) : QString();
}

QPushButton* buttonNamed(QWidget& view, const QString& name) {
  for (auto* button : view.findChildren<QPushButton*>()) {
    if (button->isVisibleTo(&view) && spokenName(button) == name) return button;
  }
  return nullptr;
}

// Forty-two people (one with a thirty-character name, 39 with a phone each), on a screen 780 high.
TEST_F(FilteringViewsTest, ABigHouseholdOnAShortScreen) {
  const QString longName = QStringLiteral("Hana-Marie Constance-Whitfield");
  {
    DeviceRepository repository(context());
    for (int n = 0; n < 39; ++n) {
      const std::string name = n == 7 ? longName.toStdString() : "Person " + std::to_string(n + 10);
      auto person = repository.createProfile(name, "person.fill");
      char mac[18];
      std::snprintf(mac, sizeof mac, "aa:bb:cc:00:01:%02x", n);
      repository.assign(*device(name + "'s phone", mac, 100 + n), person.get());
    }
    auto ben = repository.createProfile("Ben", "figure.child");
    repository.assign(*device("Ben's phone", "aa:bb:cc:00:02:01", 200), ben.get());
    context().save();
  }
  rig.settle();
  TrayView view(new TrayViewModel(environment()), {}, {});
  view.setMaximumHeight(780);
  view.show();
  view.resize(view.width(), 780);
  rig.settle();
  QCoreApplication::processEvents();
  EXPECT_TRUE(kit::saveScreenshot(view, shot("tray-window-42-people"), view.size()));

  // Shown, the first row has the keyboard: Ann's Pause.
  EXPECT_EQ(spokenName(view.focusWidget()), QStringLiteral("Pause Ann"));

  // Nothing runs sideways: every row inside the list, every button whole, nothing to scroll to.
  auto* rows = view.findChild<QScrollArea*>(QStringLiteral("trayRows"));
  ASSERT_NE(rows, nullptr);
  EXPECT_TRUE(rows->verticalScrollBar()->maximum() > 0) << "42 people scroll on a short screen";
  const QRect list = rows->viewport()->rect();
  EXPECT_LE(rows->widget()->width(), list.width());
  int buttons = 0;
  for (auto* button : rows->widget()->findChildren<QPushButton*>()) {
    if (!button->isVisibleTo(rows->widget())) continue;
    ++buttons;
    const QRect area(button->mapTo(rows->viewport(), QPoint(0, 0)), button->size());
    EXPECT_GE(area.left(), list.left()) << spokenName(button).toStdString();
    EXPECT_LE(area.right(), list.right()) << spokenName(button).toStdString();
    EXPECT_GE(button->width(), button->sizeHint().width()) << spokenName(button).toStdString() << " is cut";
  }
  EXPECT_EQ(buttons, 42 + 2) << "a button per person and per device that is off";

  // The long name is cut with "…" and whole for a screen reader and in its tooltip.
  kit::ElidedLabel* longLabel = nullptr;
  for (auto* label : view.findChildren<kit::ElidedLabel*>()) {
    if (label->text() == longName) longLabel = label;
  }
  ASSERT_NE(longLabel, nullptr);
  EXPECT_TRUE(longLabel->shownText().endsWith(QChar(0x2026))) << longLabel->shownText().toStdString();
  EXPECT_EQ(spokenName(longLabel), longName);
  EXPECT_TRUE(longLabel->toolTip().contains(QStringLiteral("Constance-Whitfield")));

  // Every Tab stop is seen and says whose it is.
  QWidget* const first = view.focusWidget();
  ASSERT_NE(first, nullptr);
  QStringList heard;
  QWidget* stop = first;
  for (int step = 0; step < 200 && stop; ++step) {
    heard << spokenName(stop);
    EXPECT_TRUE(stop->isVisible() && stop->width() > 0 && stop->height() > 0)
        << "an invisible Tab stop after " << heard.join(u'|').toStdString();
    EXPECT_FALSE(spokenName(stop).isEmpty()) << "an unnamed Tab stop after " << heard.join(u'|').toStdString();
    // Tab as the window passes it on, from the widget that has the keyboard.
    QWidget* next = stop->nextInFocusChain();
    while (next != stop && !(next->isVisibleTo(&view) && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus))) {
      next = next->nextInFocusChain();
    }
    stop = next == first || !view.isAncestorOf(next) ? nullptr : next;
  }
  EXPECT_TRUE(heard.contains(QStringLiteral("Pause Ben")));
  EXPECT_TRUE(heard.contains(QStringLiteral("Unblock Console")));
  EXPECT_TRUE(heard.contains(QStringLiteral("Resume Laptop")));
  EXPECT_TRUE(heard.contains(QStringLiteral("Quit Hearthwall")));
  EXPECT_EQ(heard.count(QStringLiteral("Pause Ben")), 1);

  // Pause → 15 Minutes on Ben: the keyboard stays on Ben's row, now on Resume.
  QPushButton* pauseBen = buttonNamed(view, QStringLiteral("Pause Ben"));
  ASSERT_NE(pauseBen, nullptr);
  pauseBen->setFocus();
  pauseBen->menu()->actions().front()->trigger();
  rig.settle();
  QCoreApplication::processEvents();
  EXPECT_EQ(spokenName(view.focusWidget()), QStringLiteral("Resume Ben"));
  view.focusWidget()->setFocus();
  static_cast<QPushButton*>(view.focusWidget())->click();
  rig.settle();
  QCoreApplication::processEvents();
  EXPECT_EQ(spokenName(view.focusWidget()), QStringLiteral("Pause Ben"));

  // Unblocking the console takes its row away: the keyboard goes to the row in its place.
  QPushButton* unblock = buttonNamed(view, QStringLiteral("Unblock Console"));
  ASSERT_NE(unblock, nullptr);
  unblock->setFocus();
  unblock->click();
  rig.settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  EXPECT_EQ(buttonNamed(view, QStringLiteral("Unblock Console")), nullptr);
  EXPECT_EQ(spokenName(view.focusWidget()), QStringLiteral("Resume Laptop"));
}

}  // namespace
}  // namespace hearthwall
