// The notification service on virtual time with a recording notification server, a scripted
// daemon and an in-memory store: the two settings and their readings, whether the desktop shows
// notifications, the monitor's cycle and its own refresh of the daemon's state, the log check's
// kinds, keys and hourly throttle, the health check's transitions, the new-device texts, posts
// suppressed while no server answers, and start at login.
#include <gtest/gtest.h>

#include "Hearthwall/services/NotificationService.h"
#include "HearthwallData/DeviceRepository.h"
#include "HearthwallData/ModelContainer.h"
#include "Hearthwall/testing/QueryLogDaemon.h"
#include "Hearthwall/testing/ServiceRig.h"
#include "testing/FakeDesktopNotifications.h"
#include "testing/FakeLaunchAtLogin.h"
#include "testing/FakeServiceManager.h"
#include "testing/MemorySettingsSuite.h"
#include "testing/RecordingLogger.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using Kind = NotificationService::Kind;
using Authorization = NotificationService::Authorization;
using testsupport::entryAt;

// The four kinds written out by hand. The first test expects this set whenever the stored choice
// is missing or can't be used as a whole.
const std::set<Kind> allKinds{Kind::newDevices, Kind::bypassAttempts, Kind::adultContent, Kind::filterProblems};

// Each test gets a fresh rig, store, settings suite and desktop, with a service already made over
// them but not started. Tests either drive the service directly through check() and checkHealth(),
// or start its monitor and move rig.main. Results arrive only once rig.settle() has run the queued
// work, so expectations come after a settle.
class NotificationTest : public testing::Test {
 protected:
  void SetUp() override {
    // The handler reads `status` and `log` through `this` at the time of each request. A test can
    // therefore change `status` between two monitor cycles and the next getStatus answer carries
    // the change.
    rig.daemon->answer([this](HelperOperation operation, const HelperBlob& body) {
      if (operation == HelperOperation::getStatus) return HelperCoding::encode(status);
      return log.answer()(operation, body);
    });
    status = testsupport::runningStatus();
    make();
  }

  // Builds the service from whatever `defaults` points to now and replaces the previous one. A
  // test that wants other stored settings swaps `defaults` first and then calls this again.
  void make() {
    NotificationService::Dependencies dependencies;
    dependencies.context = &container->mainContext();
    dependencies.defaults = defaults;
    dependencies.client = rig.client;
    dependencies.notifications = server;
    dependencies.launchAtLogin = launch;
    dependencies.clock = &rig.clock;
    dependencies.logger = logger;
    notifications = NotificationService::make(rig.work, dependencies);
  }
  // Tests that expect something in server->shown() need this first, or a monitor start, which also
  // asks the desktop. A failed ASSERT here leaves only this helper, not the calling test.
  void authorize() {
    notifications->requestAuthorization();
    rig.settle();
    ASSERT_EQ(notifications->authorization().get(), Authorization::authorized);
  }
  // A stored device with this name; its id.
  UUID device(const std::string& mac, const std::string& name) {
    DiscoveredDevice found;
    found.mac = *MACAddress::parse(mac);
    found.hostname = name;
    found.isOnline = true;
    // The name goes in as the hostname, and the record is then found by its display name. The loop
    // returns the first match, so names have to differ within one test.
    DeviceRepository(container->mainContext()).apply({found}, rig.clock.now());
    for (const auto& record : container->mainContext().fetch<Device>()) {
      if (record->displayName() == name) return record->id();
    }
    // gtest's ASSERT macros need a function returning void, so a missing record ends the test by
    // an exception instead of handing back a wrong id.
    throw std::logic_error("no such device");
  }
  // Runs one log check at the present clock time, without waiting for the monitor's minute. The
  // settle lets the fetch and the posts it leads to finish before the caller looks at them.
  void check() {
    notifications->processLog();
    rig.settle();
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> shown;
    for (const auto& notification : server->shown()) shown.push_back(notification.summary);
    return shown;
  }

  // Members are destroyed in reverse order. The service holds plain pointers to rig.clock and to
  // the container's main context, so it is declared after both and goes before them. Keep
  // `notifications` last.
  testsupport::ServiceRig rig;
  testsupport::QueryLogDaemon log;
  HelperStatus status;
  std::unique_ptr<ModelContainer> container = ModelContainer::openInMemory();
  std::shared_ptr<MemorySettingsSuite> defaults = std::make_shared<MemorySettingsSuite>();
  std::shared_ptr<FakeDesktopNotifications> server = std::make_shared<FakeDesktopNotifications>();
  std::shared_ptr<FakeLaunchAtLogin> launch = std::make_shared<FakeLaunchAtLogin>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<NotificationService> notifications;
};

