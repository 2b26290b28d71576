// The activity screen over the whole app on fakes and a scripted query log: domains drawn as the
// text they are, a cancelled export that writes and shows nothing, an export through the chooser,
// the failure alert, and pictures of the screen with entries and empty
// (build/screenshots/activity/).
#include <algorithm>

#include <gtest/gtest.h>

// Before Qt, whose "emit" keyword the fake session events use as a name.
#include "Hearthwall/testing/AppRig.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QTableWidget>

#include "Hearthwall/app/activity/ActivityScreen.h"
#include "Hearthwall/app/frame/FrameSlots.h"
#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/frame/RootView.h"
#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/testing/QueryLogDaemon.h"
#include "Hearthwall/testing/StoredDevices.h"
#include "Hearthwall/viewmodels/activity/ActivityViewModel.h"
#include "core/MACAddress.h"
#include "platform/HelperSocket.h"
#include "testing/Files.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

using testsupport::entryAt;
using testsupport::runningStatus;

// The macro has to be a string literal, since the compiler joins it with "/activity/" inside
// QStringLiteral. With the name "activity-empty" the result ends in
// "/activity/activity-empty.png".
QString picture(const QString& name) {
  return QStringLiteral(HEARTHWALL_SCREENSHOTS "/activity/") + name + QStringLiteral(".png");
}

// The fixture builds the app over the rig's fakes, and each test fills the log with logAgo, makes
// a screen, starts its model or an export, and calls rig.settle() before looking at the result.
// The window is never shown here, so tests on a screen from make() ask isVisibleTo(screen) instead
// of isVisible().
class ActivityScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    kit::applyTheme(*qApp);
    // getStatus is answered here with a running daemon and every other operation goes on to the
    // query log. The log's answer function is taken once, yet entries logged after SetUp still
    // reach the screen, so tests may log at any point before they load.
    rig.daemon->answer([answer = log.answer()](HelperOperation operation, const HelperBlob& body) {
      if (operation == HelperOperation::getStatus) return HelperCoding::encode(runningStatus());
      return answer(operation, body);
    });
    window.resize(1000, 640);
  }

  // A zero-offset calendar, US English and UTC keep the drawn times and numbers the same on every
  // machine. The caller owns the screen and must drop it before the fixture goes, because it uses
  // the fixture's window and sheets. A test that doesn't export can leave the chooser empty.
  std::unique_ptr<ActivityScreen> make(ActivityScreen::ChooseFile choose = {}) {
    ActivityViewModel::Options options;
    options.calendar = std::make_shared<FixedOffsetCalendar>(0);
    options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    options.timeZone = "UTC";
    auto model = std::make_unique<ActivityViewModel>(ViewEnvironment{*app->services(), app->helperManager()}, options);
    return std::make_unique<ActivityScreen>(std::move(model), &sheets, std::move(choose), &window);
  }
  // The device goes into the app's own main context, so the screen can match log entries to it.
  // Tests pass the returned device's id to logAgo.
  std::shared_ptr<Device> store(std::string name, std::string mac, double firstSeen) {
    return testsupport::storeDevice(app->services()->container->mainContext(), std::move(name), {mac},
                                    Moment{firstSeen});
  }
  // The age counts back from the rig's clock at the moment of the call, so 400 is an older entry
  // than 50. Without a device the entry carries just its address.
  void logAgo(double seconds, std::string domain, std::string ip, QueryResult result,
              std::optional<BlockCategory> category = std::nullopt, std::optional<UUID> device = std::nullopt) {
    log.log(entryAt(rig.clock.now().adding(-seconds), std::move(domain), std::move(ip), result, category, device));
  }

  // Member order matters: the app is made from the rig and the sheet host points at the window, so
  // each must come after what it uses. Destruction runs the other way, and the app goes before the
  // rig.
  testsupport::AppRig rig;
  testsupport::QueryLogDaemon log;
  // This runs before SetUp, so the app already exists when the daemon gets its scripted answer.
  std::unique_ptr<HearthwallApp> app = rig.make();
  QWidget window;
  kit::SheetHost sheets{&window};
};

TEST_F(ActivityScreenTest, DomainsAreShownAsTheTextTheyAre) {
  logAgo(5, "<b>x</b>", "192.168.1.20", QueryResult::blocked);
  auto screen = make();
  screen->model().start();
  rig.settle();
  // Fatal on purpose: item() returns null for a row that isn't there, and the next lines
  // dereference it.
  ASSERT_EQ(screen->table()->rowCount(), 1);
  EXPECT_EQ(screen->table()->item(0, 2)->text(), "<b>x</b>");
  // The entry has no device and none is stored, so the device column falls back to the address.
  EXPECT_EQ(screen->table()->item(0, 1)->text(), "192.168.1.20");
}

