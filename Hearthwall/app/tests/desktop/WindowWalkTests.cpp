// The whole window on a real (virtual) X display against the real HearthwallHelper of this build:
// every sidebar screen is opened in turn over a seeded store and pictured
// (build/screenshots/filtering/desktop-<item>.png), and Qt prints no warning on the way. The
// test starts the display and the daemon (root, a network namespace of its own; it skips itself
// without them), then runs its own executable again as the walk, on the display ("-platform xcb"
// wins over the tests' offscreen default) with the control socket in HEARTHWALL_WALK_SOCKET.
#include "Hearthwall/testing/AppRig.h"
#include "support/Pointer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>

#include "Hearthwall/app/frame/FrameSlots.h"
#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/frame/RootView.h"
#include "Hearthwall/app/frame/SidebarView.h"
#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/people/PeopleScreen.h"
#include "Hearthwall/services/HelperTransport.h"
#include "Hearthwall/testing/RealDaemon.h"
#include "Hearthwall/testing/XvfbOutput.h"
#include "Hearthwall/viewmodels/frame/Sidebar.h"
#include "HearthwallData/DeviceRepository.h"
#include "HearthwallData/Profile.h"
#include "testing/Files.h"
#include "testing/NetworkNamespace.h"
#include "platform/Offload.h"
#include "testing/TemporaryDirectory.h"
#include "testing/VirtualTimeExecutor.h"

extern char** environ;

namespace hearthwall {
namespace {

constexpr const char* walkSocket = "HEARTHWALL_WALK_SOCKET";

std::vector<std::string>& warnings() {
  static std::vector<std::string> list;
  return list;
}

void recordWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtDebugMsg && type != QtInfoMsg) warnings().push_back(message.toStdString());
}

