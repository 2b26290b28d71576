// The configuration sync on virtual time over an in-memory store and a scripted daemon: the first
// sync and its debounce, skipped documents, the states, the reset that forces a send, sends that
// wait for each other, a daemon that never answers, records that cannot be read, and the statuses
// that show a daemon without the household's rules (and the wait before a refusing one is asked again).
#include <gtest/gtest.h>

#include "Hearthwall/services/DoublingWait.h"
#include "Hearthwall/services/FilterSyncService.h"
#include "Hearthwall/services/HouseholdSaveObserver.h"
#include "Hearthwall/services/RouterService.h"
#include "HearthwallData/DeviceRepository.h"
#include "HearthwallData/ModelContainer.h"
#include "Hearthwall/testing/ServiceRig.h"
#include "testing/FakeTimeZoneSource.h"
#include "testing/MemorySettingsSuite.h"
#include "platform/HelperSocket.h"
#include "testing/RecordingLogger.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using State = FilterSyncService::State;

HelperBlob blobOf(std::string_view text) { return HelperBlob(text.begin(), text.end()); }

class FilterSyncTest : public testing::Test {
 protected:
  void SetUp() override {
    FilterSyncService::Dependencies dependencies;
    dependencies.context = &container->mainContext();
    dependencies.settings = settings;
    dependencies.client = rig.client;
    dependencies.clock = &rig.clock;
    dependencies.timeZone = [this] {
      if (zone.empty()) throw std::runtime_error("The time zone database is unreadable.");
      return zone;
    };
    dependencies.logger = log;
    sync = FilterSyncService::make(rig.main, dependencies);
    saves.emplace(sync, std::weak_ptr<RouterService>());
    observation = sync->state().observe([this](const State& state) { states.push_back(state.kind()); });
    rig.daemon->answerStatus(testsupport::runningStatus());
  }

  DeviceRepository repository() { return DeviceRepository(container->mainContext()); }
  // Lets every worker job and due task run after moving time on.
  void after(std::chrono::nanoseconds duration) {
    rig.main.advance(duration);
    rig.settle();
  }
  int sends() const { return rig.daemon->count(HelperOperation::applyConfiguration); }

  testsupport::ServiceRig rig;
  std::unique_ptr<ModelContainer> container = ModelContainer::openInMemory();
  std::shared_ptr<FilterSettings> settings = std::make_shared<FilterSettings>(std::make_shared<MemorySettingsSuite>());
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::string zone = "Europe/Berlin";
  std::shared_ptr<FilterSyncService> sync;
  // The store's saves reach the sync as they do in the app.
  std::optional<HouseholdSaveObserver> saves;
  std::vector<State::Kind> states;
  Observation observation;
};

TEST_F(FilterSyncTest, TheFirstSyncRunsFourTenthsOfASecondAfterStartAndEndsSynced) {
  sync->start();
  after(399ms);
  EXPECT_EQ(sends(), 0);
  rig.main.advance(1ms);
  EXPECT_EQ(sync->state().get(), State::syncing()) << "the send waits on the worker";
  const Moment sentAt = rig.clock.now();
  rig.settle();
  EXPECT_EQ(states, (std::vector<State::Kind>{State::Kind::syncing, State::Kind::synced}));
  EXPECT_EQ(sync->state().get(), State::synced(sentAt));
  ASSERT_EQ(rig.daemon->applied().size(), 1u);
  EXPECT_EQ(sync->lastApplied().get(), rig.daemon->applied()[0]);
  EXPECT_EQ(rig.daemon->applied()[0].generatedAt, sentAt);
  EXPECT_EQ(rig.daemon->applied()[0].timeZone, "Europe/Berlin");

  sync->start();
  after(10s);
  EXPECT_EQ(sends(), 1) << "a second start schedules nothing";
}

TEST_F(FilterSyncTest, ABurstOfSavesGivesOneSyncFourTenthsOfASecondAfterTheLast) {
  sync->start();
  after(1s);
  ASSERT_EQ(sends(), 1);
  auto anna = repository().createProfile("Anna", "person");
  after(200ms);
  repository().addDomainRule(RuleKind::blockDomain, "blocked.example", *anna);
  after(399ms);
  EXPECT_EQ(sends(), 1);
  after(1ms);
  ASSERT_EQ(sends(), 2);
  EXPECT_EQ(rig.daemon->applied()[1].profiles.size(), 1u) << "the document holds both saves";
}