TEST_F(NotificationTest, TheStoredKindsAndTheTrayChoiceAreReadAsTheyStand) {
  // A missing optional means the key is not written at all. An array of strings is taken as a
  // choice, with unknown or wrongly cased names dropped, so an empty array means no kinds.
  // Anything else falls back to all four: ["adultContent", 2] gives all kinds, not just adult
  // content, because one element is not a string.
  const std::vector<std::pair<std::optional<Json>, std::set<Kind>>> stored{
      {std::nullopt, allKinds},
      {Json::array(), {}},
      {Json::array({"bogus", "Adultcontent"}), {}},
      {Json::array({"adultContent", "bogus", "newDevices"}), {Kind::adultContent, Kind::newDevices}},
      {Json::array({1, 2}), allKinds},
      {Json::array({"adultContent", 2}), allKinds},
      {Json("newDevices"), allKinds},
      {Json(nullptr), allKinds},
  };
  for (const auto& [value, kinds] : stored) {
    // A new suite for each row, so that a value written for an earlier row can't answer for one
    // where the key should be missing.
    defaults = std::make_shared<MemorySettingsSuite>();
    if (value) defaults->set(NotificationService::enabledKey, *value);
    make();
    EXPECT_EQ(notifications->enabled().get(), kinds) << (value ? value->dump() : "missing");
  }

  // Only a real JSON boolean counts. The string "NO" and the number 0 are not converted to false
  // but read as the default, which is true.
  const std::vector<std::pair<std::optional<Json>, bool>> tray{
      {std::nullopt, true}, {Json(false), false}, {Json(true), true}, {Json("NO"), true}, {Json(0), true}};
  for (const auto& [value, shown] : tray) {
    defaults = std::make_shared<MemorySettingsSuite>();
    if (value) defaults->set(NotificationService::showInTrayKey, *value);
    make();
    EXPECT_EQ(notifications->showInTray().get(), shown) << (value ? value->dump() : "missing");
  }
  EXPECT_EQ(notifications->authorization().get(), Authorization::notDetermined);
  EXPECT_EQ(server->capabilityReads(), 0) << "creation starts nothing";
}

TEST_F(NotificationTest, ChoicesAreStoredAndTurningAKindOnAsksTheDesktop) {
  notifications->setShowInTray(true);
  notifications->setShowInTray(true);
  EXPECT_EQ(defaults->writes(NotificationService::showInTrayKey), 2) << "written on every assignment";
  notifications->setShowInTray(false);
  EXPECT_EQ(defaults->object(NotificationService::showInTrayKey), Json(false));

  // Nothing was stored for the kinds yet, so these two calls start from the default of all four.
  // What remains is written as an array in the order of the enum, which the comparison below
  // depends on.
  notifications->setEnabled(Kind::adultContent, false);
  notifications->setEnabled(Kind::newDevices, false);
  rig.settle();
  EXPECT_EQ(server->capabilityReads(), 0) << "turning kinds off asks nothing";
  EXPECT_EQ(defaults->object(NotificationService::enabledKey), Json::array({"bypassAttempts", "filterProblems"}));
  // This is the first call to turn a kind on, so the single capability read below comes from it
  // alone. Its answer also moves the authorization on from notDetermined.
  notifications->setEnabled(Kind::newDevices, true);
  rig.settle();
  EXPECT_EQ(server->capabilityReads(), 1);
  EXPECT_EQ(notifications->authorization().get(), Authorization::authorized);
  EXPECT_EQ(notifications->enabled().get(),
            (std::set<Kind>{Kind::newDevices, Kind::bypassAttempts, Kind::filterProblems}));

  // No notification server answers: denied.
  server->setPresent(false);
  notifications->requestAuthorization();
  rig.settle();
  EXPECT_EQ(notifications->authorization().get(), Authorization::denied);
}

