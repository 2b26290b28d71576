// Block rule sync against the fake router's stateful firewall configuration: each case checks the
// exact requests sent and what the router committed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "router/FirewallRules.h"
#include "router/OpenWrtAdapter.h"
#include "router/RouterError.h"
#include "router/TurnLine.h"
#include "testing/FakeUbusServer.h"

namespace hearthwall {
namespace {

using ::testing::ElementsAre;
using testing::FakeUbusServer;
using Answer = FakeUbusServer::Answer;

MACAddress mac(const char* text) { return *MACAddress::parse(text); }

// 2026-12-31 23:30:00 UTC, and an hour later.
constexpr Moment newYearsEve = Moment::fromUnix(1798759800);
constexpr Moment newYearsDay = Moment::fromUnix(1798763400);

const std::string login = R"x(1 anon session.login {"password":"(correct)","username":"root"})x";
const std::string read = R"(s1 uci.get {"config":"firewall","type":"rule"})";
const std::string commit = R"(s1 uci.commit {"config":"firewall"})";
const std::string reload = R"(s1 luci.setInitAction {"action":"reload","name":"firewall"})";

// A managed rule's options as this library writes them.
JSONObject managed(const char* address, std::optional<Moment> until = std::nullopt) {
  return openwrt::ruleValues(RouterBlock{mac(address), until});
}

// "<id> <text>".
std::string call(int id, const std::string& text) { return std::to_string(id) + " " + text; }

std::string json(const JSONObject& object) { return JSONValue(object).serialized(); }

// The names of the managed rules among `rules`.
std::set<std::string> blockedBy(const std::map<std::string, JSONObject>& rules) {
  std::set<std::string> names;
  for (const auto& [section, options] : rules) {
    const auto name = options.find("name");
    if (name != options.end() && name->second.stringValue() && name->second.stringValue()->starts_with("Hearthwall"))
      names.insert(*name->second.stringValue());
  }
  return names;
}

std::string deleteSection(const std::string& section) {
  return R"(s1 uci.delete {"config":"firewall","section":")" + section + R"("})";
}

std::string setSection(const std::string& section, const JSONObject& values) {
  return R"(s1 uci.set {"config":"firewall","section":")" + section + R"(","values":)" + json(values) + "}";
}

std::string dropEnd(const std::string& section) {
  return R"(s1 uci.delete {"config":"firewall","options":["stop_date","utc_time"],"section":")" + section + R"("})";
}

std::string add(const JSONObject& values) {
  return R"(s1 uci.add {"config":"firewall","type":"rule","values":)" + json(values) + "}";
}

class BlockSyncTest : public ::testing::Test {
 protected:
  BlockSyncTest() {
    // What a router carries besides the rules this library manages.
    server.addSection("cfg01e63d", "defaults", {{"input", "REJECT"}});
    server.addSection("cfg02dc81", "zone", {{"name", "lan"}, {"network", JSONValue::array({"lan"})}});
    server.addSection("cfg0a92bd", "rule", unrelated);
  }