// The walk itself: runs only as the child the test below starts.
TEST(WindowWalkOnTheDisplay, EveryScreenOverTheRealDaemon) {
  const char* socket = std::getenv(walkSocket);
  if (!socket) GTEST_SKIP() << "run by the desktop walk below";
  kit::applyTheme(*qApp);
  testsupport::AppRig rig;
  rig.defaults->set("app.onboardingCompleted", true);
  auto environment = rig.environment();
  environment.helperClient = std::make_shared<HelperClient>(makeHelperSocketTransport(socket), rig.work);
  HearthwallApp app(environment);
  {
    auto& context = app.services()->container->mainContext();
    DeviceRepository repository(context);
    repository.seedBlocklists();
    auto ann = repository.createProfile("Ann", "figure.child");
    auto phone = std::make_shared<Device>(
        UUID::random(), std::vector<MACAddress>{*MACAddress::parse("aa:bb:cc:00:00:01")}, "10.0.0.20", std::nullopt,
        "Ann's phone", std::nullopt, DeviceType::phone, Moment{1}, Moment{1}, true, false, std::nullopt);
    context.insert(phone);
    repository.assign(*phone, ann.get());
    // More people than the list shows at once.
    for (int i = 1; i <= 30; ++i) {
      repository.createProfile(QStringLiteral("Kid %1").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "figure.child");
    }
    context.save();
  }
  const auto previous = qInstallMessageHandler(recordWarnings);
  MainWindow window;
  auto* root = new RootView(ViewEnvironment{*app.services(), app.helperManager()}, registeredViews(), window.sheets());
  window.setContent(root);
  window.show();
  rig.settle();
  ASSERT_EQ(app.helperManager()->state().get().kind(), HelperState::Kind::running)
      << app.helperManager()->state().get().message();
  for (const auto item : allCases<SidebarItem>()) {
    QListWidget* list = root->sidebar()->list();
    for (int index = 0; index < list->count(); ++index) {
      if (list->item(index)->text() == Sidebar::row(item).title) list->setCurrentItem(list->item(index));
    }
    rig.settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(root->model().detailItem(), item);
    const auto raw = toStored(item);
    const auto name = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    EXPECT_TRUE(kit::saveScreenshot(
        window, QStringLiteral(HEARTHWALL_SCREENSHOTS "/filtering/desktop-%1.png").arg(name), window.size()));
  }

  // The people list scrolled on the display: a click on any row in view highlights that person
  // and shows that person's rules, and the list stays where it was.
  {
    QListWidget* sidebar = root->sidebar()->list();
    for (int index = 0; index < sidebar->count(); ++index) {
      if (sidebar->item(index)->text() == Sidebar::row(SidebarItem::people).title)
        sidebar->setCurrentItem(sidebar->item(index));
    }
    rig.settle();
    QCoreApplication::processEvents();
    auto* people = dynamic_cast<PeopleScreen*>(root->screen());
    ASSERT_NE(people, nullptr);
    QListWidget& list = *people->list();
    QScrollBar& scroll = *list.verticalScrollBar();
    ASSERT_GT(scroll.maximum(), 0);
    scroll.setValue(scroll.maximum() / 2);
    QCoreApplication::processEvents();
    const int scrolled = scroll.value();
    int clicked = 0;
    for (QListWidgetItem* item : testsupport::rowsInView(list)) {
      const QRect area = list.visualItemRect(item);
      testsupport::click(*list.viewport(), area.center());
      rig.settle();
      QCoreApplication::processEvents();
      ++clicked;
      const QString id = item->data(Qt::UserRole).toString();
      ASSERT_NE(people->detail(), nullptr);
      EXPECT_EQ(QString::fromStdString(people->detail()->model().profile()->id().description()), id);
      EXPECT_EQ(list.currentItem(), item);
      EXPECT_TRUE(item->isSelected());
      EXPECT_EQ(scroll.value(), scrolled);
      EXPECT_EQ(list.itemAt(area.center()), item);
    }
    EXPECT_GT(clicked, 8);
    EXPECT_TRUE(kit::saveScreenshot(
        window, QStringLiteral(HEARTHWALL_SCREENSHOTS "/filtering/desktop-people-scrolled.png"), window.size()));
  }
  qInstallMessageHandler(previous);
  EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST(WindowWalk, OnAnXvfbDisplayAgainstTheRealDaemon) {
  constexpr const char* xvfb = "/usr/bin/Xvfb";
  if (std::getenv(walkSocket)) GTEST_SKIP() << "the walk's own run";
  if (::access(xvfb, X_OK) != 0) GTEST_SKIP() << "no Xvfb (Debian's xvfb package)";
  std::string why;
  auto space = NetworkNamespace::create("walk", why);
  if (!space) GTEST_SKIP() << why;
  TemporaryDirectory folder{"hww-", "/tmp"};  // short: a socket path has 108 bytes
  const auto output = [&](const char* name) { return readFile(folder.path() / name).value_or(""); };
  auto display = ChildProcess::start({xvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1400x900x24"},
                                     folder.file("xvfb.log"));
  std::optional<std::string> number;
  for (int tries = 0; tries < 1200 && !number; ++tries) {
    number = testsupport::xvfbDisplayNumber(output("xvfb.log"));
    if (!number) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(number.has_value()) << output("xvfb.log");
  testsupport::RealDaemon daemon(HEARTHWALL_HELPER_PROGRAM, *space, folder);

  // The walk: this executable again, on the display.
  std::vector<std::string> arguments{"/proc/self/exe", "--gtest_filter=WindowWalkOnTheDisplay.*", "-platform", "xcb"};
  // The display's platform plugin leaves libdbus's own allocations behind, as in the program's test.
  std::string leaks = "suppressions=" HEARTHWALL_LSAN_SUPPRESSIONS;
  if (const char* options = std::getenv("LSAN_OPTIONS")) leaks = std::string(options) + ":" + leaks;
  std::vector<std::string> variables{"DISPLAY=:" + *number, std::string(walkSocket) + "=" + daemon.socketPath(),
                                     "XDG_RUNTIME_DIR=" + folder.path().string(), "LSAN_OPTIONS=" + leaks};
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
        text.rfind("LSAN_OPTIONS=", 0) != 0) {
      variables.push_back(text);
    }
  }
  std::vector<char*> argv, envp;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // The walk starts once the daemon answers (a generous real-time bound only a broken start meets).
  {
    VirtualTimeExecutor main;
    WorkerPool pool{1};
    BackgroundWork work{pool, main};
    HelperClient client(makeHelperSocketTransport(daemon.socketPath()), work);
    bool answered = false;
    for (int tries = 0; tries < 1200 && !answered; ++tries) {
      std::optional<Outcome<HelperStatus>> answer;
      client.status([&](Outcome<HelperStatus> outcome) { answer = std::move(outcome); });
      answered = main.runUntil([&] { return answer.has_value(); }) && answer->ok();
      if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(answered) << daemon.log();
  }
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the walk failed; its output is above\n"
                                                             << daemon.log();
}

}  // namespace
}  // namespace hearthwall