TEST_F(FilterSyncTest, AnUnchangedDocumentIsNotSentAgainWhateverItsGenerationTime) {
  DiscoveredDevice seen;
  seen.mac = *MACAddress::parse("aa:bb:cc:dd:ee:01");
  seen.isOnline = true;
  repository().apply({seen}, rig.clock.now());
  sync->start();
  after(1s);
  ASSERT_EQ(sends(), 1);
  const auto kinds = states;

  // Only the last-seen time changes: nothing the document holds.
  repository().apply({seen}, rig.clock.now());
  after(1s);
  // A minute later, with no change at all.
  after(60s);
  sync->scheduleSync(0ns);
  after(0ns);
  EXPECT_EQ(sends(), 1);
  EXPECT_EQ(states, kinds) << "a skipped sync leaves the state alone";

  // A new time zone is a change.
  zone = "America/New_York";
  sync->scheduleSync(0ns);
  after(0ns);
  ASSERT_EQ(sends(), 2);
  EXPECT_EQ(rig.daemon->applied()[1].timeZone, "America/New_York");
}

TEST(FilterSyncTimeZone, AChangeOfTheSystemsZoneWhileRunningIsSentLikeASave) {
  testsupport::ServiceRig rig;
  rig.daemon->answerStatus(testsupport::runningStatus());
  auto container = ModelContainer::openInMemory();
  auto zones = std::make_shared<FakeTimeZoneSource>("Europe/Berlin");
  FilterSyncService::Dependencies dependencies;
  dependencies.context = &container->mainContext();
  dependencies.settings = std::make_shared<FilterSettings>(std::make_shared<MemorySettingsSuite>());
  dependencies.client = rig.client;
  dependencies.clock = &rig.clock;
  dependencies.timeZones = zones;
  dependencies.logger = std::make_shared<RecordingLogger>();
  const auto sync = FilterSyncService::make(rig.main, dependencies);
  sync->start();
  EXPECT_TRUE(zones->isListening());
  rig.main.advance(1s);
  rig.settle();
  ASSERT_EQ(rig.daemon->applied().size(), 1u);
  EXPECT_EQ(rig.daemon->applied()[0].timeZone, "Europe/Berlin");

  // Nothing is saved: the new zone alone is the change, sent after the same wait as a save.
  zones->change("Asia/Tokyo");
  rig.main.advance(399ms);
  rig.settle();
  EXPECT_EQ(rig.daemon->applied().size(), 1u);
  rig.main.advance(1ms);
  rig.settle();
  ASSERT_EQ(rig.daemon->applied().size(), 2u);
  EXPECT_EQ(rig.daemon->applied()[1].timeZone, "Asia/Tokyo");
  EXPECT_EQ(sync->lastApplied().get()->timeZone, "Asia/Tokyo");
}

TEST_F(FilterSyncTest, AMissingDaemonLeavesItWaitingUntilTheResetForcesASend) {
  rig.daemon->goAway();
  sync->start();
  after(1s);
  EXPECT_EQ(sync->state().get(), State::waitingForHelper());
  sync->scheduleSync(0ns);
  after(0ns);
  EXPECT_EQ(sends(), 2) << "nothing was accepted, so every trigger sends";
  EXPECT_EQ(sync->lastApplied().get(), std::nullopt);

  rig.daemon->answerStatus(testsupport::runningStatus());
  sync->scheduleSync(0ns);
  after(0ns);
  ASSERT_EQ(sync->state().get().kind(), State::Kind::synced);
  // The daemon restarts: the root view forgets what was applied and asks at once.
  sync->setLastApplied(std::nullopt);
  sync->scheduleSync(0ns);
  after(0ns);
  EXPECT_EQ(sends(), 4) << "sent although nothing changed";
  EXPECT_TRUE(log->lines().empty());
}

