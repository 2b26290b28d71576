// The connectivity checklist against a loopback stand-in DNS server (the daemon's reported port
// on 127.0.0.1) and a scripted daemon: the five items' texts for a working filter, the rules that
// pass or fail the address and upstream items, time-outs and invalid addresses, a missing
// network, the daemon's other states, the firewall readings, and overlapping runs. The probe on
// its own: what it refuses before sending, and replies it accepts unmatched.
#include <gtest/gtest.h>

#include <algorithm>

#include "Hearthwall/services/ConnectivityTester.h"
#include "core/Constants.h"
#include "Hearthwall/testing/ServiceRig.h"
#include "testing/FakeServiceManager.h"
#include "testing/StubUpstream.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using State = ConnectivityTester::State;
using Behaviour = StubUpstream::Behaviour;

// The same unit name is used by SetUp and by the daemon-states test, so a later `install` replaces
// the state set for this one unit instead of adding a second.
const std::string unit = "hearthwall-helper.service";

// Builds a stub reply with one address record per list entry, taking the record out of a
// single-address answer each time. The list and the response code are independent, so a reply can
// carry an address together with an error, or no record with `noError`; the address and upstream
// tests depend on both mixtures. An empty list gives a reply without records.
StubUpstream::Answer addresses(std::vector<IPv4> list, DNSResponseCode rcode = DNSResponseCode::noError) {
  StubUpstream::Answer answer;
  answer.rcode = rcode;
  for (const auto address : list) {
    answer.records.push_back(StubUpstream::addressAnswer(address, 0).records.front());
  }
  return answer;
}

// Joins a real ConnectivityTester and HelperManager to a fake service manager, a scripted daemon
// and a loopback DNS stub. Tests change one input at a time: the unit's state, the daemon's status
// or the stub's reply. They then call `run` and compare item states by id.
class ConnectivityTest : public testing::Test {
 protected:
  // Sets the baseline in which all five items pass: unit enabled and active, daemon running,
  // firewall off, sleep prevented, both names answered. A test that wants a failing item changes
  // just the part it is about, often by copying `status` and answering with the copy.
  void SetUp() override {
    HelperManager::Dependencies dependencies;
    dependencies.serviceManager = services;
    dependencies.client = rig.client;
    // With no legacy helper reported, the manager's state follows from the unit and the daemon's
    // status alone.
    dependencies.isLegacyRunning = [](const LegacyHelper&) { return false; };
    manager = HelperManager::make(rig.work, dependencies);
    services->install(unit, {"enabled", "active"});
    status = testsupport::runningStatus();
    // The tester sends its probes to the port the daemon reports. Reporting the stub's own port is
    // what brings the queries here; without a reported port they would go to 53.
    status.dnsPort = dns.port();
    status.firewallState = "off";
    status.preventingSleep = true;
    rig.daemon->answerStatus(status);
    // Each run looks up two names: the checklist's own domain for the address item, which must
    // give exactly the expected address, and example.com for the upstream item, where the
    // particular address doesn't matter.
    dns.setAnswer(std::string(ConnectivityCheck::domain), DNSRecordType::a,
                  addresses({ConnectivityCheck::expectedIPv4}));
    dns.setAnswer("example.com", DNSRecordType::a, addresses({IPv4::fromOctets(93, 184, 215, 14)}));
  }

  std::shared_ptr<ConnectivityTester> makeTester(ConnectivityTester::Dependencies dependencies = {}) {
    return ConnectivityTester::make(rig.work, std::move(dependencies));
  }
  // Runs the checklist to its end and returns the states by item id. `run` on the tester only
  // starts the work; `settle` carries it through, and the completion flag and `isRunning` are then
  // checked so that no test reads half-finished states. Titles are not in the result, so tests
  // that need them read `checks()` afterwards. Passing no address stands for a computer without a
  // network.
  std::map<std::string, State> run(ConnectivityTester& tester, std::optional<std::string> address = "127.0.0.1") {
    bool done = false;
    tester.run(std::move(address), manager, [&] { done = true; });
    rig.settle();
    EXPECT_TRUE(done) << "the run never ended";
    EXPECT_FALSE(tester.isRunning().get());
    std::map<std::string, State> states;
    for (const auto& check : tester.checks().get()) states.emplace(check.id, check.state);
    return states;
  }
  // The address and port as the failure texts print them. The port is the stub's, so expected
  // texts have to be put together at run time.
  std::string place() const { return "127.0.0.1:" + std::to_string(dns.port()); }

