#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "HearthwallDNS/ClientDirectory.h"
#include "HearthwallDNS/DNSServer.h"
#include "HearthwallDNS/FilterService.h"
#include "HearthwallDNS/QueryLogStore.h"
#include "HearthwallDNS/ServiceStatus.h"
#include "ServiceHarness.h"
#include "core/ConfigurationValidation.h"
#include "core/Constants.h"
#include "platform/Privileges.h"
#include "platform/ThisProcess.h"
#include "testing/FakeSleepInhibitor.h"
#include "testing/RecordingLogger.h"
#include "testing/SmallFileSystem.h"
#include "testing/TestEventLoop.h"

namespace hearthwall {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::configuration;
using testsupport::ServiceHarness;
using testsupport::upstreamAnswer;

const IPv4 blockedAnswer = IPv4::fromOctets(0, 0, 0, 0);

// The A answers a server on `port` gives for `name` over UDP; nothing when no reply came.
std::optional<std::vector<IPv4>> resolve(std::uint16_t port, const std::string& name,
                                         std::chrono::milliseconds timeout = 3s) {
  static std::uint16_t nextID = 100;
  const auto reply = readAReply(askUDP(port, DNSMessageBuilder::query(++nextID, name, DNSRecordType::a), timeout));
  if (!reply) return std::nullopt;
  return reply->addresses;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// The same configuration with DNS on and off; the service is left with DNS off.
std::pair<FilterConfiguration, FilterConfiguration> applyDNSOff(ServiceHarness& harness) {
  auto on = configuration("127.0.0.2");
  auto off = on;
  off.dnsEnabled = false;
  harness.apply(off);
  return {on, off};
}

TEST(FilterService, FirstStartWithoutStateServesTheDefault) {
  ServiceHarness harness;
  harness.start();
  const auto port = harness.servingPort();

  EXPECT_EQ(harness.resolversMade(), std::vector<std::string>{"1.1.1.1"});
  EXPECT_EQ(resolve(port, "www.example.com"), std::vector<IPv4>{upstreamAnswer});
  EXPECT_EQ(resolve(port, std::string(ConnectivityCheck::domain)), std::vector<IPv4>{ConnectivityCheck::expectedIPv4});

  const auto status = harness.status();
  EXPECT_EQ(status.protocolVersion, 8);
  EXPECT_EQ(status.processID, ::getpid());
  EXPECT_TRUE(status.dnsServerRunning);
  EXPECT_FALSE(status.dnsServerError);
  EXPECT_EQ(status.dnsEnabled, true);
  EXPECT_EQ(status.dnsPort, port);
  EXPECT_EQ(status.upstreamResolver, "1.1.1.1");
  EXPECT_FALSE(status.configurationGeneratedAt);
  // The probe is answered before the engine and is not counted.
  EXPECT_EQ(status.queriesAnswered, 1);
  EXPECT_EQ(status.queriesFiltered, 0);
  EXPECT_EQ(status.failMode, FailMode::closed);
  EXPECT_EQ(status.preventingSleep, true);
  EXPECT_EQ(status.blocklists, std::vector<BlocklistStatus>{});
  EXPECT_EQ(harness.inhibitor().heldCount(), 1u);
  EXPECT_EQ(fs::status(harness.stateDirectory()).permissions(), fs::perms(0700));

  const auto lines = harness.logger().lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::notice);
  EXPECT_EQ(lines[0].message, "DNS server listening on 127.0.0.1:" + std::to_string(port));
}

// logind may take its whole 5 s limit to answer (while polkit is still being set up, say): the
// server is up and answering before the sleep lock is asked for.
TEST(FilterService, DNSServesWhileTheSleepLockIsStillBeingAsked) {
  ServiceHarness harness;
  harness.inhibitor().holdRequests();
  auto starting = asio::co_spawn(harness.loop().context(), harness.service().start(), asio::use_future);
  ASSERT_TRUE(harness.inhibitor().waitForRequests(1, 5s));

  const auto port = harness.listeningPort();
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(resolve(*port, "www.example.com"), std::vector<IPv4>{upstreamAnswer});

  harness.inhibitor().releaseRequests();
  starting.get();
  EXPECT_EQ(harness.inhibitor().heldCount(), 1u);
}

// A refused lock is asked for again until it is taken (polkit set up after the daemon started),
// told once, and not asked for while the configuration does not want it.
TEST(FilterService, ARefusedSleepLockIsAskedForAgainUntilTakenWhileWanted) {
  ServiceHarness harness({.sleepRetryInterval = 10ms});
  auto& inhibitor = harness.inhibitor();
  inhibitor.setRefusing(true, "Connection timed out");
  harness.start();
  EXPECT_TRUE(waitFor([&] { return inhibitor.requests() >= 3; }));

  auto awake = configuration("127.0.0.2");
  awake.preventSleep = false;
  harness.apply(awake);
  int requests = inhibitor.requests();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(inhibitor.requests(), requests) << "asked again while not wanted";

  harness.apply(configuration("127.0.0.2"));
  EXPECT_TRUE(waitFor([&] { return inhibitor.requests() >= requests + 3; }));
  inhibitor.setRefusing(false);
  EXPECT_TRUE(waitFor([&] { return inhibitor.heldCount() == 1u; }));
  EXPECT_TRUE(harness.status().preventingSleep);
  requests = inhibitor.requests();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(inhibitor.requests(), requests) << "asked again once held";

  int told = 0;
  for (const auto& message : harness.logger().messages()) {
    told += message == "Couldn't keep the computer awake: Connection timed out";
  }
  EXPECT_EQ(told, 1);
}

TEST(FilterService, DamagedSavedFileBlocksEverythingOnlyUnderExactlyClosed) {
  struct Case {
    const char* failMode;
    bool blocksEverything;
  };
  for (const Case test : {Case{"closed", true}, Case{"closed\n", false}}) {
    SCOPED_TRACE(test.failMode);
    TemporaryDirectory directory;
    const auto state = directory.path() / "state";
    fs::create_directories(state);
    writeFile(state / "filter-configuration.json",
              R"({"schemaVersion":2,"generatedAt":0,"dnsEnabled":true,"upstreamResolver":"1.1.1.1",)"
              R"("defaultPolicy":{"blockedDomains":[],"allowedDomains":[],"blockedCategories":[],)"
              R"("allowListMode":false},"profiles":{},"devices":[]})");
    writeFile(state / "fail-mode", test.failMode);

    ServiceHarness harness({.stateDirectory = state});
    harness.start();
    const auto port = harness.servingPort();
    EXPECT_EQ(resolve(port, "www.example.com"),
              std::vector<IPv4>{test.blocksEverything ? blockedAnswer : upstreamAnswer});
    EXPECT_EQ(resolve(port, std::string(ConnectivityCheck::domain)),
              std::vector<IPv4>{ConnectivityCheck::expectedIPv4});
    // The damaged file is set aside: none is saved, so the status gives no generation time, and
    // the app sends its configuration again.
    EXPECT_EQ(harness.status().configurationGeneratedAt, std::nullopt);
    EXPECT_FALSE(harness.service().hasSavedConfiguration());
    EXPECT_TRUE(fs::exists(state / "filter-configuration.json.unusable"));
    EXPECT_EQ(harness.logger().lines().at(0).message.rfind("Unreadable saved configuration: ", 0), 0u);
    // The status says so while DNS runs, until the app's next configuration is saved.
    const auto path = (state / "filter-configuration.json").string();
    EXPECT_EQ(harness.status().dnsServerError,
              "The saved configuration " + path +
                  " isn't accepted (Unsupported filter configuration version 2.); "
                  "it was set aside as " +
                  path + ".unusable. " + (test.blocksEverything ? "Every lookup is blocked" : "Every name is allowed") +
                  " until you send the configuration again from the app.");
    // The start finished: a later start reads what is saved then.
    EXPECT_FALSE(fs::exists(state / "loading-configuration"));
    harness.apply(configuration("127.0.0.2"));
    EXPECT_EQ(harness.status().dnsServerError, std::nullopt);
  }
}

// Leaves `configuration` saved in `state`, as an earlier run of the daemon would have.
void saveThroughAService(const fs::path& state, const FilterConfiguration& configuration) {
  ServiceHarness earlier({.stateDirectory = state});
  earlier.start();
  earlier.apply(configuration);
}

// A start that fails for want of memory (reading the saved file, or compiling its rules) says so
// in the log and the status at once, returns, and tries again by itself; the saved file is kept
// and served once a try succeeds, and no failed try counts as a load that ended the process.
TEST(FilterService, AStartThatRunsShortOfMemorySaysSoAndTriesAgain) {
  struct Case {
    const char* where;
    bool failDecode;
    bool failCompile;
  };
  for (const Case test : {Case{"decode", true, false}, Case{"compile", false, true}}) {
    SCOPED_TRACE(test.where);
    TemporaryDirectory directory;
    const auto state = directory.path() / "state";
    const auto saved = configuration("127.0.0.1", {"ads.example"});
    saveThroughAService(state, saved);
    auto decodes = std::make_shared<std::atomic<int>>(test.failDecode ? 3 : 0);
    ServiceHarness harness({.stateDirectory = state, .startRetryInterval = 100ms, .beforeDecode = [decodes] {
                              if (decodes->fetch_sub(1) > 0) throw std::bad_alloc();
                            }});
    if (test.failCompile) harness.failCompiles(3);
    // The hold lets the status be read before the first retry.
    harness.holdServerStarts();
    harness.start();

    const auto status = harness.status();
    EXPECT_FALSE(status.dnsServerRunning);
    EXPECT_EQ(status.dnsServerError,
              "HearthwallHelper couldn't start filtering: there wasn't enough memory. It keeps trying by itself.");
    // Nothing is in force before its rules are.
    EXPECT_EQ(status.configurationGeneratedAt, std::nullopt);
    EXPECT_EQ(harness.logger().lines().at(0).message, "Filter start failed: there wasn't enough memory");
    EXPECT_FALSE(fs::exists(state / "loading-configuration"));

    harness.releaseServerStarts();
    ASSERT_TRUE(waitFor([&] { return harness.status().dnsServerRunning; }))
        << harness.status().dnsServerError.value_or("no error");
    EXPECT_EQ(harness.status().dnsServerError, std::nullopt);
    EXPECT_EQ(harness.status().configurationGeneratedAt, saved.generatedAt);
    EXPECT_EQ(resolve(harness.servingPort(), "ads.example"), std::vector<IPv4>{blockedAnswer});
    EXPECT_FALSE(fs::exists(state / "filter-configuration.json.unusable"));
    // The retry removes the marker just after the server is up, on the file worker.
    EXPECT_TRUE(waitFor([&] { return !fs::exists(state / "loading-configuration"); }));
  }
}

// An apply whose rules can't be compiled is refused in plain words, with nothing saved and the
// rules and the status as they were.
TEST(FilterService, AnApplyWhoseRulesCannotBeCompiledChangesNothing) {
  ServiceHarness harness;
  harness.start();
  const auto inForce = configuration("127.0.0.1", {"ads.example"});
  harness.apply(inForce);
  const auto savedBytes = readFile(harness.stateDirectory() / "filter-configuration.json");
  auto refused = configuration("127.0.0.1", {"tracker.example"});
  refused.generatedAt = Moment{780000000};
  refused.failMode = FailMode::closed;

  harness.failCompiles(1);
  try {
    harness.apply(refused);
    ADD_FAILURE() << "an apply whose rules could not be compiled succeeded";
  } catch (const FilterServiceError& error) {
    EXPECT_EQ(error.kind(), FilterServiceErrorKind::rulesNotPrepared);
    EXPECT_STREQ(error.what(),
                 "HearthwallHelper couldn't prepare these rules: there wasn't enough memory. The rules in force stay "
                 "as they were; send the configuration again later.");
  }
  EXPECT_EQ(readFile(harness.stateDirectory() / "filter-configuration.json"), savedBytes);
  EXPECT_EQ(readFile(harness.stateDirectory() / "fail-mode"), "open");
  EXPECT_EQ(harness.status().configurationGeneratedAt, inForce.generatedAt);
  const auto port = harness.servingPort();
  EXPECT_EQ(resolve(port, "ads.example"), std::vector<IPv4>{blockedAnswer});
  EXPECT_EQ(resolve(port, "tracker.example"), std::vector<IPv4>{upstreamAnswer});
}

// Stopping in order while the saved file is still being decoded (a restart, a shutdown) is no
// crash: after two such stops the third start serves the household's file.
TEST(FilterService, StopsDuringTheLoadDoNotCountAgainstTheSavedFile) {
  TemporaryDirectory directory;
  const auto state = directory.path() / "state";
  const auto saved = configuration("127.0.0.1", {"ads.example"});
  saveThroughAService(state, saved);
  for (int stop = 0; stop < 2; ++stop) {
    SCOPED_TRACE(stop);
    struct Gate {
      std::mutex mutex;
      std::condition_variable changed;
      bool reached = false;
      bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    ServiceHarness harness({.stateDirectory = state, .beforeDecode = [gate] {
                              std::unique_lock lock(gate->mutex);
                              gate->reached = true;
                              gate->changed.notify_all();
                              gate->changed.wait_for(lock, 5s, [&] { return gate->open; });
                            }});
    auto starting = asio::co_spawn(harness.loop().context(), harness.service().start(), asio::use_future);
    {
      std::unique_lock lock(gate->mutex);
      ASSERT_TRUE(gate->changed.wait_for(lock, 5s, [&] { return gate->reached; }));
    }
    EXPECT_EQ(readFile(state / "loading-configuration"), "1");
    // The stop takes the count back at once, while the decode still runs.
    auto stopping = asio::co_spawn(harness.loop().context(), harness.service().stop(), asio::use_future);
    EXPECT_TRUE(waitFor([&] { return !fs::exists(state / "loading-configuration"); }));
    {
      std::lock_guard lock(gate->mutex);
      gate->open = true;
      gate->changed.notify_all();
    }
    ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready);
    stopping.get();
    ASSERT_EQ(starting.wait_for(5s), std::future_status::ready);
    starting.get();
    harness.stop();
    EXPECT_FALSE(fs::exists(state / "loading-configuration"));
  }
  ServiceHarness harness({.stateDirectory = state});
  harness.start();
  EXPECT_EQ(harness.status().dnsServerError, std::nullopt);
  EXPECT_EQ(harness.status().configurationGeneratedAt, saved.generatedAt);
  EXPECT_EQ(resolve(harness.servingPort(), "ads.example"), std::vector<IPv4>{blockedAnswer});
  EXPECT_FALSE(fs::exists(state / "filter-configuration.json.unusable"));
}

// Whether the status's error passes `test` within 5 s: the log's writer reports on its own queue.
bool statusErrorComesTo(ServiceHarness& harness, const std::function<bool(const std::optional<std::string>&)>& test) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (test(harness.status().dnsServerError)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A full disk is a degraded state: DNS starts and serves the saved rules, a configuration that
// cannot be saved is refused with the file system's reason, and the status says what is wrong
// until space returns.
TEST(FilterService, AFullDiskKeepsServingTheSavedRulesAndSaysSo) {
  SmallFileSystem disk(1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  const auto state = disk.path() / "state";
  {
    ServiceHarness harness({.stateDirectory = state});
    harness.start();
    harness.apply(configuration("127.0.0.1", {"ads.example"}));
  }
  ASSERT_GT(disk.fill(), 0u);

  ServiceHarness harness({.stateDirectory = state});
  harness.start();
  const auto port = harness.servingPort();
  EXPECT_EQ(resolve(port, "ads.example"), std::vector<IPv4>{blockedAnswer});
  const auto full = diskFullText(state.string());
  EXPECT_EQ(full, "The disk holding " + state.string() + " is full; the activity log is paused.");
  const auto statusSays = [&](const std::function<bool(const std::optional<std::string>&)>& test) {
    return statusErrorComesTo(harness, test);
  };
  EXPECT_TRUE(statusSays([&](const auto& error) { return error == full; }))
      << harness.status().dnsServerError.value_or("");
  try {
    harness.apply(configuration("127.0.0.1", {"tracker.example"}));
    ADD_FAILURE() << "a configuration was applied that could not be saved";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_space_on_device) << error.what();
  }
  EXPECT_EQ(resolve(port, "tracker.example"), std::vector<IPv4>{upstreamAnswer});

  disk.empty();
  harness.apply(configuration("127.0.0.1", {"tracker.example"}));
  EXPECT_EQ(resolve(port, "tracker.example"), std::vector<IPv4>{blockedAnswer});
  // The next write of the log finds room again.
  EXPECT_TRUE(statusSays([&](const auto& error) { return error != full; }));
}

// The full-disk status stays current: a save refused for space says so without claiming the log
// is paused while it is not, the log pausing says so, and once space is back the log's next write
// clears it, with no configuration applied in between.
TEST(FilterService, TheFullDiskStatusFollowsTheDiskNotTheLastApply) {
  SmallFileSystem disk(1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  const auto state = disk.path() / "state";
  ServiceHarness harness({.stateDirectory = state});
  harness.start();
  harness.apply(configuration("127.0.0.1", {"ads.example"}));
  const auto port = harness.servingPort();
  const auto statusSays = [&](const std::optional<std::string>& expected) {
    return statusErrorComesTo(harness, [&](const auto& error) { return error == expected; });
  };
  ASSERT_TRUE(statusSays(std::nullopt)) << harness.status().dnsServerError.value_or("");

  ASSERT_GT(disk.fill(), 0u);
  EXPECT_THROW(harness.apply(configuration("127.0.0.1", {"tracker.example"})), std::system_error);
  const std::string saving = "The disk holding " + state.string() + " is full; the app's configuration can't be saved.";
  EXPECT_TRUE(statusSays(saving)) << harness.status().dnsServerError.value_or("");

  // A blocked lookup: the log finds no room and pauses.
  EXPECT_EQ(resolve(port, "ads.example"), std::vector<IPv4>{blockedAnswer});
  EXPECT_TRUE(statusSays(diskFullText(state.string()))) << harness.status().dnsServerError.value_or("");

  disk.empty();
  EXPECT_EQ(resolve(port, "ads.example"), std::vector<IPv4>{blockedAnswer});
  // What stays is true: the one lookup lost while the log was paused.
  EXPECT_TRUE(statusSays(droppedEntriesText(1)))
      << "the log wrote again with room: " << harness.status().dnsServerError.value_or("");
}

// What a restore left to another account in the state folder is named in the status, which the
// household otherwise would not learn from anything but failing downloads.
TEST(FilterService, StateTheServingAccountDoesNotOwnIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  const auto nobody = lookUpUser("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody here";
  TemporaryDirectory directory;
  const auto state = directory.path() / "state";
  fs::create_directories(state / "blocklists");
  writeFile(state / "blocklists" / "a.txt", "ads.example\n");
  writeFile(state / "blocklists" / "b.txt", "ads.example\n");
  for (const auto* name : {"blocklists", "blocklists/a.txt", "blocklists/b.txt"})
    ASSERT_EQ(::lchown((state / name).c_str(), nobody->uid, nobody->gid), 0);
  fs::create_symlink("/etc/hostname", state / "link");

  ServiceHarness harness({.stateDirectory = state});
  harness.start();
  auto named = harness.status().dnsServerError.value_or("");
  const std::string prefix = "HearthwallHelper doesn't own 3 items in its state folder " + state.string() +
                             " and may not be able to use them: ";
  EXPECT_EQ(named.rfind(prefix, 0), 0u) << named;
  EXPECT_NE(named.find((state / "blocklists").string()), std::string::npos) << named;
  EXPECT_EQ(named.find("link"), std::string::npos) << named;
  EXPECT_TRUE(named.ends_with(". Restarting the HearthwallHelper service hands them over.")) << named;
}

// A quiet home: once space is back the full-disk notice goes within 10 s though nothing is looked
// up, whether a refused save or the paused log put it there.
TEST(FilterService, TheFullDiskNoticeGoesWhenSpaceReturnsWithoutALookup) {
  for (const bool lookup : {false, true}) {
    SCOPED_TRACE(lookup ? "paused log" : "refused save");
    SmallFileSystem disk(1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.failure();
    const auto state = disk.path() / "state";
    ServiceHarness harness({.stateDirectory = state});
    harness.start();
    harness.apply(configuration("127.0.0.1", {"ads.example"}));
    const auto port = harness.servingPort();

    ASSERT_GT(disk.fill(), 0u);
    EXPECT_THROW(harness.apply(configuration("127.0.0.1", {"tracker.example"})), std::system_error);
    if (lookup) {
      EXPECT_EQ(resolve(port, "ads.example"), std::vector<IPv4>{blockedAnswer});
      EXPECT_TRUE(statusErrorComesTo(harness, [&](const auto& error) { return error == diskFullText(state.string()); }))
          << harness.status().dnsServerError.value_or("");
    }
    const auto full = [&](const std::optional<std::string>& error) {
      return error && error->find(" is full;") != std::string::npos;
    };
    ASSERT_TRUE(full(harness.status().dnsServerError));

    disk.empty();
    const auto freed = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitFor([&] { return !full(harness.status().dnsServerError); }, 10s))
        << harness.status().dnsServerError.value_or("");
    EXPECT_LT(std::chrono::steady_clock::now() - freed, 10s);
  }
}

TEST(FilterService, ApplyValidatesSavesAndSwitchesRulesWithoutRestartingTheServer) {
  ServiceHarness harness;
  harness.start();
  const auto port = harness.servingPort();
  EXPECT_EQ(resolve(port, "ads.example"), std::vector<IPv4>{upstreamAnswer});

  auto invalid = configuration("not-an-address");
  EXPECT_THROW(harness.apply(invalid), FilterConfiguration::ValidationError);
  EXPECT_FALSE(harness.service().hasSavedConfiguration());

  auto rules = configuration("127.0.0.2", {"ads.example"});
  harness.apply(rules);
  EXPECT_TRUE(harness.service().hasSavedConfiguration());
  EXPECT_EQ(harness.listeningPort(), port);
  EXPECT_EQ(resolve(port, "ads.example"), std::vector<IPv4>{blockedAnswer});
  EXPECT_EQ(resolve(port, "www.example.com"), std::vector<IPv4>{upstreamAnswer});

  // Only the rules change: both resolvers stay, the engine is rebuilt.
  rules.defaultPolicy.blockedDomains = {{"tracker.example", std::nullopt}};
  rules.fallbackResolver = "127.0.0.3";
  harness.apply(rules);
  rules.defaultPolicy.blockedDomains.clear();
  harness.apply(rules);
  // Only the fallback changes: only the fallback is replaced.
  rules.fallbackResolver = "127.0.0.4";
  harness.apply(rules);
  EXPECT_EQ(harness.resolversMade(), (std::vector<std::string>{"1.1.1.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}));
  EXPECT_EQ(resolve(port, "tracker.example"), std::vector<IPv4>{upstreamAnswer});

  const auto status = harness.status();
  EXPECT_EQ(status.queriesAnswered, 4);
  EXPECT_EQ(status.queriesFiltered, 1);
  EXPECT_EQ(status.configurationGeneratedAt, rules.generatedAt);
  EXPECT_EQ(status.upstreamResolver, "127.0.0.2");
  EXPECT_EQ(status.failMode, FailMode::open);
}

TEST(FilterService, DNSOffStopsTheServerAndReleasesTheLockButKeepsTheResolvers) {
  ServiceHarness harness;
  auto on = configuration("127.0.0.2");
  harness.apply(on);
  const auto port = harness.servingPort();
  EXPECT_EQ(harness.inhibitor().heldCount(), 1u);

  auto off = on;
  off.dnsEnabled = false;
  harness.apply(off);
  EXPECT_EQ(harness.listeningPort(), std::nullopt);
  EXPECT_EQ(harness.inhibitor().heldCount(), 0u);
  EXPECT_FALSE(resolve(port, "www.example.com"));
  auto status = harness.status();
  EXPECT_FALSE(status.dnsServerRunning);
  EXPECT_FALSE(status.dnsServerError);
  EXPECT_EQ(status.dnsEnabled, false);
  EXPECT_EQ(status.preventingSleep, false);
  EXPECT_TRUE(status.blocklists.has_value());

  // DNS on without keep-awake: served, but the machine may sleep.
  auto awake = on;
  awake.preventSleep = false;
  harness.apply(awake);
  const auto newPort = harness.servingPort();
  EXPECT_EQ(resolve(newPort, "www.example.com"), std::vector<IPv4>{upstreamAnswer});
  EXPECT_EQ(harness.inhibitor().heldCount(), 0u);
  EXPECT_EQ(harness.resolversMade(), std::vector<std::string>{"127.0.0.2"});
}

TEST(FilterService, UpstreamThatCannotBeMadeFailsTheApplyAndKeepsNoServerWithoutAContext) {
  ServiceHarness harness({.failingUpstreams = {"127.0.0.9"}});
  try {
    harness.apply(configuration("127.0.0.9"));
    ADD_FAILURE() << "apply succeeded";
  } catch (const FilterServiceError& error) {
    EXPECT_EQ(error.kind(), FilterServiceErrorKind::upstreamUnavailable);
    EXPECT_EQ(std::string(error.what()).rfind("Couldn't set up the upstream resolver: ", 0), 0u) << error.what();
  }
  // No context, so no server and no retry.
  EXPECT_EQ(harness.listeningPort(), std::nullopt);
  const auto status = harness.status();
  ASSERT_TRUE(status.dnsServerError);
  EXPECT_EQ(status.dnsServerError->rfind("Couldn't set up the upstream resolver: ", 0), 0u);
  EXPECT_EQ(harness.logger().messages().at(0).rfind("Upstream setup failed: ", 0), 0u);
  EXPECT_EQ(harness.logger().messages().size(), 1u);

  harness.apply(configuration("127.0.0.2", {"ads.example"}));
  const auto port = harness.servingPort();
  EXPECT_FALSE(harness.status().dnsServerError);

  // With a server running, the old rules stay in force and the apply says so.
  EXPECT_THROW(harness.apply(configuration("127.0.0.9", {"other.example"})), FilterServiceError);
  EXPECT_EQ(resolve(port, "ads.example"), std::vector<IPv4>{blockedAnswer});
  EXPECT_EQ(harness.listeningPort(), port);
}

TEST(FilterService, PortInUseIsRetriedUntilItFrees) {
  HeldLoopbackPort holder;
  ServiceHarness harness({.port = holder.port(), .retryInterval = 40ms});
  harness.apply(configuration("127.0.0.2"));
  const auto expected = DNSServerError::portInUse(holder.port()).message();
  auto status = harness.status();
  EXPECT_FALSE(status.dnsServerRunning);
  EXPECT_EQ(status.dnsServerError, expected);
  EXPECT_EQ(status.dnsPort, holder.port());
  // The lock follows the configuration, not the server.
  EXPECT_EQ(status.preventingSleep, true);
  EXPECT_TRUE(harness.logger().contains("DNS server failed to start: " + expected));

  // A few more failed attempts, then the port frees.
  EXPECT_TRUE(waitFor([&] {
    int failures = 0;
    for (const auto& message : harness.logger().messages())
      failures += message == "DNS server failed to start: " + expected;
    return failures >= 3;
  }));
  holder.release();
  EXPECT_TRUE(waitFor([&] { return harness.listeningPort() == holder.port(); }));
  EXPECT_FALSE(harness.status().dnsServerError);
  EXPECT_EQ(resolve(holder.port(), "www.example.com"), std::vector<IPv4>{upstreamAnswer});
}

TEST(FilterService, TurningDNSOffEndsThePendingRetry) {
  HeldLoopbackPort holder;
  ServiceHarness harness({.port = holder.port(), .retryInterval = 30ms});
  auto on = configuration("127.0.0.2");
  harness.apply(on);
  EXPECT_TRUE(harness.status().dnsServerError);

  auto off = on;
  off.dnsEnabled = false;
  harness.apply(off);
  EXPECT_FALSE(harness.status().dnsServerError);
  holder.release();
  const auto attempts = harness.logger().messages().size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(harness.listeningPort(), std::nullopt);
  EXPECT_EQ(harness.logger().messages().size(), attempts);
}

TEST(FilterService, InterleavedAppliesEndWithTheLastOne) {
  ServiceHarness harness;
  const auto [on, off] = applyDNSOff(harness);

  // Each round sends two applies without waiting, the second after a growing pause, so the
  // second lands at different points of the first one's activation. Both leave from one strand,
  // so they reach the service in the order sent.
  auto sender = asio::make_strand(harness.loop().context());
  for (int round = 0; round < 12; ++round) {
    const bool lastOn = round % 2 == 1;
    auto first = asio::co_spawn(sender, harness.service().apply(lastOn ? off : on), asio::use_future);
    std::this_thread::sleep_for(std::chrono::microseconds(round / 2 * 200));
    auto second = asio::co_spawn(sender, harness.service().apply(lastOn ? on : off), asio::use_future);
    first.get();
    second.get();

    SCOPED_TRACE(round);
    const auto port = harness.listeningPort();
    EXPECT_EQ(port.has_value(), lastOn);
    EXPECT_EQ(harness.inhibitor().heldCount(), lastOn ? 1u : 0u);
    EXPECT_EQ(harness.status().dnsEnabled, lastOn);
    if (port) {
      EXPECT_EQ(resolve(*port, "www.example.com"), std::vector<IPv4>{upstreamAnswer});
    }
  }
}

TEST(FilterService, DNSOffOrStopArrivingDuringAServerStartTakesThatServerDown) {
  ServiceHarness harness;
  const auto [on, off] = applyDNSOff(harness);

  int held = 0;
  for (const bool viaStop : {false, true}) {
    SCOPED_TRACE(viaStop ? "stop" : "DNS off");
    harness.holdServerStarts();
    auto starting = asio::co_spawn(harness.loop().context(), harness.service().apply(on), asio::use_future);
    ASSERT_TRUE(harness.waitForHeldStarts(++held));
    auto later = asio::co_spawn(harness.loop().context(),
                                viaStop ? harness.service().stop() : harness.service().apply(off), asio::use_future);
    // The later operation waits for the start under way instead of deciding without it.
    EXPECT_EQ(later.wait_for(50ms), std::future_status::timeout);
    harness.releaseServerStarts();
    starting.get();
    later.get();
    EXPECT_EQ(harness.listeningPort(), std::nullopt);
    EXPECT_EQ(harness.inhibitor().heldCount(), 0u);
    EXPECT_FALSE(harness.status().dnsServerRunning);
  }
}

// The largest configuration takes seconds to compile: the status and DNS answer meanwhile, from
// the rules in force, and the apply replies only once the new rules are.
TEST(FilterService, StatusAndDNSAnswerWhileTheRulesCompile) {
  ServiceHarness harness;
  harness.apply(configuration("127.0.0.2"));
  const auto port = harness.servingPort();
  harness.holdCompiles();
  auto applying = asio::co_spawn(
      harness.loop().context(), harness.service().apply(configuration("127.0.0.2", {"ads.example"})), asio::use_future);
  ASSERT_TRUE(harness.waitForHeldCompiles(2));
  EXPECT_TRUE(harness.status().dnsServerRunning);
  EXPECT_EQ(resolve(port, "ads.example"), std::vector<IPv4>{upstreamAnswer});
  EXPECT_EQ(applying.wait_for(0ms), std::future_status::timeout);
  harness.releaseCompiles();
  applying.get();
  EXPECT_EQ(resolve(port, "ads.example"), std::vector<IPv4>{blockedAnswer});
}

TEST(FilterService, CountsVerdictsAndLastLookupsPerDevice) {
  const auto mac = *MACAddress::parse("AA:BB:CC:00:11:22");
  // The service holds the only share of the directory, so the directory's reading thread is
  // joined with the service, before the harness's loop goes: a directory left to outlive the loop
  // could still be posting a finished read to it.
  ServiceHarness harness({.clients = std::make_shared<ClientDirectory>(30, 2, [mac] {
                            return std::vector<ARPEntry>{{IPv4::fromOctets(127, 0, 0, 1), mac, 1, false}};
                          })});
  harness.apply(configuration("127.0.0.2", {"ads.example"}));
  const auto port = harness.servingPort();
  const Moment before = Moment::now();
  EXPECT_TRUE(resolve(port, "www.example.com"));
  EXPECT_TRUE(resolve(port, "ads.example"));

  const auto status = harness.status();
  EXPECT_EQ(status.queriesAnswered, 2);
  EXPECT_EQ(status.queriesFiltered, 1);
  ASSERT_TRUE(status.lastLookupByMAC);
  ASSERT_EQ(status.lastLookupByMAC->size(), 1u);
  EXPECT_EQ(status.lastLookupByMAC->begin()->first, "aa:bb:cc:00:11:22");
  EXPECT_GE(status.lastLookupByMAC->begin()->second, before);

  // Counters survive every apply.
  harness.apply(configuration("127.0.0.2"));
  EXPECT_EQ(harness.service().statistics().answered, 2);
}

TEST(FilterService, UnusableStateDirectoryLeavesServingButNoQueryLog) {
  TemporaryDirectory directory;
  writeFile(directory.path() / "file", "");
  ServiceHarness harness({.stateDirectory = directory.path() / "file" / "state"});
  // Before any activation the refresh has nothing to do.
  harness.loop().run(harness.service().refreshBlocklists());
  harness.start();
  const auto port = harness.servingPort();
  EXPECT_EQ(resolve(port, "www.example.com"), std::vector<IPv4>{upstreamAnswer});

  const auto page = harness.loop().run(harness.service().queryLog(QueryLogRequest{}));
  ASSERT_TRUE(page.error);
  EXPECT_TRUE(page.entries.empty());
  const auto stats = harness.loop().run(harness.service().queryStats(QueryLogRequest{}));
  EXPECT_EQ(stats.error, page.error);
  EXPECT_EQ(stats.total, 0);
  EXPECT_EQ(harness.status().dnsServerError, "Query log unavailable: " + *page.error);
  // Saving needs the directory too.
  EXPECT_THROW(harness.apply(configuration("127.0.0.2")), std::system_error);
}

TEST(FilterService, StopReleasesEverythingAndWritesPendingLogEntries) {
  ServiceHarness harness;
  harness.apply(configuration("127.0.0.2", {"ads.example"}));
  const auto port = harness.servingPort();
  EXPECT_EQ(resolve(port, "ads.example"), std::vector<IPv4>{blockedAnswer});
  harness.stop();

  EXPECT_EQ(harness.listeningPort(), std::nullopt);
  EXPECT_EQ(harness.inhibitor().heldCount(), 0u);
  EXPECT_FALSE(resolve(port, "ads.example", 300ms));
  // Counters and configuration stay for the status.
  EXPECT_EQ(harness.status().queriesFiltered, 1);
  // The log is closed: its write-ahead log is folded back into the file, which alone remains.
  EXPECT_FALSE(std::filesystem::exists(harness.stateDirectory() / "querylog.sqlite-wal"));
  EXPECT_FALSE(std::filesystem::exists(harness.stateDirectory() / "querylog.sqlite-shm"));

  auto store = QueryLogStore::openDatabase((harness.stateDirectory() / "querylog.sqlite").string(), 2592000, 1);
  const auto entries = store->page(QueryLogRequest{});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].domain, "ads.example");
  EXPECT_EQ(entries[0].result, QueryResult::blocked);
}

// Runs the test's threads on one core and makes a service whose query log queue runs at idle
// priority, so that queue is still finishing each task when the service has its reply and is
// released: a reference the queue's thread still held would then be the store's last.
class StoreQueueLagsBehind {
 public:
  StoreQueueLagsBehind() {
    ::sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~StoreQueueLagsBehind() { ::sched_setaffinity(0, sizeof saved_, &saved_); }

  std::shared_ptr<FilterService> makeService(const fs::path& stateDirectory, TestEventLoop& loop) {
    std::shared_ptr<FilterService> service;
    std::thread idle([&] {
      runAtIdlePriority();
      FilterService::Options options;
      options.logger = std::make_shared<RecordingLogger>();
      options.sleepInhibitor = std::make_shared<FakeSleepInhibitor>();
      FilterService::BlocklistFetch fetch = [](URL) -> asio::awaitable<std::string> { co_return std::string(); };
      service = FilterService::create(stateDirectory, "127.0.0.1", 0, loop.context(), nullptr, std::move(fetch),
                                      FilterService::defaultRetryInterval, std::move(options));
    });
    idle.join();
    return service;
  }

 private:
  cpu_set_t saved_{};
};

TEST(FilterService, QueryLogWorkNeverLeavesTheStoreToItsOwnQueue) {
  StoreQueueLagsBehind lagging;
  TestEventLoop loop;
  TemporaryDirectory directory;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Each operation's reply comes from the store's queue; the service goes right after it.
    auto paged = lagging.makeService(directory.path() / "paged", loop);
    EXPECT_EQ(loop.run(paged->queryLog(QueryLogRequest{})).error, std::nullopt);
    paged.reset();
    auto counted = lagging.makeService(directory.path() / "counted", loop);
    EXPECT_EQ(loop.run(counted->queryStats(QueryLogRequest{})).error, std::nullopt);
    counted.reset();
    auto stopped = lagging.makeService(directory.path() / "stopped", loop);
    loop.run(stopped->stop());
    stopped.reset();
  }
}

}  // namespace
}  // namespace hearthwall