TEST_F(FilterSyncTest, ARefusalFailsWithTheDaemonsMessageAndKeepsTheLastAcceptedDocument) {
  sync->start();
  after(1s);
  const auto accepted = sync->lastApplied().get();
  ASSERT_TRUE(accepted);

  rig.daemon->answer([](HelperOperation, const HelperBlob&) { return blobOf(R"({"ok":false})"); });
  repository().createProfile("Ben", "person");
  after(1s);
  EXPECT_EQ(sync->state().get(), State::failed("Unknown error"));
  EXPECT_EQ(sync->lastApplied().get(), accepted);
  EXPECT_EQ(log->messages(), std::vector<std::string>{"Helper rejected configuration: Unknown error"});

  // The same document after another save is tried again: it differs from the accepted one.
  rig.daemon->answer([](HelperOperation, const HelperBlob&) {
    return blobOf(R"({"ok":false,"message":"Upstream resolver is not an IPv4 address."})");
  });
  container->mainContext().save();
  after(1s);
  EXPECT_EQ(sends(), 3);
  EXPECT_EQ(sync->state().get(), State::failed("Upstream resolver is not an IPv4 address."));
}

TEST_F(FilterSyncTest, ASyncAskedForDuringASendWaitsForItAndSendsTheNewestDocument) {
  sync->start();
  rig.main.advance(400ms);
  ASSERT_EQ(rig.worker.queued(), 1u) << "the first send awaits the daemon";
  repository().createProfile("Anna", "person");
  rig.main.advance(400ms);
  repository().createProfile("Ben", "person");
  rig.main.advance(400ms);
  EXPECT_EQ(rig.worker.queued(), 1u) << "no second send while the first is under way";

  rig.settle();
  ASSERT_EQ(sends(), 2);
  EXPECT_EQ(rig.daemon->applied()[0].profiles.size(), 0u);
  EXPECT_EQ(rig.daemon->applied()[1].profiles.size(), 2u) << "built after the first reply, with both people";
  EXPECT_EQ(sync->lastApplied().get(), rig.daemon->applied()[1]);
  EXPECT_EQ(sync->state().get().kind(), State::Kind::synced);
}

TEST_F(FilterSyncTest, ADaemonThatNeverAnswersEndsFailedAtTheTimeLimit) {
  // The daemon takes the configuration and holds it: time passes while the worker waits on it.
  rig.daemon->answer([this](HelperOperation, const HelperBlob&) -> HelperBlob {
    rig.main.advance(HelperClient::callTimeLimit - 1ms);
    EXPECT_EQ(sync->state().get(), State::syncing());
    rig.main.advance(1ms);
    EXPECT_EQ(sync->state().get(), State::failed("The Hearthwall helper did not answer in time."));
    throw HelperClientError(HelperClientErrorKind::timedOut, "The Hearthwall helper did not answer in time.");
  });
  sync->start();
  after(400ms);
  EXPECT_EQ(sync->state().get(), State::failed("The Hearthwall helper did not answer in time."));
  EXPECT_EQ(sync->lastApplied().get(), std::nullopt);

  // The next trigger sends again.
  rig.daemon->answerStatus(testsupport::runningStatus());
  sync->scheduleSync(0ns);
  after(0ns);
  EXPECT_EQ(sync->state().get().kind(), State::Kind::synced);
}

TEST_F(FilterSyncTest, ASendNoWorkerTakesEndsFailedUnsent) {
  sync->start();
  rig.main.advance(400ms);
  ASSERT_EQ(sync->state().get(), State::syncing());
  rig.main.advance(HelperClient::workerWaitLimit);
  EXPECT_EQ(sync->state().get(), State::failed("Hearthwall is too busy to reach its helper right now."));
  rig.settle();
  EXPECT_EQ(sends(), 0) << "given up on before it was sent";

  sync->scheduleSync(0ns);
  after(0ns);
  EXPECT_EQ(sync->state().get().kind(), State::Kind::synced);
}

TEST_F(FilterSyncTest, RecordsThatCannotBeReadFailWithoutSending) {
  zone.clear();
  sync->start();
  after(1s);
  EXPECT_EQ(sync->state().get(), State::failed("Couldn't read rules: The time zone database is unreadable."));
  EXPECT_EQ(states, std::vector<State::Kind>{State::Kind::failed}) << "without passing syncing";
  EXPECT_EQ(sends(), 0);
}

TEST_F(FilterSyncTest, AServiceThatIsGoneDoesNothingWhenItsWaitEnds) {
  sync->start();
  sync.reset();
  after(1s);
  EXPECT_EQ(sends(), 0);
  container->mainContext().save();
  after(1s);
  EXPECT_EQ(sends(), 0);
}