TEST_F(NotificationTest, TheMonitorComesAMinuteAfterTheFirstStartAndReadsBlockedLookupsSinceThen) {
  HelperManager::Dependencies dependencies;
  dependencies.serviceManager = std::make_shared<FakeServiceManager>();
  dependencies.client = rig.client;
  auto manager = HelperManager::make(rig.work, dependencies);
  // Separates the start from the service's creation by 30 s. A first window counted from creation
  // would fail the comparison with `startedAt` below.
  rig.clock.advance(30);
  const Moment startedAt = rig.clock.now();
  notifications->start(manager);
  EXPECT_TRUE(notifications->isMonitoring());
  rig.main.advance(10s);
  rig.settle();
  notifications->start(manager);  // the tray window opens: no second monitor, the window kept
  // 10 s and 49 s make 59 s since the first start, one short of the first check. Had the second
  // start begun the minute again, the check would come at 70 s and the next step would find no
  // request.
  rig.main.advance(49s);
  rig.settle();
  EXPECT_TRUE(log.logRequests().empty());
  rig.main.advance(1s);
  rig.settle();
  ASSERT_EQ(log.logRequests().size(), 1u);
  EXPECT_EQ(log.logRequests()[0],
            QueryLogRequest(std::nullopt, startedAt, std::nullopt, QueryResult::blocked, std::nullopt, 500));
  EXPECT_EQ(server->capabilityReads(), 2) << "every start asks the desktop again";
  rig.main.advance(60s);
  rig.settle();
  ASSERT_EQ(log.logRequests().size(), 2u);
  EXPECT_EQ(log.logRequests()[1].since, startedAt.adding(60)) << "each window starts where the last ended";

  // Drops the fixture's reference. If the monitor's timer kept the service alive, the ten minutes
  // that follow would bring further requests.
  notifications.reset();
  rig.main.advance(600s);
  rig.settle();
  EXPECT_EQ(log.logRequests().size(), 2u) << "the monitor ends with the service";
}

TEST_F(NotificationTest, TheMonitorNoticesAStoppedFilterWithNoWindowOpen) {
  auto services = std::make_shared<FakeServiceManager>();
  services->install("hearthwall-helper.service", {"enabled", "active"});
  HelperManager::Dependencies dependencies;
  dependencies.serviceManager = services;
  dependencies.client = rig.client;
  // Answers the legacy helper question with a fixed no, so the manager's state rests on the
  // scripted unit and the daemon's status alone.
  dependencies.isLegacyRunning = [](const LegacyHelper&) { return false; };
  auto manager = HelperManager::make(rig.work, dependencies);
  notifications->start(manager);
  rig.settle();
  // The first cycle has to see the filter running, since a stop is only told after a healthy
  // state. No authorize() is needed here because start() asks the desktop itself.
  rig.main.advance(60s);
  rig.settle();
  EXPECT_TRUE(server->shown().empty());

  // Nobody else refreshes the manager: the monitor's own refresh sees the DNS server stop.
  status.dnsServerRunning = false;
  status.dnsServerError = "Port 53 is in use by another program.";
  rig.main.advance(60s);
  rig.settle();
  EXPECT_EQ(titles(), std::vector<std::string>{"Hearthwall's filter stopped"});
  // The status still says stopped in this cycle. The state has not changed since the last one, so
  // no second notification follows.
  rig.main.advance(60s);
  rig.settle();
  EXPECT_EQ(server->shown().size(), 1u) << "once per stop";
}