  // Declared first and therefore destroyed last: the manager below is built over the rig's work
  // and client.
  testsupport::ServiceRig rig;
  std::shared_ptr<FakeServiceManager> services = std::make_shared<FakeServiceManager>();
  std::shared_ptr<HelperManager> manager;
  HelperStatus status;
  StubUpstream dns;
};

TEST_F(ConnectivityTest, AWorkingFilterPassesEveryItemThroughTheDaemonsOwnPort) {
  auto tester = makeTester();
  // The observer keeps only the kinds from each published list, as a copy, because the list goes
  // on changing during the run. This gives the order of the steps, which the final states can't
  // show.
  std::vector<std::vector<State::Kind>> seen;
  const auto observation = tester->checks().observe([&](const std::vector<ConnectivityTester::Check>& checks) {
    std::vector<State::Kind> kinds;
    for (const auto& check : checks) kinds.push_back(check.state.kind());
    seen.push_back(kinds);
  });
  const auto states = run(*tester);

  const auto& checks = tester->checks().get();
  ASSERT_EQ(checks.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> items{
      {"server", "Hearthwall's DNS server is running"},
      {"address", "Answers on this computer's network address (127.0.0.1)"},
      {"upstream", "Can look up websites on the internet"},
      {"firewall", "The ufw firewall lets devices reach Hearthwall"},
      {"awake", "This computer stays awake while filtering"},
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(checks[i].id, items[i].first);
    EXPECT_EQ(checks[i].title, items[i].second);
  }
  EXPECT_EQ(states.at("server"), State::passed("Listening on port " + std::to_string(dns.port()) + "."));
  EXPECT_EQ(states.at("address"), State::passed("Hearthwall answered at 127.0.0.1."));
  EXPECT_EQ(states.at("upstream"), State::passed("example.com resolved through Hearthwall."));
  EXPECT_EQ(states.at("firewall"), State::passed("The firewall is off."));
  EXPECT_EQ(states.at("awake"), State::passed("Hearthwall prevents idle sleep. Closing a laptop's lid still sleeps "
                                              "it unless an external display is connected."));
  // One datagram for the address item and one for the upstream item; the other three items are
  // answered from the daemon's status without DNS traffic.
  EXPECT_EQ(dns.receivedCount(DNSTransport::udp), 2u) << "both probes asked the daemon's reported port";

  // Pending first; the two network items pass through running.
  using K = State::Kind;
  // Stops the test before `seen[2]` is indexed. The snapshot at index 2 shows the order: the
  // server item is settled first, the address item is then under way, and the firewall and awake
  // items still wait although the status is already known.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::vector<K>(5, K::pending));
  EXPECT_EQ(seen[2], (std::vector<K>{K::passed, K::running, K::pending, K::pending, K::pending}));
}

TEST_F(ConnectivityTest, TheAddressItemPassesOnlyOnExactlyTheProbeAddress) {
  struct Case {
    const char* name;
    StubUpstream::Answer answer;
    Behaviour behaviour;
    bool passes;
  };
  const IPv4 expected = ConnectivityCheck::expectedIPv4;
  const IPv4 other = IPv4::fromOctets(10, 0, 0, 1);
  const std::vector<Case> cases{
      {"the probe address", addresses({expected}), Behaviour::answer, true},
      {"under another message id", addresses({expected}), Behaviour::wrongID, true},
      {"two records, one of them the probe address", addresses({expected, other}), Behaviour::answer, false},
      {"another address", addresses({other}), Behaviour::answer, false},
      {"no answer record", addresses({}), Behaviour::answer, false},
      {"an error with the probe address", addresses({expected}, DNSResponseCode::refused), Behaviour::answer, true},
      {"a name error", addresses({}, DNSResponseCode::nameError), Behaviour::answer, false},
  };
  for (const auto& c : cases) {
    dns.setAnswer(std::string(ConnectivityCheck::domain), DNSRecordType::a, c.answer);
    // The queue is used up in sending order. The address probe goes first and gets the case's
    // behaviour; the upstream probe gets the plain answer. Swapping the two probes in the tester
    // would put `wrongID` on the wrong item.
    dns.queueBehaviours(DNSTransport::udp, {c.behaviour, Behaviour::answer});
    auto tester = makeTester();
    const auto states = run(*tester);
    EXPECT_EQ(states.at("address"), c.passes
                                        ? State::passed("Hearthwall answered at 127.0.0.1.")
                                        : State::failed("Something other than Hearthwall answered on " + place() + "."))
        << c.name;
  }
}

// Both conditions count here, unlike for the address item, which ignores the response code. An
// address with code 3 fails, and code 0 without an address fails too, so the text can name code 0
// although the reply reported no error.
TEST_F(ConnectivityTest, TheUpstreamItemNeedsAnAddressAndNoError) {
  struct Case {
    StubUpstream::Answer answer;
    std::optional<std::string> failure;
  };
  // The number in each failure text is the reply's DNS response code: 2 for a server failure, 3
  // for a name error, 0 for no error.
  const std::vector<Case> cases{
      {addresses({IPv4::fromOctets(0, 0, 0, 0)}), std::nullopt},  // a sinkhole address passes
      {addresses({}, DNSResponseCode::serverFailure),
       "The upstream resolver didn't answer (code 2). Check Settings → Upstream resolver."},
      {addresses({}), "The upstream resolver didn't answer (code 0). Check Settings → Upstream resolver."},
      {addresses({IPv4::fromOctets(1, 2, 3, 4)}, DNSResponseCode::nameError),
       "The upstream resolver didn't answer (code 3). Check Settings → Upstream resolver."},
  };
  for (const auto& c : cases) {
    dns.setAnswer("example.com", DNSRecordType::a, c.answer);
    auto tester = makeTester();
    const auto states = run(*tester);
    EXPECT_EQ(states.at("upstream"),
              c.failure ? State::failed(*c.failure) : State::passed("example.com resolved through Hearthwall."));
  }
}

TEST_F(ConnectivityTest, SilenceAndUnreadableRepliesFailWithTheirDescriptions) {
  // The real probe with a 50 ms wait, so a silent run costs about a tenth of a second for its two
  // probes. The texts below still say 3 seconds because the wording is fixed and not taken from
  // this value.
  auto tester = makeTester({DNSProbe::query, 50ms, {}});
  dns.setBehaviour(DNSTransport::udp, Behaviour::silent);
  auto states = run(*tester);
  // One sentence each: the reason is worded into it, not a sentence of its own in brackets.
  EXPECT_EQ(states.at("address"), State::failed("No answer from " + place() + " within 3 seconds."));
  EXPECT_EQ(states.at("upstream"), State::failed("No answer within 3 seconds."));

  // Now a reply does arrive but can't be parsed, which has to read differently from silence. The
  // same tester is used again, so this also shows that a later run replaces the earlier failures.
  dns.setBehaviour(DNSTransport::udp, Behaviour::shortReply);
  states = run(*tester);
  EXPECT_EQ(states.at("address"), State::failed("The reply from " + place() + " isn't a readable DNS message."));
  EXPECT_EQ(states.at("upstream"), State::failed("The reply isn't a readable DNS message."));

  // Three octets are no IPv4 address, so the probe refuses it without sending. The address item
  // puts that reason in brackets after the place; the upstream item shows the reason alone.
  states = run(*tester, "192.168.1");
  EXPECT_EQ(states.at("address"),
            State::failed("No answer from 192.168.1:" + std::to_string(dns.port()) + " (Invalid server address)."));
  EXPECT_EQ(states.at("upstream"), State::failed("Invalid server address."));
  EXPECT_EQ(states.at("firewall"), State::passed("The firewall is off.")) << "the status items still count";
}

// Without an address there is nowhere to send a probe: the address item fails with the reason, the
// upstream item fails as "Skipped.", and its title loses the bracketed address. The firewall and
// awake items need just the daemon's status and still get their readings.
TEST_F(ConnectivityTest, WithoutANetworkNoQueryLeavesTheComputer) {
  auto tester = makeTester();
  const auto states = run(*tester, std::nullopt);
  EXPECT_EQ(tester->checks().get()[1].title, "Answers on this computer's network address");
  EXPECT_EQ(states.at("address"), State::failed("This computer isn't on a network."));
  EXPECT_EQ(states.at("upstream"), State::failed("Skipped."));
  EXPECT_EQ(states.at("firewall"), State::passed("The firewall is off."));
  EXPECT_EQ(states.at("awake").kind(), State::Kind::passed);
  EXPECT_EQ(dns.receivedCount(DNSTransport::udp), 0u);
}

TEST_F(ConnectivityTest, OnlyARunningDaemonsStatusCounts) {
  const std::string mayStay =
      "This computer may sleep, and devices using Hearthwall lose internet while it does. "
      "Turn on “Keep this computer awake” in Settings.";
  // A probe that records where it was sent and hears nothing: nothing here may reach port 53.
  std::vector<std::int64_t> ports;
  // The real probe is replaced because several states below leave the tester without a reported
  // port, and it then falls back to 53 on this machine. Throwing a time-out lets each run go on as
  // if nobody had answered.
  ConnectivityTester::Dependencies quiet;
  quiet.probe = [&](std::string_view, std::int64_t port, std::string_view, std::uint16_t,
                    std::chrono::milliseconds) -> DNSBytes {
    ports.push_back(port);
    throw ProbeError::timeout();
  };

  // The scripted daemon would still answer with SetUp's status, firewall "off" included. The
  // manager finds the unit not installed, so that status must not reach the items: the firewall
  // reads as unknown and the computer as possibly sleeping.
  services->install(unit, {"disabled", "inactive"});
  auto tester = makeTester(quiet);
  auto states = run(*tester);
  EXPECT_EQ(states.at("server"), State::failed("Install the helper to enable DNS filtering."));
  EXPECT_EQ(states.at("firewall"), State::warning("Couldn't read the firewall state."));
  EXPECT_EQ(states.at("awake"), State::warning(mayStay));
  // `ports` is never cleared and grows with each run, so this comparison has to come before the
  // next one.
  EXPECT_EQ(ports, (std::vector<std::int64_t>{53, 53})) << "the probes still run, on port 53";

  services->install(unit, {"enabled", "active"});
  // The status still says the firewall is off and sleep is prevented, yet both items warn: what a
  // daemon of another protocol version reports is not used, and the server item names both
  // versions.
  auto outdated = status;
  outdated.protocolVersion = 7;
  rig.daemon->answerStatus(outdated);
  states = run(*tester);
  EXPECT_EQ(states.at("server"), State::failed("Installed helper is protocol v7; this app needs v8. Reinstall it."));
  EXPECT_EQ(states.at("firewall"), State::warning("Couldn't read the firewall state."));
  EXPECT_EQ(states.at("awake"), State::warning(mayStay));

  // The daemon answers but its DNS server does not serve. Its own error text becomes the failure
  // as it stands; once the error is taken away, the general sentence takes its place.
  auto down = status;
  down.dnsServerRunning = false;
  down.dnsServerError = "Port 53 is in use by another program.";
  down.dnsPort.reset();
  rig.daemon->answerStatus(down);
  states = run(*tester);
  EXPECT_EQ(states.at("server"), State::failed("Port 53 is in use by another program."));
  down.dnsServerError.reset();
  rig.daemon->answerStatus(down);
  states = run(*tester);
  EXPECT_EQ(states.at("server"), State::failed("The helper isn't running."));

  // A serving daemon that names no port still passes, and 53 is assumed for the text.
  auto noPort = status;
  noPort.dnsPort.reset();
  rig.daemon->answerStatus(noPort);
  states = run(*tester);
  EXPECT_EQ(states.at("server"), State::passed("Listening on port 53."));
}

// Pairs each firewall reading with its item state. "unknown" and no reading at all give the same
// warning, so a daemon that leaves the field out is treated like one that couldn't tell.
TEST_F(ConnectivityTest, TheFirewallAndSleepReadings) {
  const std::vector<std::pair<std::optional<std::string>, State>> firewall{
      {"off", State::passed("The firewall is off.")},
      {"on", State::passed("The firewall is on, and Hearthwall has opened its DNS port in it.")},
      {"blocking all incoming", State::failed("The firewall blocks all incoming connections. Allow DNS through it "
                                              "with “sudo ufw allow 53” in a terminal.")},
      // Debian installs no ufw: nothing stands between the devices and the daemon.
      {"not installed", State::passed("No firewall is installed, so nothing blocks devices from reaching Hearthwall.")},
      {"unknown", State::warning("Couldn't read the firewall state.")},
      {std::nullopt, State::warning("Couldn't read the firewall state.")},
  };
  auto tester = makeTester();
  for (const auto& [reading, expected] : firewall) {
    auto changed = status;
    changed.firewallState = reading;
    // Varies the sleep field along with the firewall: `false` for the named readings and none for
    // the missing one. Both must end in a warning, since just a definite `true` passes the awake
    // item.
    changed.preventingSleep = reading ? std::optional<bool>(false) : std::nullopt;
    rig.daemon->answerStatus(changed);
    // No address, so the loop sends no queries; the two items under test come from the status
    // alone.
    const auto states = run(*tester, std::nullopt);
    EXPECT_EQ(states.at("firewall"), expected) << reading.value_or("none");
    // Only a computer with ufw hears of ufw.
    const auto& checks = tester->checks().get();
    const auto item = std::find_if(checks.begin(), checks.end(),
                                   [](const auto& check) { return check.id == "firewall"; });
    ASSERT_NE(item, checks.end());
    // A missing reading compares unequal to "not installed", so it keeps the ufw title, as does
    // "unknown".
    EXPECT_EQ(item->title, reading == "not installed" ? "No firewall stands between devices and Hearthwall"
                                                      : "The ufw firewall lets devices reach Hearthwall");
    EXPECT_EQ(states.at("awake").kind(), State::Kind::warning);
  }
}

// The awake item asks for the switch only when it is off: with "Keep this computer awake" on, a
// daemon that does not keep the computer awake was refused the inhibitor (or is not running), and
// the item says that instead.
TEST_F(ConnectivityTest, TheAwakeItemSaysWhyTheComputerMaySleep) {
  const std::string askForTheSwitch =
      "This computer may sleep, and devices using Hearthwall lose internet while it does. Turn on “Keep this "
      "computer awake” in Settings.";
  const std::string inhibitorRefused =
      "“Keep this computer awake” is on, but the helper couldn't take systemd-logind's idle-sleep inhibitor, so "
      "this computer may sleep, and devices using Hearthwall lose internet while it does. The helper's log says "
      "why (journalctl -u hearthwall-helper); without polkitd the inhibitor is refused.";
  const std::string daemonAway =
      "This computer may sleep, and devices using Hearthwall lose internet while it does: the helper, which keeps "
      "it awake, isn't running.";
  // One combination of the switch and the daemon, with the exact sentence expected for it.
  struct Case {
    std::optional<bool> wanted;  // none: the tester is not told
    bool daemonRunning;
    std::string expected;
  };
  // The switch decides first and the daemon second. Off or not told gives the request to turn it
  // on, even when the daemon is away, as the last row shows. Only with the switch on does the
  // daemon matter: running means the inhibitor was refused, away means nobody is there to hold it.
  for (const Case& c : std::vector<Case>{{std::nullopt, true, askForTheSwitch},
                                         {false, true, askForTheSwitch},
                                         {true, true, inhibitorRefused},
                                         {true, false, daemonAway},
                                         {false, false, askForTheSwitch}}) {
    SCOPED_TRACE(testing::Message() << "wanted " << (c.wanted ? (*c.wanted ? "on" : "off") : "unknown") << ", daemon "
                                    << (c.daemonRunning ? "running" : "away"));
    ConnectivityTester::Dependencies dependencies;
    // When the case has no value the function is left unset, which is a different input from a
    // function returning `false`, though both lead to the same sentence.
    if (c.wanted) dependencies.keepAwakeWanted = [wanted = *c.wanted] { return wanted; };
    auto tester = makeTester(std::move(dependencies));
    // The running cases need a daemon that reports sleep as not prevented; with SetUp's `true` the
    // item would pass and no reason would be given.
    auto refused = status;
    refused.preventingSleep = false;
    rig.daemon->answerStatus(refused);
    if (!c.daemonRunning) rig.daemon->goAway();
    const auto states = run(*tester, std::nullopt);
    EXPECT_EQ(states.at("awake"), State::warning(c.expected));
    rig.daemon->answerStatus(status);
  }
}

// Two rules for callers: a run started during another is dropped but still calls its completion,
// at once, and a new run after the end clears the old results before any answer is in.
TEST_F(ConnectivityTest, ASecondRunDuringARunDoesNothingAndANewRunStartsAfresh) {
  auto tester = makeTester();
  // Not settled yet on purpose, so the first run is still under way when the second is asked for.
  tester->run("127.0.0.1", manager);
  EXPECT_TRUE(tester->isRunning().get());
  bool secondDone = false;
  tester->run(std::nullopt, manager, [&] { secondDone = true; });
  EXPECT_TRUE(secondDone);
  EXPECT_EQ(tester->checks().get()[1].title, "Answers on this computer's network address (127.0.0.1)");
  rig.settle();
  EXPECT_EQ(services->calls().size(), 1u) << "one refresh";
  EXPECT_EQ(dns.receivedCount(DNSTransport::udp), 2u);

  tester->run("127.0.0.1", manager);
  // Checked before `settle`, so the reset must happen inside the call to `run`; otherwise the last
  // run's passes would still be on show while the new one works.
  for (const auto& check : tester->checks().get()) {
    EXPECT_EQ(check.state.kind(), State::Kind::pending) << check.id << ": reset before the refresh answers";
  }
  rig.settle();
  EXPECT_FALSE(tester->isRunning().get());
}

// The server must be a plain dotted IPv4 address and the port between 1 and 65535. Names, IPv6 and
// a trailing space are all refused. The port is 64 bits wide so that bad values arrive whole: cut
// to 16 bits, -53 would turn into the usable port 65483.
TEST(DNSProbe, RefusesWhatIsNoAddressBeforeSendingAnything) {
  for (const auto& [server, port] : std::vector<std::pair<std::string, std::int64_t>>{{"", 53},
                                                                                      {"localhost", 53},
                                                                                      {"127.0.0.1 ", 53},
                                                                                      {"256.0.0.1", 53},
                                                                                      {"::1", 53},
                                                                                      {"127.0.0.1", 0},
                                                                                      {"127.0.0.1", 65536},
                                                                                      {"127.0.0.1", -53}}) {
    try {
      DNSProbe::query(server, port, "example.com", DNSRecordType::a, 10ms);
      // Records the failure without leaving the test, so the remaining addresses are still tried.
      ADD_FAILURE() << server << ":" << port << " was probed";
    } catch (const ProbeError& error) {
      EXPECT_EQ(error.kind(), ProbeErrorKind::invalidAddress);
      EXPECT_EQ(error.message(), "Invalid server address.");
    }
  }
}

// The probe does not match a reply to its question: the first datagram is handed back for the
// caller to read. That is why the address item has to judge by the address itself.
TEST(DNSProbe, AsksARecursiveQuestionAndTakesTheFirstReplyAsItIs) {
  StubUpstream dns;
  dns.setAnswer("example.com", DNSRecordType::a, StubUpstream::addressAnswer(IPv4::fromOctets(1, 2, 3, 4)));
  // Queued for one reply, so the first query gets an answer to a question it did not ask.
  dns.queueBehaviours(DNSTransport::udp, {Behaviour::wrongQuestion});
  const auto reply = DNSProbe::query("127.0.0.1", dns.port(), "example.com", DNSRecordType::a, 5s);
  const auto answers = DNSResponseReader::answers(reply, DNSRecordType::a);
  ASSERT_TRUE(answers);
  EXPECT_EQ(answers->records.size(), 1u) << "another question's answer is read all the same";

  // Reads the query back as the stub received it, which checks the bytes sent and not just what
  // the probe was asked to send.
  const auto sent = dns.received();
  ASSERT_EQ(sent.size(), 1u);
  const auto query = DNSQuery::parse(sent[0].message);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->name, "example.com");
  EXPECT_EQ(query->type, DNSRecordType::a);
  // This flag asks the server to do the whole lookup for the client; a resolver asked without it
  // need not go further than what it already holds.
  EXPECT_TRUE(query->header.recursionDesired());

  dns.setBehaviour(DNSTransport::udp, Behaviour::silent);
  try {
    DNSProbe::query("127.0.0.1", dns.port(), "example.com", DNSRecordType::a, 20ms);
    FAIL() << "silence answered";
  } catch (const ProbeError& error) {
    EXPECT_EQ(error.message(), "No answer within 3 seconds.") << "the checklist's own wait, whatever was passed";
  }
}

}  // namespace
}  // namespace hearthwall