TEST_F(ActivityScreenTest, ACancelledExportWritesAndShowsNothing) {
  logAgo(5, "a.example", "192.168.1.20", QueryResult::blocked);
  QString proposed;
  // The chooser writes to a local by reference, so that local is declared before the screen and
  // outlives it. Returning nothing stands for the user cancelling.
  auto screen = make([&](QWidget*, const QString& name) -> std::optional<QString> {
    proposed = name;
    return std::nullopt;
  });
  // The model is not started first. Any log request seen below would therefore come from the
  // export itself.
  screen->exportEntries();
  rig.settle();
  // In the home folder, not the program's working folder (this test runs before any export is
  // chosen).
  const QFileInfo file(proposed);
  // A bare file name would resolve against the working folder here, so this also catches a
  // proposal without a folder.
  EXPECT_EQ(file.absolutePath(), QDir::homePath()) << proposed.toStdString();
  EXPECT_TRUE(file.fileName().startsWith("Hearthwall activity ")) << proposed.toStdString();
  EXPECT_TRUE(proposed.endsWith(".csv"));
  EXPECT_TRUE(log.logRequests().empty()) << "nothing fetched";
  EXPECT_EQ(sheets.count(), 0) << "no alert";
}

TEST_F(ActivityScreenTest, AnExportWritesTheChosenFileAndAFailureShowsTheAlert) {
  TemporaryDirectory directory;
  logAgo(5, "a.example", "192.168.1.20", QueryResult::blocked);
  QString target = QString::fromStdString((directory.path() / "out.csv").string());
  QString proposed;
  // The target is captured by reference, so assigning a new path later redirects this same chooser
  // for the second export.
  auto screen = make([&](QWidget*, const QString& path) -> std::optional<QString> {
    proposed = path;
    return target;
  });
  screen->exportEntries();
  rig.settle();
  EXPECT_TRUE(
      readFile(directory.path() / "out.csv").value_or("").starts_with("time,device,ip,website,result,category\n"));
  EXPECT_EQ(sheets.count(), 0);

  // The folder "missing" is never created, so the file can't be opened there and the write fails
  // with the system's "No such file or directory".
  target = QString::fromStdString((directory.path() / "missing" / "out.csv").string());
  screen->exportEntries();
  // Checked before settling: the chooser has already run inside exportEntries(), while the alert
  // needs the settle below.
  EXPECT_EQ(QFileInfo(proposed).absolutePath(), QString::fromStdString(directory.path().string()))
      << "the next export starts where the last one went";
  rig.settle();
  ASSERT_EQ(sheets.count(), 1);
  // The alert has no meta-object of its own: found by its C++ type.
  kit::AlertSheet* sheet = dynamic_cast<kit::AlertSheet*>(sheets.topSheet());
  // If the top sheet is not itself an alert, the window's whole widget tree is searched and the
  // first alert found is kept.
  for (QWidget* child : window.findChildren<QWidget*>()) {
    if (!sheet) sheet = dynamic_cast<kit::AlertSheet*>(child);
  }
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->title(), "Export failed");
  // The file the user chose, not the temporary one beside it that the write was making.
  EXPECT_EQ(sheet->message(),
            QStringLiteral("Couldn't save \u201c") + target + QStringLiteral("\u201d: No such file or directory."));
}

