// The whole window over a seeded store on fakes, with every view the app registers: each sidebar
// screen is opened in turn and pictured (build/screenshots/filtering/window-<item>.png), and no
// Qt warning is printed on the way. Ctrl+R is the scan button's on the device screens and never
// means two things at once.
#include "Hearthwall/testing/AppRig.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QShortcut>

#include "Hearthwall/app/frame/FrameSlots.h"
#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/frame/RootView.h"
#include "Hearthwall/app/frame/SidebarView.h"
#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/viewmodels/frame/Sidebar.h"
#include "HearthwallData/DeviceRepository.h"

namespace hearthwall {
namespace {

std::vector<std::string>& warnings() {
  static std::vector<std::string> list;
  return list;
}

void recordWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // The offscreen platform says this of every top-level window; a display server does not.
  if (message.contains(QStringLiteral("propagateSizeHints"))) return;
  if (type != QtDebugMsg && type != QtInfoMsg) warnings().push_back(message.toStdString());
}

TEST(WindowWalk, EverySidebarScreenOpensWithoutAQtWarning) {
  kit::applyTheme(*qApp);
  testsupport::AppRig rig;
  rig.defaults->set("app.onboardingCompleted", true);
  rig.daemon->answerStatus(testsupport::runningStatus());
  auto app = rig.make();
  {
    auto& context = app->services()->container->mainContext();
    DeviceRepository repository(context);
    repository.seedBlocklists();
    auto ann = repository.createProfile("Ann", "figure.child");
    auto phone = std::make_shared<Device>(
        UUID::random(), std::vector<MACAddress>{*MACAddress::parse("aa:bb:cc:00:00:01")}, "192.168.1.20", std::nullopt,
        "Ann's phone", std::nullopt, DeviceType::phone, Moment{1}, Moment{1}, true, false, std::nullopt);
    context.insert(phone);
    repository.assign(*phone, ann.get());
    context.save();
  }
  warnings().clear();
  const auto previous = qInstallMessageHandler(recordWarnings);
  MainWindow window;
  auto* root = new RootView(ViewEnvironment{*app->services(), app->helperManager()}, registeredViews(),
                            window.sheets());
  window.setContent(root);
  window.show();
  rig.settle();
  for (const auto item : allCases<SidebarItem>()) {
    const auto title = Sidebar::row(item).title;
    QListWidget* list = root->sidebar()->list();
    for (int index = 0; index < list->count(); ++index) {
      if (list->item(index)->text() == title) list->setCurrentItem(list->item(index));
    }
    rig.settle();
    // The screen left behind goes with the deferred deletes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(root->model().detailItem(), item);
    // Ctrl+R never means two things: the scan button's on the device screens, at most the
    // screen's own elsewhere (the activity screen refreshes with it).
    const auto shortcuts = window.findChildren<QShortcut*>();
    std::vector<const QShortcut*> ctrlR;
    for (const auto* shortcut : shortcuts) {
      if (shortcut->key() == QKeySequence(Qt::CTRL | Qt::Key_R)) ctrlR.push_back(shortcut);
    }
    EXPECT_LE(ctrlR.size(), 1u) << title.toStdString();
    if (root->model().showsDeviceAdditions()) {
      ASSERT_EQ(ctrlR.size(), 1u) << title.toStdString();
      EXPECT_EQ(ctrlR.front()->parent(), root->scanToolbarItem());
    }
    const auto name = QString::fromUtf8(toStored(item).data(), qsizetype(toStored(item).size()));
    EXPECT_TRUE(kit::saveScreenshot(window, QStringLiteral(HEARTHWALL_SCREENSHOTS "/filtering/window-%1.png").arg(name),
                                    window.size()));
  }
  qInstallMessageHandler(previous);
  EXPECT_EQ(warnings(), std::vector<std::string>{});
}

}  // namespace
}  // namespace hearthwall
