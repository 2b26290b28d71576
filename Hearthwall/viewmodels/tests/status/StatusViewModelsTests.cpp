// The small status views over the whole service set on fakes: the daemon badge per state, the
// scan button and the discovery banner.
#include <gtest/gtest.h>

#include "Hearthwall/testing/AppRig.h"
#include "Hearthwall/viewmodels/status/DiscoveryBannerViewModel.h"
#include "Hearthwall/viewmodels/status/HelperStatusBadgeViewModel.h"
#include "Hearthwall/viewmodels/status/ScanToolbarViewModel.h"

namespace hearthwall {
namespace {

using testsupport::runningStatus;

class StatusViewsTest : public testing::Test {
 protected:
  const AppServices& services() const { return *app->services(); }
  void answer(const HelperStatus& status) {
    rig.daemon->answerStatus(status);
    refresh();
  }
  void refresh() {
    app->helperManager()->refresh();
    rig.settle();
  }

  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app = rig.make();
};

TEST_F(StatusViewsTest, TheBadgePerDaemonState) {
  int presses = 0;
  HelperStatusBadgeViewModel badge(app->helperManager(), [&] { ++presses; });
  struct Expected {
    const char* title;
    StatusTint dot;
    bool attention;
    const char* tooltip;
  };
  const auto check = [&](const Expected& expected) {
    EXPECT_EQ(badge.title().toStdString(), expected.title);
    EXPECT_EQ(badge.dot(), expected.dot);
    EXPECT_EQ(badge.needsAttention(), expected.attention);
    EXPECT_EQ(badge.tooltip().toStdString(), expected.tooltip);
  };
  {
    SCOPED_TRACE("before the first refresh");
    check({"Checking helper\u2026", StatusTint::gray, true, "Checking helper\u2026"});
  }
  auto status = runningStatus();
  answer(status);
  {
    SCOPED_TRACE("running");
    check({"Helper running", StatusTint::green, false, "Helper running"});
  }
  status.dnsServerRunning = false;
  status.dnsEnabled = false;
  answer(status);
  {
    SCOPED_TRACE("running with DNS switched off");
    check({"Helper running", StatusTint::green, false, "Helper running"});
  }
  // The daemon's own error text goes into the tooltip; the view escapes it there.
  status.dnsEnabled.reset();
  status.dnsServerError = "<b>bind</b> failed & port 53 in use";
  answer(status);
  {
    SCOPED_TRACE("server down");
    check({"DNS filter not running", StatusTint::orange, true, "<b>bind</b> failed & port 53 in use"});
  }
  status = runningStatus();
  status.protocolVersion = 7;
  answer(status);
  {
    SCOPED_TRACE("outdated");
    check({"Helper out of date", StatusTint::orange, true,
           "Installed helper is protocol v7; this app needs v8. Reinstall it."});
  }
  rig.daemon->goAway();
  refresh();
  {
    SCOPED_TRACE("installed, and nothing listens: stopped");
    check({"Helper not running", StatusTint::red, true,
           "The helper is installed but not running. Start it with Start Helper in Settings, or as root: systemctl "
           "start hearthwall-helper.service"});
  }
  rig.serviceManager->setFileState(std::string(HearthwallConstants::helperUnitName), "disabled");
  refresh();
  {
    SCOPED_TRACE("not installed");
    check({"Helper not installed", StatusTint::orange, true, "Install the helper to enable DNS filtering."});
  }
  badge.press();
  answer(runningStatus());
  badge.press();
  EXPECT_EQ(presses, 2) << "every press, also with nothing to attend to";
}

// A running daemon that filters but refused the household's rules is no all-clear; one that took
// them, or is switched off, is.
TEST_F(StatusViewsTest, TheBadgeIsGreenOnlyWhileTheRulesGotIn) {
  HelperStatusBadgeViewModel badge(
      app->helperManager(), [] {}, nullptr, services().filterSync);
  rig.daemon->answer([](HelperOperation operation, const HelperBlob&) {
    if (operation == HelperOperation::getStatus) return HelperCoding::encode(runningStatus());
    return HelperCoding::encode(HelperReply::failure("The configuration couldn't be saved: the disk is full."));
  });
  services().filterSync->start();
  rig.main.advance(FilterSyncService::saveDelay);
  refresh();
  EXPECT_EQ(badge.title().toStdString(), "Rules not applied");
  EXPECT_EQ(badge.dot(), StatusTint::orange);
  EXPECT_TRUE(badge.needsAttention());
  EXPECT_EQ(badge.tooltip().toStdString(), "The configuration couldn't be saved: the disk is full.");

  auto off = runningStatus();
  off.dnsServerRunning = false;
  off.dnsEnabled = false;
  answer(off);
  EXPECT_EQ(badge.title().toStdString(), "Helper running") << "nothing to filter, nothing to apply";

  rig.daemon->answerStatus(runningStatus());
  services().filterSync->scheduleSync(std::chrono::nanoseconds::zero());
  refresh();
  EXPECT_EQ(badge.title().toStdString(), "Helper running");
  EXPECT_EQ(badge.dot(), StatusTint::green);
  EXPECT_FALSE(badge.needsAttention());

  // Another account's app sent its household after ours: said, not taken for ours.
  auto other = runningStatus();
  other.configurationGeneratedAt = services().filterSync->lastApplied().get()->generatedAt.adding(60);
  answer(other);
  EXPECT_EQ(badge.title().toStdString(), "Another household in force");
  EXPECT_EQ(badge.dot(), StatusTint::orange);
  EXPECT_TRUE(badge.needsAttention());
  EXPECT_EQ(badge.tooltip().toStdString(),
            "Another account on this computer sent its household's rules after yours, and the helper filters with "
            "them. Yours are sent again at your next change.");
}

TEST_F(StatusViewsTest, TheScanButtonShowsScanningThenTheSummary) {
  ScanToolbarViewModel item(services().discovery, rig.clock);
  EXPECT_FALSE(item.summary()) << "no scan saved yet: the button alone";
  EXPECT_TRUE(item.scanEnabled());
  DiscoveredDevice phone;
  phone.mac = *MACAddress::parse("aa:bb:cc:00:00:01");
  phone.ipv4 = "192.168.1.20";
  phone.isOnline = true;
  rig.found = {phone};
  item.scan();
  rig.main.runReady();
  EXPECT_TRUE(item.isScanning());
  EXPECT_FALSE(item.scanEnabled());
  EXPECT_FALSE(item.summary());
  item.scan();  // a second press while scanning starts nothing
  rig.settle();
  EXPECT_EQ(rig.scans, 1);
  EXPECT_FALSE(item.isScanning());
  EXPECT_EQ(item.summary()->toStdString(), "1 online \u00B7 now");
  rig.clock.advance(300);
  EXPECT_EQ(item.summary()->toStdString(), "1 online \u00B7 5 minutes ago");
}

TEST_F(StatusViewsTest, TheBannerListsIssuesInSourceOrderAndNotesUntilPutAway) {
  // Scans report problems of two sources and three notes.
  rig.scanIssues = {{DiscoverySource::ping, "Ping needs a raw socket."},
                    {DiscoverySource::router, "The router refused the login."}};
  rig.scanNotes = {"mDNS names may be missing.", "Two devices share 192.168.1.9.", "The router's list was empty."};
  const auto discovery = services().discovery;
  DiscoveryBannerViewModel banner(discovery);
  EXPECT_FALSE(banner.isVisible()) << "nothing to say: no banner at all";
  discovery->scan();
  rig.settle();
  using Line = DiscoveryBannerViewModel::Line;
  using LineKind = DiscoveryBannerViewModel::LineKind;
  const std::vector<Line> expected{
      {LineKind::issue, "Router device list: The router refused the login.", "exclamationmark.triangle.fill"},
      {LineKind::issue, "Ping sweep: Ping needs a raw socket.", "exclamationmark.triangle.fill"},
      {LineKind::note, "mDNS names may be missing.", "info.circle.fill"},
      {LineKind::note, "Two devices share 192.168.1.9.", "info.circle.fill"},
      {LineKind::note, "The router's list was empty.", "info.circle.fill"},
  };
  EXPECT_EQ(banner.lines(), expected);

  // One close button puts every note away, also the notes of later scans.
  banner.dismissNotes();
  EXPECT_EQ(banner.lines(), std::vector<Line>(expected.begin(), expected.begin() + 2));
  rig.scanNotes = {"A new note."};
  discovery->scan();
  rig.settle();
  EXPECT_EQ(banner.lines().size(), 2u);
  // A new banner (the screen came back) shows them again.
  DiscoveryBannerViewModel fresh(discovery);
  EXPECT_EQ(fresh.lines().back().text.toStdString(), "A new note.");
}

}  // namespace
}  // namespace hearthwall