TEST_F(ActivityScreenTest, PicturesWithEntriesAndEmpty) {
  {
    // This screen lives in a block of its own, so it is gone before any entry exists and the later
    // pictures come from a fresh one.
    auto screen = make();
    screen->model().start();
    rig.settle();
    EXPECT_TRUE(kit::saveScreenshot(*screen, picture("activity-empty"), QSize(1000, 640)));
  }
  const auto tablet = store("Anna's iPad", "aa:bb:cc:00:00:01", 100);
  const auto laptop = store("Ben's laptop", "aa:bb:cc:00:00:02", 200);
  logAgo(400, "pornhub.com", "192.168.1.20", QueryResult::blocked, BlockCategory::adult, tablet->id());
  logAgo(300, "mask.icloud.com", "192.168.1.20", QueryResult::blocked, BlockCategory::privateRelay, tablet->id());
  logAgo(240, "www.google.com", "192.168.1.21", QueryResult::rewritten, std::nullopt, laptop->id());
  logAgo(200, "roblox.com", "192.168.1.21", QueryResult::scheduled, BlockCategory::games, laptop->id());
  logAgo(150, "tiktok.com", "192.168.1.22", QueryResult::deviceBlocked);
  logAgo(100, "<b>x</b>", "192.168.1.22", QueryResult::blocked);
  logAgo(50, "cloudflare-dns.com", "192.168.1.20", QueryResult::blocked, BlockCategory::doh, tablet->id());
  QueryStats stats;
  // The statistics are scripted apart from the seven entries, but agree among themselves: the top
  // domains, the devices (6345 + 3000 + 3000) and the results (9000 + 3000 + 345) each add up to
  // 12345. The categories cover 8520 of it.
  stats.total = 12345;
  stats.topDomains = {{"pornhub.com", 5120},     {"tiktok.com", 3000},    {"roblox.com", 2200},
                      {"mask.icloud.com", 1200}, {"www.google.com", 800}, {"cloudflare-dns.com", 25}};
  stats.byDevice = {{tablet->id().description(), 6345}, {laptop->id().description(), 3000}, {"192.168.1.22", 3000}};
  stats.byResult = {{"blocked", 9000}, {"deviceBlocked", 3000}, {"rewritten", 345}};
  stats.byCategory = {{"adult", 5120}, {"games", 2200}, {"privateRelay", 1200}};
  log.setStats(stats);
  auto screen = make();
  screen->model().start();
  rig.settle();
  EXPECT_EQ(screen->table()->rowCount(), 7);
  EXPECT_TRUE(kit::saveScreenshot(*screen, picture("activity-entries"), QSize(1000, 640)));

  app->helperManager()->refresh();  // running: the panel shows the log's own failure
  // Scripted before refresh(), so that the reload is the request that fails.
  log.failNextLog("database is locked");
  screen->model().refresh();
  rig.settle();
  EXPECT_TRUE(kit::saveScreenshot(*screen, picture("activity-unavailable"), QSize(1000, 640)));
}

// A full disk pauses the log while DNS keeps filtering: the screen says so above the rows, in the
// daemon's words and as readable text, and stops saying so when the log is whole again.
TEST_F(ActivityScreenTest, APausedLogIsSaidAboveTheRows) {
  const std::string paused = "The disk holding /var/lib/hearthwall is full; the activity log is paused.";
  // Each call replaces the daemon's whole answer, so the log's part has to be chained in again or
  // the rows could no longer be fetched. The status is copied into the handler because the local
  // one ends with this call.
  const auto answerWith = [this](std::optional<std::string> error) {
    auto status = runningStatus();
    status.dnsServerError = std::move(error);
    rig.daemon->answer([status, answer = log.answer()](HelperOperation operation, const HelperBlob& body) {
      if (operation == HelperOperation::getStatus) return HelperCoding::encode(status);
      return answer(operation, body);
    });
    app->helperManager()->refresh();
    rig.settle();
  };
  logAgo(60, "tiktok.com", "192.168.1.22", QueryResult::blocked);
  auto screen = make();
  screen->model().start();
  // No settle is needed after start(): the one inside answerWith covers both the first load and
  // the new status.
  answerWith(paused);
  const auto notices = screen->findChildren<QLabel*>();
  const auto found = std::find_if(notices.begin(), notices.end(),
                                  [&](const QLabel* label) { return label->text() == QString::fromStdString(paused); });
  ASSERT_NE(found, notices.end());
  EXPECT_TRUE((*found)->isVisibleTo(screen.get()));
  EXPECT_EQ((*found)->accessibleName(), QString::fromStdString(paused));
  EXPECT_EQ(screen->table()->rowCount(), 1) << "the rows it has stay";
  EXPECT_TRUE(kit::saveScreenshot(*screen, picture("activity-log-paused"), QSize(1000, 640)));

  answerWith(std::nullopt);
  // This looks at the label found before the second answer, so it relies on the screen hiding that
  // label and not deleting it.
  EXPECT_FALSE((*found)->isVisibleTo(screen.get()));
}