// A status of the daemon `processID` started at `startedAt`, holding the configuration generated
// at `holds` (nothing: none of the app's).
HelperStatus statusOf(std::int32_t processID, Moment startedAt, std::optional<Moment> holds) {
  auto status = testsupport::runningStatus();
  status.processID = processID;
  status.startedAt = startedAt;
  status.configurationGeneratedAt = holds;
  return status;
}

TEST_F(FilterSyncTest, AStatusThatDoesNotShowTheLastAcceptedDocumentSendsItAgainAtOnce) {
  sync->start();
  after(1s);
  ASSERT_EQ(sends(), 1);
  std::int32_t process = 4242;
  Moment started = rig.clock.now().adding(-3600);
  const auto held = [&] { return sync->lastApplied().get()->generatedAt; };
  sync->daemonStatusSeen(statusOf(process, started, held()));
  after(0ns);
  ASSERT_EQ(sends(), 1) << "the daemon holds it";

  struct Case {
    const char* name;
    bool anotherDaemon;
    // What the daemon holds: the last accepted document, none of the app's, or an older one.
    enum { ours, none, older } holds;
    bool sends;
  };
  const Case cases[] = {
      {"the same daemon holding the last accepted document", false, Case::ours, false},
      {"the same daemon holding none (its saved file unreadable)", false, Case::none, true},
      {"the same daemon holding an older document", false, Case::older, true},
      {"a daemon replaced between two polls, reading ours from its saved file", true, Case::ours, false},
      {"a daemon started on a fresh state folder, or its saved file set aside", true, Case::none, true},
      {"a daemon replaced between two polls, holding an older document", true, Case::older, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = sends();
    if (c.anotherDaemon) {
      ++process;
      started = rig.clock.now();
    }
    const std::optional<Moment> holds = c.holds == Case::ours    ? std::optional(held())
                                        : c.holds == Case::older ? std::optional(held().adding(-60))
                                                                 : std::nullopt;
    sync->daemonStatusSeen(statusOf(process, started, holds));
    if (c.sends) {
      EXPECT_NE(sync->state().get().kind(), State::Kind::synced) << "not applied until it is in";
    }
    after(0ns);
    EXPECT_EQ(sends(), before + (c.sends ? 1 : 0));
    EXPECT_EQ(sync->state().get().kind(), State::Kind::synced);
    EXPECT_EQ(rig.daemon->applied().back().profiles, rig.daemon->applied().front().profiles) << "the same household";
    // The next status shows it in force: nothing more.
    sync->daemonStatusSeen(statusOf(process, started, held()));
    after(5s);
    EXPECT_EQ(sends(), before + (c.sends ? 1 : 0));
  }
}

TEST_F(FilterSyncTest, ADaemonReplacedWhileASendIsUnderWayGetsTheDocumentAfterIt) {
  sync->start();
  after(1s);
  sync->daemonStatusSeen(statusOf(4242, rig.clock.now().adding(-60), sync->lastApplied().get()->generatedAt));
  repository().createProfile("Anna", "person");
  rig.main.advance(FilterSyncService::saveDelay);
  ASSERT_EQ(sync->state().get(), State::syncing()) << "the send waits on the worker";
  // The send may reach the daemon that goes; its successor says so while it is under way.
  sync->daemonStatusSeen(statusOf(5000, rig.clock.now(), std::nullopt));
  rig.settle();
  ASSERT_EQ(sends(), 3) << "the same document, sent again once the send under way is done";
  EXPECT_EQ(rig.daemon->applied()[2].profiles, rig.daemon->applied()[1].profiles);
  EXPECT_EQ(sync->state().get().kind(), State::Kind::synced);
}

TEST_F(FilterSyncTest, ADaemonThatRefusesIsAskedAgainOnEvidenceOnlyAfterAGrowingWait) {
  sync->start();
  after(1s);
  ASSERT_EQ(sends(), 1);
  rig.daemon->answer([](HelperOperation operation, const HelperBlob&) {
    if (operation == HelperOperation::getStatus) return HelperCoding::encode(testsupport::runningStatus());
    return HelperCoding::encode(HelperReply::failure("The configuration couldn't be saved: the disk is full."));
  });
  const Moment started = rig.clock.now();
  // What the daemon holds: none of the app's while it refuses, else the last document it took
  // (one sent after it began to accept).
  bool accepting = false;
  int acceptingFrom = 0;
  const auto status = [&] {
    const bool took = accepting && sends() > acceptingFrom;
    return statusOf(5000, started, took ? std::optional(rig.daemon->applied().back().generatedAt) : std::nullopt);
  };
  // The app reads its status every 5 s (the settings screen's poll).
  const auto pollFor = [&](std::chrono::seconds span) {
    for (auto passed = 0s; passed < span; passed += 5s) {
      sync->daemonStatusSeen(status());
      after(0ns);
      after(5s);
    }
  };
  sync->daemonStatusSeen(status());
  after(0ns);
  ASSERT_EQ(sends(), 2) << "a new daemon is sent the document at once";
  EXPECT_EQ(sync->state().get(), State::failed("The configuration couldn't be saved: the disk is full."));

  pollFor(55s);
  EXPECT_EQ(sends(), 2) << "not again within the first minute";
  pollFor(10s);
  EXPECT_EQ(sends(), 3) << "again after a minute";
  pollFor(115s);
  EXPECT_EQ(sends(), 3) << "the next wait is two minutes";
  pollFor(10s);
  EXPECT_EQ(sends(), 4);
  EXPECT_EQ(sync->state().get().kind(), State::Kind::failed) << "never said applied meanwhile";

  // A change of the household is sent at once, wait or not.
  repository().createProfile("Anna", "person");
  after(FilterSyncService::saveDelay);
  EXPECT_EQ(sends(), 5);

  // Space is back: the daemon takes it at the end of the wait, and the next status shows it in force.
  rig.daemon->answerStatus(testsupport::runningStatus());
  accepting = true;
  acceptingFrom = sends();
  pollFor(FilterSyncService::longestRetryWait);
  EXPECT_EQ(sends(), 6);
  EXPECT_EQ(sync->state().get().kind(), State::Kind::synced);
  pollFor(60s);
  EXPECT_EQ(sends(), 6);
}

// The waits between tries after failures in a row double from the first up to the ceiling, reach
// it and stay there: the daemon's refusals (1, 2, 4, 8, then 16 min), a router owed a removal
// (30 s up to half an hour), and ceilings that are no power of two times the first wait, which a
// raised ceiling may well be.
TEST(DoublingWait, DoublesUpToItsCeilingReachesItAndStaysThere) {
  struct Case {
    std::chrono::seconds first;
    std::chrono::seconds ceiling;
    std::vector<std::chrono::seconds> waits;
  };
  const Case cases[] = {
      {FilterSyncService::firstRetryWait, FilterSyncService::longestRetryWait, {60s, 120s, 240s, 480s, 960s, 960s}},
      {RouterService::retryDelay, RouterService::removalRetryLimit, {30s, 60s, 120s, 240s, 480s, 960s, 1800s, 1800s}},
      {60s, 1000s, {60s, 120s, 240s, 480s, 960s, 1000s, 1000s}},
      {60s, 2h, {60s, 120s, 240s, 480s, 960s, 1920s, 3840s, 7200s, 7200s}},
      {60s, 60s, {60s, 60s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first.count()) + " s up to " + std::to_string(c.ceiling.count()) + " s");
    for (std::size_t failures = 1; failures <= c.waits.size(); ++failures) {
      EXPECT_EQ(doublingWait(c.first, c.ceiling, static_cast<int>(failures)), c.waits[failures - 1]) << failures;
    }
    EXPECT_EQ(doublingWait(c.first, c.ceiling, 1000), c.ceiling) << "a long run of failures stays at the ceiling";
  }
}

// Two accounts on one computer, each running the app with its own household against the one
// daemon, each reading its status every 5 s. Without a change the served household stays; a
// change in either is in force at its send and stays; the app whose household is not in force
// says since when the other one is, and is not sent over it.
TEST_F(FilterSyncTest, TwoAccountsHouseholdsChangeTheServedOneOnlyAtAChange) {
  const auto anna = repository().createProfile("Anna", "person")->id();
  // The second account's app: its own store and settings, the same daemon (its saves reach it by hand).
  auto otherStore = ModelContainer::openInMemory();
  FilterSyncService::Dependencies dependencies;
  dependencies.context = &otherStore->mainContext();
  dependencies.settings = std::make_shared<FilterSettings>(std::make_shared<MemorySettingsSuite>());
  dependencies.client = rig.client;
  dependencies.clock = &rig.clock;
  dependencies.timeZone = [] { return std::string("Europe/Berlin"); };
  dependencies.logger = log;
  const auto other = FilterSyncService::make(rig.main, dependencies);
  DeviceRepository(otherStore->mainContext()).createProfile("Ben", "person");

  // Whose household each send carried: ours holds Anna.
  const auto served = [&] {
    std::vector<char> owners;
    for (const auto& sent : rig.daemon->applied()) {
      const char owner = sent.profiles.contains(anna) ? 'A' : 'B';
      if (owners.empty() || owners.back() != owner) owners.push_back(owner);
    }
    return owners;
  };
  const auto pollBoth = [&](std::chrono::seconds span) {
    for (auto passed = 0s; passed < span; passed += 5s) {
      for (const auto& app : {sync, other}) {
        rig.client->status([app](Outcome<HelperStatus> status) {
          if (status.ok()) app->daemonStatusSeen(status.value());
        });
        rig.settle();
      }
      after(5s);
    }
  };

  sync->start();
  after(1s);
  other->start();
  after(1s);
  ASSERT_EQ(served(), (std::vector<char>{'A', 'B'})) << "each app sends at its start; the later one is in force";
  pollBoth(300s);
  EXPECT_EQ(served(), (std::vector<char>{'A', 'B'})) << "five minutes of statuses change nothing";
  EXPECT_EQ(sends(), 2);
  ASSERT_TRUE(sync->otherHousehold().get());
  EXPECT_EQ(*sync->otherHousehold().get(), rig.daemon->applied().back().generatedAt)
      << "in force since the other household's document was made";
  EXPECT_EQ(sync->state().get().kind(), State::Kind::synced) << "its own last send did go through";
  EXPECT_FALSE(other->otherHousehold().get());

  // A change in the first account: sent at once, and the second app leaves it in force.
  repository().createProfile("Cleo", "person");
  after(FilterSyncService::saveDelay);
  EXPECT_EQ(served(), (std::vector<char>{'A', 'B', 'A'}));
  EXPECT_FALSE(sync->otherHousehold().get());
  pollBoth(300s);
  EXPECT_EQ(served(), (std::vector<char>{'A', 'B', 'A'}));
  EXPECT_EQ(sends(), 3);
  EXPECT_TRUE(other->otherHousehold().get());

  // The second account's next change is sent as always: the last change wins.
  DeviceRepository(otherStore->mainContext()).createProfile("Dora", "person");
  other->householdSaved();
  after(FilterSyncService::saveDelay);
  pollBoth(60s);
  EXPECT_EQ(served(), (std::vector<char>{'A', 'B', 'A', 'B'}));
  EXPECT_EQ(sends(), 4);
}

// A send whose reply never came back (past the client's time limit) but which the daemon took:
// the next status shows our document in force, which is neither a loss nor another household.
TEST_F(FilterSyncTest, ADocumentTheDaemonTookWhoseReplyWasLostIsOursWhenTheStatusShowsIt) {
  sync->start();
  after(1s);
  ASSERT_EQ(sends(), 1);
  const Moment started = rig.clock.now();
  std::optional<Moment> held = sync->lastApplied().get()->generatedAt;
  rig.daemon->answer([&](HelperOperation operation, const HelperBlob& body) -> HelperBlob {
    if (operation == HelperOperation::getStatus) return HelperCoding::encode(statusOf(4242, started, held));
    held = HelperCoding::decode<FilterConfiguration>(body).generatedAt;
    throw HelperClientError(HelperClientErrorKind::timedOut, "The Hearthwall helper did not answer in time.");
  });
  repository().createProfile("Anna", "person");
  after(FilterSyncService::saveDelay);
  ASSERT_EQ(sends(), 2);
  ASSERT_EQ(sync->state().get().kind(), State::Kind::failed);
  sync->daemonStatusSeen(statusOf(4242, started, held));
  after(0ns);
  EXPECT_EQ(sends(), 2) << "not sent again";
  EXPECT_FALSE(sync->otherHousehold().get()) << "not another household";
  EXPECT_EQ(sync->state().get().kind(), State::Kind::synced);
  EXPECT_EQ(sync->lastApplied().get()->generatedAt, held);
}

}  // namespace
}  // namespace hearthwall
