// The status views as widgets over the whole service set on fakes: the daemon badge in every
// state (its tooltip escaped), the scan item and the discovery banner, pictured under
// build/screenshots/filtering/.
#include "support/FilteringViewsFixture.h"

#include <functional>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/status/DiscoveryBanner.h"
#include "Hearthwall/app/status/HelperStatusBadge.h"
#include "Hearthwall/app/status/ScanToolbarItem.h"
#include "core/Constants.h"
#include "platform/HelperSocket.h"

namespace hearthwall {
namespace {

using testsupport::FilteringViewsTest;
using testsupport::runningStatus;
using testsupport::shot;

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
      {"access-denied",
       [&] {
         rig.daemon->answer([](HelperOperation, const HelperBlob&) -> HelperBlob {
           throw HelperClientError(HelperClientErrorKind::accessDenied, "Permission denied");
         });
       }},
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
    // In the sidebar's width every word of the title is shown, on as many lines as it takes.
    constexpr int sidebarWidth = 200;
    const int height = badge.heightForWidth(sidebarWidth);
    badge.resize(sidebarWidth, height);
    badge.layout()->activate();
    auto* title = badge.findChild<QLabel*>();
    ASSERT_NE(title, nullptr);
    const QRect needed = title->fontMetrics().boundingRect(QRect(0, 0, title->width(), 10000), Qt::TextWordWrap,
                                                           title->text());
    EXPECT_LE(needed.height(), title->height()) << c.name << ": " << title->text().toStdString();
    EXPECT_TRUE(
        kit::saveScreenshot(badge, shot((std::string("badge-") + c.name).c_str()), QSize(sidebarWidth, height)));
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

}  // namespace
}  // namespace hearthwall
