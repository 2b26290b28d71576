// The main window: its name and size, its sheets staying inside it, and the app ending when it
// is closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {
namespace {

TEST(MainWindow, IsTheWindowMainAtItsDefaultSize) {
  kit::applyTheme(*qApp);
  MainWindow window;
  EXPECT_EQ(window.objectName(), QStringLiteral("main"));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Hearthwall"));
  EXPECT_EQ(window.size(), QSize(1200, 780));
  ASSERT_NE(window.centralWidget(), nullptr);
  EXPECT_TRUE(kit::saveScreenshot(window, QStringLiteral(HEARTHWALL_SCREENSHOTS "/app/main-window-placeholder.png"),
                                  window.size()));
}

TEST(MainWindow, SheetsStayInsideIt) {
  MainWindow window;
  window.show();
  auto* alert = new kit::AlertSheet(QStringLiteral("Couldn't save the change"), QStringLiteral("disk full"));
  alert->addButton(QStringLiteral("OK"), kit::ButtonRole::cancel);
  alert->present(window.sheets());
  EXPECT_TRUE(alert->window() == &window) << "part of the window, not a window of its own";
  EXPECT_TRUE(alert->isVisible());
}

TEST(MainWindow, ClosingItEndsTheApp) {
  auto* window = new MainWindow;
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  QTimer::singleShot(0, window, [window] { window->close(); });
  // Only a broken quit reaches this: the test fails instead of hanging.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(99); });
  guard.start(30000);
  EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
}  // namespace hearthwall