  std::string failureOf(const RouterBlockSet& blocks) {
    try {
      adapter.sync(blocks);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no failure";
  }

  const JSONObject unrelated{
      {"name", "Block kids"}, {"src", "lan"}, {"src_mac", "aa:bb:cc:dd:ee:01"}, {"target", "REJECT"}};
  FakeUbusServer server;
  OpenWrtAdapter adapter{server.credentials(), makeHttpClient()};
};

TEST_F(BlockSyncTest, ABlockIsAddedBesideAnUnrelatedRuleThenCommittedAndReloaded) {
  adapter.sync({{mac("aa:bb:cc:dd:ee:01"), std::nullopt}});
  EXPECT_THAT(
      server.callTexts(),
      ElementsAre(login, call(2, read),
                  call(3, R"(s1 uci.add {"config":"firewall","type":"rule","values":{"dest":"wan","enabled":"1",)"
                          R"("name":"Hearthwall block aa:bb:cc:dd:ee:01","proto":"all","src":"lan",)"
                          R"("src_mac":"aa:bb:cc:dd:ee:01","target":"REJECT"}})"),
                  call(4, commit), call(5, reload)));
  EXPECT_EQ(server.committedRules(),
            (std::map<std::string, JSONObject>{{"cfg0a92bd", unrelated}, {"cfg100000", managed("aa:bb:cc:dd:ee:01")}}));
  EXPECT_EQ(server.reloads(), 1);
}

TEST_F(BlockSyncTest, ABlockWithAnEndCarriesItsDateAndTimeInUTC) {
  adapter.sync({{mac("aa:bb:cc:dd:ee:01"), newYearsEve}});
  const JSONObject values = server.committedRules().at("cfg100000");
  EXPECT_EQ(values.at("stop_date"), JSONValue("2026-12-31T23:30:00"));
  EXPECT_EQ(values.at("utc_time"), JSONValue("1"));
  EXPECT_EQ(values.size(), 9u);
  EXPECT_EQ(server.callTexts()[2], call(3, add(managed("aa:bb:cc:dd:ee:01", newYearsEve))));
}

TEST_F(BlockSyncTest, NothingIsSentAfterTheReadWhenTheRulesAlreadyMatch) {
  const RouterBlockSet blocks{{mac("aa:bb:cc:dd:ee:01"), newYearsEve}, {mac("aa:bb:cc:dd:ee:02"), std::nullopt}};
  adapter.sync(blocks);
  const auto before = server.callTexts().size();
  adapter.sync(blocks);
  const auto texts = server.callTexts();
  ASSERT_EQ(texts.size(), before + 1);
  EXPECT_EQ(texts.back(), call(static_cast<int>(before) + 1, read));
  EXPECT_EQ(server.commits(), 1);
  EXPECT_EQ(server.reloads(), 1);
}

// A new adapter cannot know whether the router's firewall runs what it has committed, so its
// first sync commits and reloads even with nothing to change; after that, nothing to change is
// one read.
TEST_F(BlockSyncTest, AnEmptySetOnARouterWithoutManagedRulesIsOneReadOnceTheFirstSyncReloaded) {
  adapter.sync({});
  EXPECT_THAT(server.callTexts(), ElementsAre(login, call(2, read), call(3, commit), call(4, reload)));
  adapter.sync({});
  EXPECT_THAT(server.callTexts(), ElementsAre(login, call(2, read), call(3, commit), call(4, reload), call(5, read)));
  EXPECT_EQ(server.commits(), 1);
  EXPECT_EQ(server.reloads(), 1);
}

TEST_F(BlockSyncTest, AnEmptySetRemovesEveryManagedRuleUnderAnyOfItsNames) {
  server.addSection("cfg0b0001", "rule", managed("aa:bb:cc:dd:ee:02"));
  JSONObject corvalis = managed("aa:bb:cc:dd:ee:03");
  corvalis["name"] = "Corvalis block aa:bb:cc:dd:ee:03";
  server.addSection("cfg0b0002", "rule", corvalis);
  adapter.sync({});
  EXPECT_THAT(server.callTexts(), ElementsAre(login, call(2, read), call(3, deleteSection("cfg0b0001")),
                                              call(4, deleteSection("cfg0b0002")), call(5, commit), call(6, reload)));
  EXPECT_EQ(server.committedRules(), (std::map<std::string, JSONObject>{{"cfg0a92bd", unrelated}}));
}

TEST_F(BlockSyncTest, AnEarlierRuleIsRenamedInPlaceAndADuplicateDeleted) {
  // Section "a" sorts first and survives; it was written under an earlier name and with an end.
  JSONObject earlier = managed("aa:bb:cc:dd:ee:02", newYearsEve);
  earlier["name"] = "Brightmoor block aa:bb:cc:dd:ee:02";
  server.addSection("b", "rule", managed("aa:bb:cc:dd:ee:02"));
  server.addSection("a", "rule", earlier);
  adapter.sync({{mac("aa:bb:cc:dd:ee:02"), std::nullopt}});
  EXPECT_THAT(server.callTexts(),
              ElementsAre(login, call(2, read), call(3, setSection("a", managed("aa:bb:cc:dd:ee:02"))),
                          call(4, dropEnd("a")), call(5, deleteSection("b")), call(6, commit), call(7, reload)));
  EXPECT_EQ(server.committedRules().at("a"), managed("aa:bb:cc:dd:ee:02"));
  EXPECT_FALSE(server.committedRules().contains("b"));
}

TEST_F(BlockSyncTest, ABlockThatLosesItsEndDropsTheEndDate) {
  // Its other options are already right: only the end goes.
  server.addSection("cfg0b0001", "rule", managed("aa:bb:cc:dd:ee:02", newYearsEve));
  adapter.sync({{mac("aa:bb:cc:dd:ee:02"), std::nullopt}});
  EXPECT_THAT(server.callTexts(),
              ElementsAre(login, call(2, read), call(3, dropEnd("cfg0b0001")), call(4, commit), call(5, reload)));
  EXPECT_EQ(server.committedRules().at("cfg0b0001"), managed("aa:bb:cc:dd:ee:02"));
}

TEST_F(BlockSyncTest, ARuleWithTheDateOnlyEndOfEarlierVersionsGetsTheTimeOfDay) {
  JSONObject dateOnly = managed("aa:bb:cc:dd:ee:02", newYearsEve);
  dateOnly["stop_date"] = "2026-12-31";
  server.addSection("cfg0b0001", "rule", dateOnly);
  adapter.sync({{mac("aa:bb:cc:dd:ee:02"), newYearsEve}});
  EXPECT_THAT(
      server.callTexts(),
      ElementsAre(login, call(2, read), call(3, setSection("cfg0b0001", managed("aa:bb:cc:dd:ee:02", newYearsEve))),
                  call(4, commit), call(5, reload)));
  EXPECT_EQ(server.committedRules().at("cfg0b0001").at("stop_date"), JSONValue("2026-12-31T23:30:00"));
}

TEST_F(BlockSyncTest, RulesWithoutAReadableAddressAreDeleted) {
  JSONObject broken = managed("aa:bb:cc:dd:ee:02");
  broken["src_mac"] = "11:22:33";
  JSONObject missing = managed("aa:bb:cc:dd:ee:03");
  missing.erase("src_mac");
  JSONObject listed = managed("aa:bb:cc:dd:ee:04");
  listed["src_mac"] = JSONValue::array({"aa:bb:cc:dd:ee:04"});
  server.addSection("cfg0b0001", "rule", broken);
  server.addSection("cfg0b0002", "rule", missing);
  server.addSection("cfg0b0003", "rule", listed);
  adapter.sync({{mac("aa:bb:cc:dd:ee:02"), std::nullopt}});
  EXPECT_THAT(server.callTexts(),
              ElementsAre(login, call(2, read), call(3, deleteSection("cfg0b0001")),
                          call(4, deleteSection("cfg0b0002")), call(5, deleteSection("cfg0b0003")),
                          call(6, add(managed("aa:bb:cc:dd:ee:02"))), call(7, commit), call(8, reload)));
}

TEST_F(BlockSyncTest, ARefusedReloadFallsBackToTheInitScript) {
  server.answerNext("luci.setInitAction", Answer::status(6));
  adapter.sync({{mac("aa:bb:cc:dd:ee:01"), std::nullopt}});
  EXPECT_THAT(
      server.callTexts(),
      ElementsAre(login, call(2, read), call(3, add(managed("aa:bb:cc:dd:ee:01"))), call(4, commit), call(5, reload),
                  call(6, R"(s1 file.exec {"command":"/etc/init.d/firewall","params":["reload"]})")));
  EXPECT_EQ(server.reloads(), 1);
}

TEST_F(BlockSyncTest, AFailedFallbackIsReloadFailedWithTheRulesCommitted) {
  server.answerNext("luci.setInitAction", Answer::status(4));
  server.answerNext("file.exec", Answer::status(6));
  EXPECT_EQ(failureOf({{mac("aa:bb:cc:dd:ee:01"), std::nullopt}}),
            "The block was saved on the router but its firewall couldn't be reloaded: The router account isn't "
            "allowed to call file.exec. Log in as root, or grant it in /usr/share/rpcd/acl.d.");
  EXPECT_EQ(server.callTexts().size(), 6u);
  EXPECT_EQ(server.commits(), 1);
  EXPECT_EQ(server.reloads(), 0);
}

TEST_F(BlockSyncTest, AReloadFailureOfAnotherKindHasNoFallback) {
  server.answerNext("luci.setInitAction", Answer::status(7));
  EXPECT_EQ(failureOf({{mac("aa:bb:cc:dd:ee:01"), std::nullopt}}), "Router error 7: luci.setInitAction failed");
  EXPECT_EQ(server.callTexts().size(), 5u);
}

TEST_F(BlockSyncTest, TheFirstFailureEndsTheSyncAndNothingIsCommitted) {
  server.addSection("cfg0b0001", "rule", managed("aa:bb:cc:dd:ee:02"));
  server.addSection("cfg0b0002", "rule", managed("aa:bb:cc:dd:ee:03"));
  server.answerNext("uci.add", Answer::status(5));
  EXPECT_EQ(failureOf({{mac("aa:bb:cc:dd:ee:01"), std::nullopt}, {mac("aa:bb:cc:dd:ee:04"), std::nullopt}}),
            "Router error 5: uci.add failed");
  EXPECT_THAT(server.callTexts(),
              ElementsAre(login, call(2, read), call(3, deleteSection("cfg0b0001")),
                          call(4, deleteSection("cfg0b0002")), call(5, add(managed("aa:bb:cc:dd:ee:01")))));
  EXPECT_EQ(server.commits(), 0);
  EXPECT_EQ(server.committedRules().size(), 3u);

  // A failing commit: no reload. (The router's reading includes the uncommitted deletes.)
  server.answerNext("uci.commit", Answer::status(6));
  EXPECT_EQ(failureOf({{mac("aa:bb:cc:dd:ee:05"), std::nullopt}}),
            "The router account isn't allowed to call uci.commit. Log in as root, or grant it in "
            "/usr/share/rpcd/acl.d.");
  EXPECT_EQ(server.callTexts().back(), call(8, commit));
  EXPECT_EQ(server.reloads(), 0);
}

// The uci calls of a sync from the `from`th call on, as "<object>.<method>".
std::vector<std::string> methodsFrom(const FakeUbusServer& server, std::size_t from) {
  std::vector<std::string> methods;
  const auto calls = server.calls();
  for (std::size_t index = from; index < calls.size(); ++index)
    methods.push_back(calls[index].object + "." + calls[index].method);
  return methods;
}

// The MAC addresses of the managed rules the router has committed.
std::set<std::string> committedBlocks(const FakeUbusServer& server) {
  std::set<std::string> macs;
  for (const auto& [section, options] : server.committedRules()) {
    const auto name = options.find("name");
    if (name != options.end() && name->second.stringValue() && name->second.stringValue()->starts_with("Hearthwall")) {
      macs.insert(*options.at("src_mac").stringValue());
    }
  }
  return macs;
}

// The system's HTTP client, except that a request calling `method` gives up after half a second:
// a router that hangs on that call fails the sync within the test instead of after the real
// time-out.
class ImpatientFor final : public HttpClient {
 public:
  explicit ImpatientFor(const std::string& method) : method_("\"" + method + "\"") {}
  HttpResponse send(const HttpRequest& request) override {
    HttpRequest copy = request;
    if (request.body.find(method_) != std::string::npos) copy.timeout = std::chrono::milliseconds(500);
    return http_->send(copy);
  }

