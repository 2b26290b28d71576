// The filtering and status views as widgets over the whole service set on fakes: what a click
// reaches (the badge's tooltip is escaped, Copy puts exactly the address on the clipboard, a
// refused toggle snaps back), and the pictures for review under build/screenshots/filtering/.
// The test rig before any Qt header: its fakes name members "emit" and "slots".
#include "Hearthwall/testing/AppRig.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "Hearthwall/app/filtering/CategoriesScreen.h"
#include "Hearthwall/app/filtering/ConnectivityChecksView.h"
#include "Hearthwall/app/filtering/DNSFilterSettingsSections.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/settings/AppLockSettingsSections.h"
#include "Hearthwall/app/settings/NotificationSettingsSection.h"
#include "Hearthwall/app/status/DiscoveryBanner.h"
#include "Hearthwall/app/status/HelperStatusBadge.h"
#include "Hearthwall/app/status/ScanToolbarItem.h"
#include "Hearthwall/app/tray/MenuBarView.h"
#include "HearthwallData/DeviceRepository.h"
#include "core/Constants.h"
#include "platform/HelperSocket.h"

namespace hearthwall {
namespace {

using testsupport::runningStatus;

QString shot(const char* name) { return QStringLiteral(HEARTHWALL_SCREENSHOTS "/filtering/%1.png").arg(name); }

class FilteringViewsTest : public testing::Test {
 protected:
  FilteringViewsTest() {
    kit::applyTheme(*qApp);
    DeviceRepository repository(context());
    repository.seedBlocklists();
    ann = repository.createProfile("Ann", "figure.child");
    repository.replaceCategoryRules({BlockCategory::adult, BlockCategory::social, BlockCategory::gambling}, *ann);
    bob = repository.createProfile("Bob", "person.fill");
    repository.replaceCategoryRules({BlockCategory::adult, BlockCategory::vpnProxy}, *bob);
    repository.addDomainRule(RuleKind::blockDomain, "tiktok.com", *ann);
    phone = device("Ann's phone", "aa:bb:cc:00:00:01", 10);
    repository.assign(*phone, ann.get());
    tablet = device("Bob's tablet", "aa:bb:cc:00:00:02", 20);
    repository.assign(*tablet, bob.get());
    console = device("Console", "aa:bb:cc:00:00:03", 30);
    repository.setBlocked(*console, true);
    laptop = device("Laptop", "aa:bb:cc:00:00:04", 40);
    repository.pause(*laptop, rig.clock.now().adding(3600));
    repository.assign(*laptop, bob.get());
    for (const auto& list : context().fetch<Blocklist>()) {
      if (list->category() == BlockCategory::adult) {
        list->domainCount = 1'234'567;
        list->lastUpdated = rig.clock.now().adding(-7200);
      }
    }
    context().save();
    auto status = runningStatus();
    status.queriesAnswered = 48'213;
    status.queriesFiltered = 1'907;
    BlocklistStatus failing;
    failing.category = BlockCategory::adult;
    for (const auto& list : context().fetch<Blocklist>()) {
      if (list->category() == BlockCategory::adult) failing.url = list->sourceURL;
    }
    failing.lastError = "HTTP 503 from the list's server";
    status.blocklists = std::vector<BlocklistStatus>{failing};
    rig.daemon->answerStatus(status);
    refresh();
  }
  ModelContext& context() { return app->services()->container->mainContext(); }
  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }
  std::shared_ptr<Device> device(const std::string& name, const char* mac, double firstSeen) {
    auto record = std::make_shared<Device>(UUID::random(), std::vector<MACAddress>{*MACAddress::parse(mac)},
                                           std::nullopt, std::nullopt, name, std::nullopt, DeviceType::unknown,
                                           Moment{firstSeen}, Moment{firstSeen}, true, false, std::nullopt);
    context().insert(record);
    return record;
  }
  void refresh() {
    app->helperManager()->refresh();
    rig.settle();
  }
  // No real address, desktop entry or network probe.
  static DNSFilterSettingsViewModel::SystemAccess access() {
    return {[] { return std::optional<std::string>("192.168.1.10"); },
            [](const LegacyHelper&) { return std::optional<QString>(); },
            [](std::string_view, std::int64_t, std::string_view, std::uint16_t, std::chrono::milliseconds) -> DNSBytes {
              throw std::runtime_error("The DNS server didn't answer.");
            }};
  }

  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app = rig.make();
  std::shared_ptr<Profile> ann, bob;
  std::shared_ptr<Device> phone, tablet, console, laptop;
};

TEST(FilteringSymbols, EveryNameTheseViewsUseIsInTheCatalog) {
  for (const char* name :
       {"eye.slash", "dice", "bubble.left.and.bubble.right", "gamecontroller", "magnifyingglass", "lock.shield",
        "icloud", "network.badge.shield.half.filled", "exclamationmark.triangle.fill", "exclamationmark.octagon.fill",
        "info.circle.fill", "xmark", "arrow.clockwise", "chevron.right", "checkmark.circle.fill", "doc.on.doc",
        "xmark.octagon.fill", "circle", "circle.dashed", "shield.lefthalf.filled"}) {
    EXPECT_TRUE(kit::SymbolCatalog::shared().contains(QString::fromLatin1(name))) << name;
  }
}

TEST_F(FilteringViewsTest, CategoriesScreen) {
  CategoriesScreen screen(new CategoriesViewModel(environment()));
  // A refused download toggle is drawn from the stored value again.
  rig.authenticator->answerNext(AuthenticationResult::Kind::cancelled);
  auto* toggle = screen.findChildren<QCheckBox*>().front();
  toggle->click();
  rig.settle();
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(kit::saveScreenshot(screen, shot("categories"), QSize(760, 1900)));
  // The list server's failure can be copied.
  bool selectable = false;
  for (auto* label : screen.findChildren<kit::PlainTextLabel*>()) {
    if (label->text().contains(QStringLiteral("HTTP 503"))) selectable = label->isSelectable();
  }
  EXPECT_TRUE(selectable);
}

TEST_F(FilteringViewsTest, DNSFilterSettingsAndTheCopyButton) {
  kit::GroupedForm form;
  auto* column = new SectionColumn;
  addDNSFilterSettingsSections(*column, new DNSFilterSettingsViewModel(environment(), access()),
                               new DomainTesterViewModel(environment()));
  form.addWidget(column);
  rig.settle();
  QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
  form.findChild<QToolButton*>(QStringLiteral("copyAddress"))->click();
  const auto* data = QGuiApplication::clipboard()->mimeData();
  EXPECT_EQ(data->text(), QStringLiteral("192.168.1.10"));
  EXPECT_EQ(data->formats(), QStringList{QStringLiteral("text/plain")});
  EXPECT_TRUE(kit::saveScreenshot(form, shot("dns-settings"), QSize(760, 1500)));

  // The checklist is the setup's own view, its outcomes selectable for copying.
  // The view has no meta-object of its own: found by its C++ type.
  const auto checklistOf = [&form]() -> ConnectivityChecksView* {
    for (auto* widget : form.findChildren<QWidget*>()) {
      if (auto* view = dynamic_cast<ConnectivityChecksView*>(widget)) return view;
    }
    return nullptr;
  };
  ASSERT_NE(checklistOf(), nullptr);
  EXPECT_FALSE(checklistOf()->isVisibleTo(&form)) << "nothing before the first run";
  QPushButton* run = nullptr;
  for (auto* button : form.findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Test Connectivity")) run = button;
  }
  ASSERT_NE(run, nullptr);
  run->click();
  rig.settle();
  auto* checklist = checklistOf();
  ASSERT_NE(checklist, nullptr);
  ASSERT_TRUE(checklist->isVisibleTo(&form));
  int messages = 0;
  for (auto* label : checklist->findChildren<kit::PlainTextLabel*>()) {
    if (!label->text().isEmpty() && label->isSelectable()) ++messages;
  }
  EXPECT_EQ(messages, 5) << "each outcome can be copied";
  EXPECT_TRUE(kit::saveScreenshot(form, shot("dns-settings-checked"), QSize(760, 1700)));

  // The daemon's own words when its server failed can be copied too.
  auto failing = runningStatus();
  failing.dnsServerRunning = false;
  failing.dnsServerError = "Port 53 is already in use by another program.";
  rig.daemon->answerStatus(failing);
  refresh();
  bool selectable = false;
  for (auto* label : form.findChildren<kit::PlainTextLabel*>()) {
    if (label->text() == QString::fromStdString(*failing.dnsServerError)) selectable = label->isSelectable();
  }
  EXPECT_TRUE(selectable);

  // The tester, once per verdict.
  struct Case {
    const char* name;
    std::shared_ptr<Device> device;
    const char* domain;
  };
  const std::vector<Case> cases{{"allowed", nullptr, "example.com"},
                                {"redirected", phone, "www.google.com"},
                                {"rule", phone, "tiktok.com"},
                                {"device-blocked", console, "example.com"},
                                {"paused", laptop, "example.com"},
                                {"invalid", nullptr, "not a domain"}};
  for (const auto& c : cases) {
    kit::GroupedForm testerForm;
    auto* tester = new DomainTesterViewModel(environment());
    auto* testerColumn = new SectionColumn;
    addDomainTesterSection(*testerColumn, tester);
    testerForm.addWidget(testerColumn);
    tester->setDeviceID(c.device ? std::optional<UUID>(c.device->id()) : std::nullopt);
    tester->setDomain(QString::fromUtf8(c.domain));
    tester->runTest();
    rig.settle();
    EXPECT_TRUE(kit::saveScreenshot(testerForm, shot((std::string("tester-") + c.name).c_str()), QSize(640, 200)));
  }
}

TEST_F(FilteringViewsTest, SettingsSectionsOfTheLockAndTheNotifications) {
  kit::GroupedForm form;
  form.addWidget(makeAppLockSettings(environment()));
  rig.desktop->setPresent(false);
  form.addWidget(makeNotificationSettings(environment()));
  rig.settle();
  EXPECT_TRUE(kit::saveScreenshot(form, shot("lock-and-notifications"), QSize(760, 720)));
}

TEST_F(FilteringViewsTest, TheBadgeInEveryStateWithItsTooltipEscaped) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  auto status = runningStatus();
  status.dnsServerRunning = false;
  status.dnsServerError = "<b>bind</b> failed";
  const std::vector<Case> cases{
      {"running", [&] { rig.daemon->answerStatus(runningStatus()); }},
      {"problem", [&] { rig.daemon->answerStatus(status); }},
      {"unreachable", [&] { rig.daemon->goAway(); }},
      {"not-installed",
       [&] { rig.serviceManager->setFileState(std::string(HearthwallConstants::helperUnitName), "disabled"); }},
  };
  for (const auto& c : cases) {
    c.arrange();
    refresh();
    int presses = 0;
    HelperStatusBadge badge(new HelperStatusBadgeViewModel(app->helperManager(), [&] { ++presses; }));
    badge.click();
    EXPECT_EQ(presses, 1);
    if (std::string(c.name) == "problem") {
      EXPECT_EQ(badge.toolTip(), kit::toolTipText(QStringLiteral("<b>bind</b> failed")));
    }
    EXPECT_TRUE(kit::saveScreenshot(badge, shot((std::string("badge-") + c.name).c_str()), QSize(240, 36)));
  }
}

TEST_F(FilteringViewsTest, TheScanItemAndTheBanner) {
  rig.scanIssues = {{DiscoverySource::ping, "Ping needs a raw socket."},
                    {DiscoverySource::router, "The router refused the login."}};
  rig.scanNotes = {"Vendor names are unavailable: the bundled OUI table couldn't be loaded.",
                   "Two devices share 192.168.1.9."};
  const auto discovery = app->services()->discovery;
  QWidget strip;
  auto* layout = new QVBoxLayout(&strip);
  auto* item = new ScanToolbarItem(new ScanToolbarViewModel(discovery, rig.clock));
  auto* banner = new DiscoveryBanner(new DiscoveryBannerViewModel(discovery));
  layout->addWidget(item);
  layout->addWidget(banner);
  layout->addStretch();
  EXPECT_EQ(banner->maximumHeight(), 0) << "nothing to say: no space taken";
  item->findChild<QPushButton*>()->click();
  rig.settle();
  rig.clock.advance(120);
  EXPECT_GT(banner->maximumHeight(), 0);
  EXPECT_TRUE(kit::saveScreenshot(strip, shot("scan-and-banner"), QSize(620, 220)));
}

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
  MenuBarView view(new MenuBarViewModel(environment()), {}, {});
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