TEST_F(NotificationTest, BlockedLookupsNotifyOncePerDeviceAndCategoryEachHour) {
  authorize();
  // The name holds a quote, angle brackets and an ampersand, to show that the service passes it on
  // unchanged.
  const UUID tablet = device("a8:00:00:00:00:01", "Kid's <Tablet> & co");
  const UUID unknown = UUID::random();
  // The window opened when the service was made. One second before the entries and one after them
  // keep them clear of both ends of the window.
  rig.clock.advance(1);
  const Moment now = rig.clock.now();
  // Newest first as the daemon lists them.
  for (int i = 0; i < 3; ++i) {
    // Three equal lookups share one device and category, so they give one notification. The
    // nordvpn.com entry below has the same device but another category and gets its own.
    log.log(entryAt(now, "dns.google", "192.168.1.20", QueryResult::blocked, BlockCategory::doh, tablet));
  }
  log.log(entryAt(now, "nordvpn.com", "192.168.1.20", QueryResult::blocked, BlockCategory::vpnProxy, tablet));
  log.log(entryAt(now, "adult.example", "192.168.1.20", QueryResult::blocked, BlockCategory::adult, tablet));
  log.log(entryAt(now, "mask.icloud.com", "192.168.1.30", QueryResult::blocked, BlockCategory::privateRelay));
  log.log(entryAt(now, "doh.example", "192.168.1.40", QueryResult::blocked, BlockCategory::doh, unknown));
  // These blocks belong to neither the bypass nor the adult kind, and the entry after the loop has
  // no category. Of the twelve entries logged, these five give nothing and the other seven give
  // five notifications.
  for (const auto category :
       {BlockCategory::gambling, BlockCategory::social, BlockCategory::games, BlockCategory::unsafeSearch}) {
    log.log(entryAt(now, "other.example", "192.168.1.20", QueryResult::blocked, category, tablet));
  }
  log.log(entryAt(now, "rule.example", "192.168.1.20", QueryResult::blocked, std::nullopt, tablet));
  rig.clock.advance(1);
  check();

  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& notification : server->shown()) shown.emplace_back(notification.summary, notification.body);
  // Sorted because the order of the posts is not what is tested. Pairs compare by summary first
  // and then by body, which puts dns.google before nordvpn.com for the tablet.
  std::sort(shown.begin(), shown.end());
  const std::vector<std::pair<std::string, std::string>> expected{
      {"192.168.1.30 tried to get around Hearthwall",
       "It looked up mask.icloud.com (iCloud Private Relay). Hearthwall blocked it."},
      {"192.168.1.40 tried to get around Hearthwall",
       "It looked up doh.example (Encrypted DNS (DoH)). Hearthwall blocked it."},
      {"Adult content blocked on Kid's <Tablet> & co", "Hearthwall blocked adult.example."},
      {"Kid's <Tablet> & co tried to get around Hearthwall",
       "It looked up dns.google (Encrypted DNS (DoH)). Hearthwall blocked it."},
      {"Kid's <Tablet> & co tried to get around Hearthwall",
       "It looked up nordvpn.com (VPNs and proxies). Hearthwall blocked it."},
  };
  EXPECT_EQ(shown, expected) << "plain text: the notification layer escapes it for the server";

  // The same device and category, checked 3599 s after its notification: nothing; at 3600 s:
  // again.
  const Moment notifiedAt = rig.clock.now();
  log.log(
      entryAt(notifiedAt.adding(3598), "dns.google", "192.168.1.20", QueryResult::blocked, BlockCategory::doh, tablet));
  // The hour counts from the check that notified, not from the lookup. This check is 3599 s later,
  // so the entry is held back, and it is also used up, since the next window starts here.
  rig.clock.setNow(notifiedAt.adding(3599));
  check();
  EXPECT_EQ(server->shown().size(), 5u);
  // A new entry is needed for the next check, because the one at 3598 s lies before its window. At
  // exactly 3600 s the throttle has ended, so the count goes from five to six.
  log.log(entryAt(notifiedAt.adding(3599.5), "dns.google", "192.168.1.20", QueryResult::blocked, BlockCategory::doh,
                  tablet));
  rig.clock.setNow(notifiedAt.adding(3600));
  check();
  ASSERT_EQ(server->shown().size(), 6u);
  EXPECT_EQ(server->shown().back().summary, "Kid's <Tablet> & co tried to get around Hearthwall");
}

TEST_F(NotificationTest, KindsThatAreOffReadNothingAndLeaveNoThrottleBehind) {
  authorize();
  const UUID tablet = device("a8:00:00:00:00:01", "Tablet");
  // These two are the kinds that come from blocked lookups. With both off, a check sends the
  // daemon no request, although new devices and filter problems are still on.
  notifications->setEnabled(Kind::bypassAttempts, false);
  notifications->setEnabled(Kind::adultContent, false);
  rig.settle();
  rig.clock.advance(10);
  check();
  EXPECT_TRUE(log.logRequests().empty()) << "nothing to look for";

  // The clock has moved only by the 10 s above, so this is when the service was made. The check
  // that read nothing must not have moved the window's start.
  const Moment created = rig.clock.now().adding(-10);
  notifications->setEnabled(Kind::adultContent, true);
  rig.settle();
  log.log(entryAt(rig.clock.now(), "dns.google", "192.168.1.20", QueryResult::blocked, BlockCategory::doh, tablet));
  rig.clock.advance(1);
  // This check does fetch, and so moves the window past the bypass lookup. That is why turning the
  // kind on afterwards can't find it again.
  check();
  ASSERT_EQ(log.logRequests().size(), 1u);
  EXPECT_EQ(log.logRequests()[0].since, created) << "the window still starts at the older time";
  EXPECT_TRUE(server->shown().empty()) << "a bypass lookup with only adult content on";

  // Turning bypass attempts on later does not bring it back: its window has passed.
  notifications->setEnabled(Kind::bypassAttempts, true);
  rig.settle();
  rig.clock.advance(1);
  check();
  EXPECT_TRUE(server->shown().empty());
  // Nor did it leave a throttle time: the next one notifies.
  log.log(entryAt(rig.clock.now(), "dns.google", "192.168.1.20", QueryResult::blocked, BlockCategory::doh, tablet));
  // Same device and category as the lookup that was passed over. Had that one started the hour,
  // this one, two seconds later, would be held back.
  rig.clock.advance(1);
  check();
  EXPECT_EQ(server->shown().size(), 1u);
}