 private:
  std::string method_;
  std::shared_ptr<HttpClient> http_ = makeHttpClient();
};

// The rules a sync reads are the session's staged ones, so after a failed commit or reload they
// already match; the commit or reload still owed must go out all the same, and only then does a
// sync succeed. Each case: a first sync that fails at one call, then a retry that must put the
// router's committed and reloaded rules right.
TEST(BlockSyncRetryTest, ACommitOrReloadOwedAfterAFailureIsSentByTheNextSync) {
  struct Case {
    const char* what;
    // A managed rule on the router before the first sync, if any.
    const char* existing;
    RouterBlockSet first;
    const char* failing;
    Answer answer;
    RouterBlockSet retry;
    std::vector<std::string> retryCalls;
    std::set<std::string> blocked;
  };
  const RouterBlockSet one{{mac("aa:bb:cc:dd:ee:01"), std::nullopt}};
  const std::vector<Case> cases{
      {"a failed commit",
       nullptr,
       one,
       "uci.commit",
       Answer::status(5),
       one,
       {"uci.get", "uci.commit", "luci.setInitAction"},
       {"aa:bb:cc:dd:ee:01"}},
      {"a failed reload",
       nullptr,
       one,
       "luci.setInitAction",
       Answer::status(5),
       one,
       {"uci.get", "luci.setInitAction"},
       {"aa:bb:cc:dd:ee:01"}},
      {"a hung reload",
       nullptr,
       one,
       "luci.setInitAction",
       Answer::none(),
       one,
       {"uci.get", "luci.setInitAction"},
       {"aa:bb:cc:dd:ee:01"}},
      // The delete went through before the add failed; the next set no longer wants the add, so
      // the staged rules match it and only the owed commit and reload remain.
      {"an add that failed after a delete",
       "aa:bb:cc:dd:ee:02",
       one,
       "uci.add",
       Answer::status(5),
       {},
       {"uci.get", "uci.commit", "luci.setInitAction"},
       {}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    FakeUbusServer server;
    if (each.existing) server.addSection("cfg0b0001", "rule", managed(each.existing));
    OpenWrtAdapter adapter(server.credentials(), std::make_shared<ImpatientFor>("setInitAction"));
    server.answerNext(each.failing, each.answer);
    EXPECT_THROW(adapter.sync(each.first), std::exception);
    EXPECT_EQ(server.reloads(), 0);

    const auto before = server.calls().size();
    adapter.sync(each.retry);
    EXPECT_EQ(methodsFrom(server, before), each.retryCalls);
    EXPECT_EQ(committedBlocks(server), each.blocked);
    EXPECT_EQ(server.reloads(), 1);
    EXPECT_EQ(server.enforcedRules(), server.committedRules());

    // Nothing is owed any more: the next sync is the read alone.
    const auto settled = server.calls().size();
    adapter.sync(each.retry);
    EXPECT_EQ(methodsFrom(server, settled), std::vector<std::string>{"uci.get"});
  }
}

// The router keeps uncommitted changes per login session. A session that expires between a
// sync's changes and its commit takes them along: the commit, renewed in a new session, finds
// nothing to commit. The sync starts again in the new session, and succeeds only once the rule is
// committed and in force.
TEST(BlockSyncRetryTest, ChangesLostWithAnExpiredSessionAreSentAgain) {
  FakeUbusServer server;
  OpenWrtAdapter adapter(server.credentials(), makeHttpClient());
  server.answerNext("uci.commit", Answer::expired());
  adapter.sync({{mac("aa:bb:cc:dd:ee:01"), std::nullopt}});
  std::vector<std::string> sessions;
  for (const auto& each : server.calls()) sessions.push_back(each.session + " " + each.object + "." + each.method);
  EXPECT_THAT(sessions,
              ElementsAre("anon session.login", "s1 uci.get", "s1 uci.add", "s1 uci.commit", "anon session.login",
                          "s2 uci.commit", "s2 uci.get", "s2 uci.add", "s2 uci.commit", "s2 luci.setInitAction"));
  EXPECT_EQ(committedBlocks(server), std::set<std::string>{"aa:bb:cc:dd:ee:01"});
  EXPECT_EQ(server.enforcedRules(), server.committedRules());

  // A router that forgets the session before every commit (the renewed commit then finds nothing
  // staged) fails the sync after three tries, having committed nothing.
  for (int each = 0; each < 3; ++each) {
    server.answerNext("uci.commit", Answer::expired());
    server.answerNext("uci.commit", Answer::status(0));
  }
  try {
    adapter.sync({});
    ADD_FAILURE() << "no failure";
  } catch (const UbusFailure& failure) {
    EXPECT_EQ(failure.kind(), UbusFailureKind::sessionExpired);
  }
  EXPECT_EQ(committedBlocks(server), std::set<std::string>{"aa:bb:cc:dd:ee:01"});
}

// What a failed sync leaves owed lives in its adapter; a new one (the app started again, or
// reconnected) knows nothing of it. Its first sync must still leave the router enforcing the set,
// whatever the failure left staged, committed or not reloaded.
TEST(BlockSyncRetryTest, ANewAdaptersFirstSyncPutsInForceWhatAnEarlierOneLeftOwed) {
  const RouterBlockSet one{{mac("aa:bb:cc:dd:ee:01"), std::nullopt}};
  for (const char* failing : {"uci.add", "uci.commit", "luci.setInitAction"}) {
    SCOPED_TRACE(failing);
    FakeUbusServer server;
    server.addSection("cfg0b0001", "rule", managed("aa:bb:cc:dd:ee:02"));
    {
      OpenWrtAdapter earlier(server.credentials(), makeHttpClient());
      server.answerNext(failing, Answer::status(5));
      EXPECT_THROW(earlier.sync(one), std::exception);
    }
    // The same set again, which the rules read may already match; then the one held before.
    for (const RouterBlockSet& wanted : {one, RouterBlockSet{{mac("aa:bb:cc:dd:ee:02"), std::nullopt}}}) {
      OpenWrtAdapter later(server.credentials(), makeHttpClient());
      later.sync(wanted);
      std::set<std::string> expected;
      for (const auto& block : wanted) expected.insert(block.mac.description());
      EXPECT_EQ(committedBlocks(server), expected);
      EXPECT_EQ(server.stagedRules(), server.committedRules());
      EXPECT_EQ(server.enforcedRules(), server.committedRules()) << "the committed rules were reloaded";
    }
  }
}

std::string dropOptions(const std::string& section, const std::vector<const char*>& options) {
  JSONArray names(options.begin(), options.end());
  return R"(s1 uci.delete {"config":"firewall","options":)" + JSONValue(names).serialized() + R"(,"section":")" +
         section + R"("})";
}

// A managed rule is the app's: one narrowed on the router by hand (to IPv4, some weekdays, one
// address) would block only part of the device's traffic while the app shows it blocked. Each
// such rule is put back to the app's form once; then the router is in a steady state and the
// next sync is one read.
TEST_F(BlockSyncTest, AManagedRuleEditedByHandIsPutBackToTheAppsFormOnce) {
  JSONObject ipv4Only = managed("aa:bb:cc:dd:ee:01");
  ipv4Only["family"] = "ipv4";
  JSONObject weekdays = managed("aa:bb:cc:dd:ee:02", newYearsEve);
  weekdays["weekdays"] = "Mon Tue";
  weekdays["start_time"] = "18:00:00";
  JSONObject oneAddress = managed("aa:bb:cc:dd:ee:03");
  oneAddress["src_ip"] = "192.168.1.50";
  oneAddress["proto"] = "tcp";
  JSONObject timeZoneOnly = managed("aa:bb:cc:dd:ee:04");
  timeZoneOnly["utc_time"] = "1";
  JSONObject disabled = managed("aa:bb:cc:dd:ee:05");
  disabled["enabled"] = "0";
  server.addSection("s1", "rule", ipv4Only);
  server.addSection("s2", "rule", weekdays);
  server.addSection("s3", "rule", oneAddress);
  server.addSection("s4", "rule", timeZoneOnly);
  server.addSection("s5", "rule", disabled);
  const RouterBlockSet blocks{{mac("aa:bb:cc:dd:ee:01"), std::nullopt},
                              {mac("aa:bb:cc:dd:ee:02"), newYearsEve},
                              {mac("aa:bb:cc:dd:ee:03"), std::nullopt},
                              {mac("aa:bb:cc:dd:ee:04"), std::nullopt},
                              {mac("aa:bb:cc:dd:ee:05"), std::nullopt}};
  adapter.sync(blocks);
  EXPECT_THAT(server.callTexts(),
              ElementsAre(login, call(2, read), call(3, dropOptions("s1", {"family"})),
                          call(4, dropOptions("s2", {"start_time", "weekdays"})),
                          call(5, setSection("s3", managed("aa:bb:cc:dd:ee:03"))),
                          call(6, dropOptions("s3", {"src_ip"})), call(7, dropOptions("s4", {"utc_time"})),
                          call(8, setSection("s5", managed("aa:bb:cc:dd:ee:05"))), call(9, commit), call(10, reload)));
  const auto rules = server.committedRules();
  EXPECT_EQ(rules.at("s1"), managed("aa:bb:cc:dd:ee:01"));
  EXPECT_EQ(rules.at("s2"), managed("aa:bb:cc:dd:ee:02", newYearsEve));
  EXPECT_EQ(rules.at("s3"), managed("aa:bb:cc:dd:ee:03"));
  EXPECT_EQ(rules.at("s4"), managed("aa:bb:cc:dd:ee:04"));
  EXPECT_EQ(rules.at("s5"), managed("aa:bb:cc:dd:ee:05"));
  EXPECT_EQ(rules.at("cfg0a92bd"), unrelated) << "a rule that is not managed keeps its options";

  adapter.sync(blocks);
  EXPECT_EQ(server.callTexts().size(), 11u);
  EXPECT_EQ(server.callTexts().back(), call(11, read));
  EXPECT_EQ(server.commits(), 1);
  EXPECT_EQ(server.reloads(), 1);
}

// A read-back the adapter can't read ends the sync before anything is written; once the router
// answers sanely again, the next sync puts the set in place (folding a rule found twice).
TEST_F(BlockSyncTest, AnUnreadableRuleListWritesNothingAndTheNextSaneOneIsSynced) {
  server.addSection("b", "rule", managed("aa:bb:cc:dd:ee:01"));
  server.addSection("a", "rule", managed("aa:bb:cc:dd:ee:01"));
  const RouterBlockSet blocks{{mac("aa:bb:cc:dd:ee:01"), std::nullopt}, {mac("aa:bb:cc:dd:ee:02"), std::nullopt}};
  for (auto answer : {Answer::raw("<html>busy</html>"), Answer::result(JSONValue::object({})),
                      Answer::result(JSONValue::parse(R"({"values":{"cfg1":"rule"}})")), Answer::status(0)}) {
    server.answerNext("uci.get", answer);
    EXPECT_THAT(failureOf(blocks), ::testing::StartsWith("The router sent an unexpected response"));
  }
  for (const auto& recorded : server.calls()) {
    EXPECT_TRUE(recorded.method == "login" || recorded.method == "get") << recorded.text();
  }
  EXPECT_EQ(server.commits(), 0);
  EXPECT_EQ(server.reloads(), 0);

  adapter.sync(blocks);
  const auto rules = server.committedRules();
  EXPECT_EQ(rules.size(), 3u) << "the unrelated rule and one per blocked address";
  EXPECT_EQ(rules.at("a"), managed("aa:bb:cc:dd:ee:01"));
  EXPECT_FALSE(rules.contains("b"));
  EXPECT_EQ(server.commits(), 1);
}

// What another app's whole set looks like, against a hand edit of this app's own rules.
TEST(FirewallRulesTest, AnotherAppsSetIsToldFromAHandEditOfOurs) {
  const RouterBlockSet ours{{mac("aa:bb:cc:dd:ee:01"), std::nullopt}, {mac("aa:bb:cc:dd:ee:02"), newYearsEve}};
  const auto rule = [](const char* section, JSONObject values) { return openwrt::ExistingRule{section, values}; };
  JSONObject disabled = managed("aa:bb:cc:dd:ee:01");
  disabled["enabled"] = "0";
  JSONObject narrowed = managed("aa:bb:cc:dd:ee:01");
  narrowed["family"] = "ipv4";
  JSONObject moved = managed("aa:bb:cc:dd:ee:01");
  moved["src_mac"] = "11:22:33:44:55:66";
  JSONObject withoutAddress = managed("aa:bb:cc:dd:ee:01");
  withoutAddress.erase("src_mac");
  JSONObject earlierName = managed("11:22:33:44:55:66");
  earlierName["name"] = "Brightmoor block 11:22:33:44:55:66";
  JSONObject endWithoutUTC = managed("11:22:33:44:55:66", newYearsEve);
  endWithoutUTC.erase("utc_time");
  const struct {
    const char* what;
    std::vector<openwrt::ExistingRule> rules;
    bool another;
  } cases[] = {
      {"another household's set", {rule("x", managed("11:22:33:44:55:66"))}, true},
      {"another set sharing one of our addresses",
       {rule("x", managed("aa:bb:cc:dd:ee:01")), rule("y", managed("11:22:33:44:55:66", newYearsDay))},
       true},
      {"ours as written",
       {rule("a", managed("aa:bb:cc:dd:ee:01")), rule("b", managed("aa:bb:cc:dd:ee:02", newYearsEve))},
       false},
      {"every rule deleted", {}, false},
      {"one of ours deleted", {rule("a", managed("aa:bb:cc:dd:ee:01"))}, false},
      {"one of ours disabled", {rule("a", disabled), rule("b", managed("11:22:33:44:55:66"))}, false},
      {"one of ours narrowed", {rule("a", narrowed), rule("b", managed("11:22:33:44:55:66"))}, false},
      {"one of ours pointed at another address", {rule("a", moved)}, false},
      {"one of ours without its address", {rule("a", withoutAddress), rule("b", managed("11:22:33:44:55:66"))}, false},
      {"a rule found twice", {rule("x", managed("11:22:33:44:55:66")), rule("y", managed("11:22:33:44:55:66"))}, false},
      {"an earlier name", {rule("x", earlierName)}, false},
      {"an end without its time zone", {rule("x", endWithoutUTC)}, false},
  };
  for (const auto& each : cases) EXPECT_EQ(openwrt::isAnotherAppsSet(each.rules, ours), each.another) << each.what;
}

// Reconciling leaves another app's set alone with one read, and puts a hand edit of ours back.
TEST_F(BlockSyncTest, ReconcilingLeavesAnotherAppsSetAndPutsAHandEditBack) {
  const RouterBlockSet ours{{mac("aa:bb:cc:dd:ee:01"), std::nullopt}};
  adapter.sync(ours);
  server.editRulesByHand([&](std::map<std::string, JSONObject>& rules) {
    rules.erase("cfg100000");
    rules["cfg200000"] = managed("11:22:33:44:55:66");
  });
  const int commits = server.commits();
  const auto before = server.callTexts().size();
  EXPECT_EQ(adapter.reconcile(ours, ours), RouterSyncResult::leftToAnotherApp);
  EXPECT_EQ(server.callTexts().size(), before + 1) << "the read, nothing else";
  EXPECT_EQ(server.commits(), commits);

  // This household's change goes out whatever the router holds.
  adapter.sync(ours);
  EXPECT_EQ(blockedBy(server.committedRules()), std::set<std::string>{"Hearthwall block aa:bb:cc:dd:ee:01"});

  server.editRulesByHand([](std::map<std::string, JSONObject>& rules) {
    for (auto& [section, options] : rules) {
      if (options.at("name") == JSONValue("Hearthwall block aa:bb:cc:dd:ee:01")) options["enabled"] = "0";
    }
  });
  EXPECT_EQ(adapter.reconcile(ours, ours), RouterSyncResult::applied);
  for (const auto& [section, options] : server.committedRules()) {
    if (section != "cfg0a92bd") {
      EXPECT_EQ(options, managed("aa:bb:cc:dd:ee:01"));
    }
  }
}

TEST_F(BlockSyncTest, TwoSyncsNeverInterleaveAndTheLaterSetWins) {
  adapter.routerInfo();  // logged in
  server.holdNext("uci.get");
  auto first = std::async(std::launch::async, [&] { adapter.sync({{mac("aa:bb:cc:dd:ee:01"), std::nullopt}}); });
  server.waitUntilHeld();
  auto second = std::async(std::launch::async, [&] { adapter.sync({{mac("aa:bb:cc:dd:ee:02"), std::nullopt}}); });
  server.release();
  first.get();
  second.get();
  EXPECT_THAT(server.callTexts(),
              ElementsAre(login, "2 s1 system.board {}", call(3, read), call(4, add(managed("aa:bb:cc:dd:ee:01"))),
                          call(5, commit), call(6, reload), call(7, read), call(8, deleteSection("cfg100000")),
                          call(9, add(managed("aa:bb:cc:dd:ee:02"))), call(10, commit), call(11, reload)));
  EXPECT_EQ(server.committedRules(),
            (std::map<std::string, JSONObject>{{"cfg0a92bd", unrelated}, {"cfg100001", managed("aa:bb:cc:dd:ee:02")}}));
}

TEST(BlockSyncOverHttpsTest, TheRoutersCertificateIsVerifiedBeforeAnyRuleIsRead) {
  FakeUbusServer server(FakeUbusServer::Scheme::https);
  OpenWrtAdapter untrusting(server.credentials(), makeHttpClient());
  try {
    untrusting.sync({{mac("aa:bb:cc:dd:ee:01"), std::nullopt}});
    ADD_FAILURE() << "no failure";
  } catch (const RouterError& error) {
    EXPECT_EQ(error.kind(), RouterErrorKind::unreachable);
  }
  EXPECT_TRUE(server.calls().empty());

  OpenWrtAdapter trusting(server.credentials(), makeHttpClient(HttpClientOptions{server.certificateFile()}));
  trusting.sync({{mac("aa:bb:cc:dd:ee:01"), std::nullopt}});
  EXPECT_THAT(server.callTexts(), ElementsAre(login, call(2, read), call(3, add(managed("aa:bb:cc:dd:ee:01"))),
                                              call(4, commit), call(5, reload)));
}

TEST(TurnLineTest, TurnsAreServedInTheOrderTheTicketsWereTaken) {
  TurnLine line;
  std::vector<int> order;
  std::mutex mutex;
  const auto first = line.ticket();
  const auto second = line.ticket();
  const auto third = line.ticket();
  // Started in the reverse order of their tickets: the line, not the threads, decides.
  auto late = std::async(std::launch::async, [&] {
    const auto turn = line.wait(third);
    std::lock_guard lock(mutex);
    order.push_back(3);
  });
  auto early = std::async(std::launch::async, [&] {
    const auto turn = line.wait(second);
    std::lock_guard lock(mutex);
    order.push_back(2);
  });
  {
    const auto turn = line.wait(first);
    std::lock_guard lock(mutex);
    order.push_back(1);
  }
  late.get();
  early.get();
  EXPECT_THAT(order, ElementsAre(1, 2, 3));
}

TEST(FirewallRulesTest, TheEndIsTheUTCDateAndTimeOfDay) {
  EXPECT_EQ(openwrt::stopDate(newYearsEve), "2026-12-31T23:30:00");
  // Still 31 December west of UTC, but the router counts in UTC.
  EXPECT_EQ(openwrt::stopDate(newYearsDay), "2027-01-01T00:30:00");
  // 18:30 on 5 March 2027: the date alone would have ended the block at midnight that morning.
  EXPECT_EQ(openwrt::stopDate(Moment::fromUnix(1804271400)), "2027-03-05T18:30:00");
  // Fractions of a second are cut.
  EXPECT_EQ(openwrt::stopDate(Moment::fromUnix(1804271400.75)), "2027-03-05T18:30:00");
  EXPECT_EQ(openwrt::stopDate(Moment::fromUnix(0)), "1970-01-01T00:00:00");
}

TEST(FirewallRulesTest, OfTwoBlocksForOneAddressOnlyOneIsWritten) {
  const auto calls = openwrt::ruleChanges(
      {}, {{mac("aa:bb:cc:dd:ee:01"), std::nullopt}, {mac("aa:bb:cc:dd:ee:01"), newYearsEve}});
  EXPECT_EQ(calls.size(), 1u);
}

TEST(FirewallRulesTest, OnlyRulesUnderAManagedPrefixAreRead) {
  const JSONValue result = JSONValue::parse(R"({"values":{
      "z":{".name":"z",".type":"rule","name":"Hearthwall block aa:bb:cc:dd:ee:01","src_mac":"aa:bb:cc:dd:ee:01"},
      "y":{".name":"y","name":"Corvalis block x"},
      "x":{"name":"Brightmoor block x"},
      "w":{"name":"hearthwall block x"},
      "v":{"name":"Hearthwall blocked"},
      "u":{"name":7},
      "t":{}}})");
  const auto rules = openwrt::managedRules(result);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0], (openwrt::ExistingRule{"x", {{"name", "Brightmoor block x"}}}));
  EXPECT_EQ(rules[1], (openwrt::ExistingRule{"y", {{"name", "Corvalis block x"}}}));
  EXPECT_EQ(rules[2].section, "z");
  EXPECT_FALSE(rules[2].values.contains(".name"));
  EXPECT_TRUE(openwrt::managedRules(JSONValue::parse(R"({"values":{}})")).empty());
}

// An answer that isn't the rule list is an error, never "no rules": read as none, it would have
// every rule added again beside those already there, at every sync.
TEST(FirewallRulesTest, AnAnswerThatIsNotTheRuleListIsAnError) {
  for (const char* answer : {"null", "{}", "[]", R"({"values":[]})", R"({"values":null})", R"({"value":{}})",
                             R"({"values":{"cfg1":"rule"}})", R"({"values":{"cfg1":{},"cfg2":[1]}})"}) {
    try {
      openwrt::managedRules(JSONValue::parse(answer));
      ADD_FAILURE() << answer << " read as a rule list";
    } catch (const RouterError& error) {
      EXPECT_EQ(error.kind(), RouterErrorKind::unexpectedResponse) << answer;
    }
  }
}

}  // namespace
}  // namespace hearthwall