// An empty list while DNS is down or the disk is full is no all-clear: the panel says why in place
// of "Nothing here" and its check-shield, and the count carries its caveat.
TEST_F(ActivityScreenTest, AnEmptyListWithTheFilterDownOrTheDiskFullShowsNoAllClear) {
  // Both cases carry an error; the serving flag decides which title is expected. False means the
  // filter is down, true with an error means the log may have gaps.
  struct Case {
    const char* picture;
    bool serving;
    std::string error;
    QString title;
    QString caveat;
  };
  const Case cases[] = {
      {"activity-dns-down", false, "Port 53 is in use by another program (systemd-resolved).",
       QStringLiteral("DNS filter not running"),
       QStringLiteral("Nothing is filtered or counted while the DNS filter is down.")},
      {"activity-disk-full", true, "The disk holding /var/lib/hearthwall is full; the activity log is paused.",
       QStringLiteral("Activity may be incomplete"),
       QStringLiteral("May be incomplete: lookups the log missed aren't counted.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    auto status = runningStatus();
    status.dnsServerRunning = c.serving;
    status.dnsServerError = c.error;
    rig.daemon->answer([status, answer = log.answer()](HelperOperation operation, const HelperBlob& body) {
      if (operation == HelperOperation::getStatus) return HelperCoding::encode(status);
      return answer(operation, body);
    });
    app->helperManager()->refresh();
    // A new screen for each case, so no label from the previous one can satisfy a check.
    auto screen = make();
    screen->model().start();
    rig.settle();
    const auto labels = screen->findChildren<QLabel*>();
    // Text alone is not enough, as a hidden label can keep its words: a match must also be visible
    // within the screen.
    const auto shown = [&](const QString& text) {
      return std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) {
        return label->isVisibleTo(screen.get()) && label->text() == text;
      });
    };
    EXPECT_FALSE(shown(QStringLiteral("Nothing here")));
    EXPECT_TRUE(shown(c.title));
    EXPECT_TRUE(shown(c.caveat));
    EXPECT_TRUE(kit::saveScreenshot(*screen, picture(QString::fromLatin1(c.picture)), QSize(1000, 640)));
  }
}

// The screen in the window at its default size, a page of 200 entries loaded: then the log
// fails, and "Activity unavailable" is drawn on an opaque ground over the old rows, which would
// otherwise show through its words.
TEST_F(ActivityScreenTest, InTheWindowUnavailableCoversTheRowsItReplaces) {
  const auto tablet = store("Anna's iPad", "aa:bb:cc:00:00:01", 100);
  const char* domains[] = {"pornhub.com", "tiktok.com", "roblox.com", "mask.icloud.com", "cloudflare-dns.com"};
  // 230 entries are more than one page. They lie 30 seconds apart, from 30 to 6900 seconds ago;
  // the domains repeat every five, and odd entries belong to the tablet while even ones have no
  // device.
  for (int index = 0; index < 230; ++index) {
    logAgo(30.0 * (index + 1), domains[index % 5], "192.168.1.20", QueryResult::blocked, BlockCategory::adult,
           index % 2 ? std::optional<UUID>(tablet->id()) : std::nullopt);
  }
  app->services()->filterSync->settings().setOnboardingCompleted(true);
  MainWindow main;
  // The test never deletes the root view: it hands it to the window and goes on using the pointer,
  // which is good while the window lives.
  auto* root = new RootView(ViewEnvironment{*app->services(), app->helperManager()}, registeredViews(), main.sheets());
  main.setContent(root);
  main.show();
  rig.settle();
  root->model().setSelection(SidebarItem::activity);
  rig.settle();
  auto* screen = dynamic_cast<ActivityScreen*>(root->screen());
  ASSERT_NE(screen, nullptr);
  // Kept to compare after the failure. The check below is a loose lower bound, so a somewhat
  // different page size doesn't break the test.
  const int loaded = screen->table()->rowCount();
  EXPECT_GT(loaded, 150) << "a page of rows";
  EXPECT_TRUE(kit::saveScreenshot(main, picture("window-activity"), main.size()));

  log.failNextLog("database is locked");
  screen->model().refresh();
  rig.settle();
  EXPECT_TRUE(kit::saveScreenshot(main, picture("window-activity-unavailable"), main.size()));
  auto* holder = screen->findChild<QWidget*>(QStringLiteral("panelHolder"));
  ASSERT_NE(holder, nullptr);
  // The main window was shown, so plain isVisible() works here.
  ASSERT_TRUE(holder->isVisible());
  EXPECT_EQ(screen->table()->rowCount(), loaded) << "the old rows are still there, under the panel";
  // Where the first rows' times and devices were drawn, the panel's ground alone.
  const QImage drawn = screen->grab(QRect(holder->mapTo(screen, QPoint(0, 0)), holder->size())).toImage();
  const QColor ground = kit::color(kit::ColorRole::windowBackground);
  int other = 0;
  // Samples x 2 to 239 and y 2 to 59, which is 238 * 58 = 13804 pixels, leaving out the two at the
  // top and left edges. The holder must be at least 240 by 60 for this.
  for (int y = 2; y < 60; ++y) {
    // Each comparison adds 0 or 1, so the sum is the number of pixels that differ from the ground.
    // A single one fails the test.
    for (int x = 2; x < 240; ++x) other += drawn.pixelColor(x, y).rgb() != ground.rgb();
  }
  EXPECT_EQ(other, 0) << "the rows show through";
}

}  // namespace
}  // namespace hearthwall