TEST_F(NotificationTest, AFailedFetchIsDroppedAndItsWindowNotAskedAgain) {
  authorize();
  rig.clock.advance(1);
  log.log(entryAt(rig.clock.now(), "adult.example", "192.168.1.20", QueryResult::blocked, BlockCategory::adult));
  rig.clock.advance(1);
  rig.daemon->goAway();
  check();
  // Only the log's answers are put back, without the status branch from SetUp(), as processLog()
  // is the only thing driven here.
  rig.daemon->answer(log.answer());
  rig.clock.advance(1);
  // The failed check at 2 s had already moved the window on, so this one starts there. The entry
  // from 1 s falls before it and is lost, even though the daemon answers again.
  check();
  EXPECT_TRUE(server->shown().empty());
  EXPECT_TRUE(logger->lines().empty()) << "dropped without a log line";
}

TEST_F(NotificationTest, WhileNoServerAnswersPostsAreLoggedAndTheThrottleStillStarts) {
  server->setPresent(false);
  notifications->requestAuthorization();
  rig.settle();
  ASSERT_EQ(notifications->authorization().get(), Authorization::denied);
  rig.clock.advance(1);
  log.log(entryAt(rig.clock.now(), "dns.google", "192.168.1.20", QueryResult::blocked, BlockCategory::doh));
  rig.clock.advance(1);
  check();
  // The log line carries the title without the body, so the looked-up name does not appear in it.
  EXPECT_EQ(logger->messages(),
            std::vector<std::string>{
                "Notification suppressed (not authorized): 192.168.1.20 tried to get around Hearthwall"});
  EXPECT_EQ(logger->lines()[0].level, LogLevel::info);

  server->setPresent(true);
  authorize();
  // Neither entry has a device id, so the throttle has to recognise the device by its address. The
  // desktop accepts posts by now, which leaves the running hour as the only reason for silence.
  log.log(entryAt(rig.clock.now(), "dns.google", "192.168.1.20", QueryResult::blocked, BlockCategory::doh));
  rig.clock.advance(1);
  check();
  EXPECT_TRUE(server->shown().empty()) << "within the hour of the suppressed one";
}

