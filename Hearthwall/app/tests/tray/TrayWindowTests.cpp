// The tray window as a widget over the whole service set on fakes: an open Pause menu stays open
// while the daemon's state changes, a row that goes shortens it; pictured under
// build/screenshots/filtering/.
#include "support/FilteringViewsFixture.h"

#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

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

}  // namespace
}  // namespace hearthwall