TEST_F(NotificationTest, AStoppedFilterNotifiesOnlyAfterItWasSeenHealthy) {
  authorize();
  // Builds a running state from the two fields that vary here: whether the DNS server serves, and
  // the DNS switch, which may be unknown.
  auto running = [](bool serving, std::optional<bool> enabled) {
    auto status = testsupport::runningStatus();
    status.dnsServerRunning = serving;
    status.dnsEnabled = enabled;
    return HelperState::running(status);
  };
  // Down from the start: nothing, since it was never seen healthy.
  notifications->checkHealth(
      HelperState::unreachable("Could not connect to the Hearthwall helper: Connection refused"));
  notifications->checkHealth(HelperState::unknown());
  // DNS switched off counts as healthy; an unknown switch with the server down does not.
  notifications->checkHealth(running(false, false));
  // The step from healthy to not healthy is what notifies. The call before this one supplied the
  // healthy side, so exactly one post is expected from the four states so far.
  notifications->checkHealth(running(false, std::nullopt));
  rig.settle();
  ASSERT_EQ(server->shown().size(), 1u);
  EXPECT_EQ(server->shown()[0].summary, "Hearthwall's filter stopped");
  EXPECT_EQ(server->shown()[0].body,
            "Devices using this computer for DNS may have no internet or no filtering. "
            "Open Hearthwall → Settings to fix it. ")
      << "the final space stays without a detail";

  // Seeing the filter healthy again makes the next stop count as a new one. The state after it
  // brings its own detail, which is appended to the fixed text.
  notifications->checkHealth(running(true, true));
  notifications->checkHealth(HelperState::notInstalled());
  rig.settle();
  ASSERT_EQ(server->shown().size(), 2u);
  EXPECT_EQ(server->shown()[1].body,
            "Devices using this computer for DNS may have no internet or no filtering. "
            "Open Hearthwall → Settings to fix it. Install the helper to enable DNS filtering.");

  // With the kind off, the change is recorded but not told, and not told later either.
  notifications->checkHealth(running(true, true));
  notifications->setEnabled(Kind::filterProblems, false);
  // The stop is noted while its kind is off. When the same error comes again with the kind on, it
  // is no longer a change, so the count stays at two.
  notifications->checkHealth(HelperState::error("Couldn't remove helper: Access denied"));
  notifications->setEnabled(Kind::filterProblems, true);
  notifications->checkHealth(HelperState::error("Couldn't remove helper: Access denied"));
  rig.settle();
  EXPECT_EQ(server->shown().size(), 2u);
}

TEST_F(NotificationTest, NewDevicesAreNamedUpToThree) {
  authorize();
  notifications->notifyNewDevices({"Anna's phone"});
  // The count covers all four names while the list stops after the third, so "d" is counted but
  // not named.
  notifications->notifyNewDevices({"a", "b", "c", "d"});
  notifications->notifyNewDevices({"x", "y"});
  // An empty list posts nothing, which is why four calls give three notifications.
  notifications->notifyNewDevices({});
  rig.settle();
  const std::string hint = " Assign it to a person in Hearthwall to filter it.";
  ASSERT_EQ(server->shown().size(), 3u);
  EXPECT_EQ(server->shown()[0].summary, "New device on your network");
  EXPECT_EQ(server->shown()[0].body, "Anna's phone joined your network." + hint);
  EXPECT_EQ(server->shown()[1].body, "4 new devices joined: a, b, c." + hint);
  EXPECT_EQ(server->shown()[2].body, "2 new devices joined: x, y." + hint);

  notifications->setEnabled(Kind::newDevices, false);
  notifications->notifyNewDevices({"z"});
  rig.settle();
  EXPECT_EQ(server->shown().size(), 3u);
}

TEST_F(NotificationTest, StartAtLoginPassesTheEntrysFailureOn) {
  std::vector<std::string> outcomes;
  // Keeps both outcomes as text in the order they arrive. Each call is settled before the next, so
  // the first entry belongs to switching on and the second to switching off.
  auto record = [&](Outcome<void> outcome) { outcomes.push_back(outcome.ok() ? "ok" : outcome.errorDescription()); };
  notifications->setLaunchAtLogin(true, record);
  rig.settle();
  launch->failNextChange(EACCES);
  notifications->setLaunchAtLogin(false, record);
  rig.settle();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "create /home/user/.config/autostart: Permission denied"}));
  // The fake lists the refused change as well, so this shows that the service did pass the request
  // on. Whether it took effect is the next check.
  EXPECT_EQ(launch->changes(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(launch->isEnabled()) << "the failed change left it on";
}

TEST(NotificationKinds, StoredStringsInOrder) {
  // These strings are what the settings hold. Changing one would make a stored choice read as an
  // unknown name, which is dropped, so that kind would silently turn off for whoever had it on.
  const std::vector<std::string> raw{"newDevices", "bypassAttempts", "adultContent", "filterProblems"};
  // Fatal on purpose: the loop indexes both lists by the same number, so their sizes have to agree
  // first. A kind added to the enum fails here until its string is listed.
  ASSERT_EQ(allCases<NotificationService::Kind>().size(), raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    EXPECT_EQ(toStored(allCases<NotificationService::Kind>()[i]), raw[i]);
    EXPECT_EQ(fromStored<NotificationService::Kind>(raw[i]), allCases<NotificationService::Kind>()[i]);
  }
  // Reading is case-sensitive, and an unknown string gives no value instead of some default kind.
  EXPECT_EQ(fromStored<NotificationService::Kind>("NewDevices"), std::nullopt);
}

}  // namespace
}  // namespace hearthwall
