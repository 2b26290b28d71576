// The firewall state and the start-up allowance, read from ufw's status text and from a stand-in
// ufw script that records how it was called; and the root part's answers to the serving process,
// directly and through the real channels (the socket pair of a run by hand, the firewall unit's
// socket).
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "helper/Firewall.h"
#include "platform/HelperSocket.h"
#include "platform/PeerCredentials.h"
#include "platform/Supervision.h"
#include "testing/FakeClock.h"
#include "testing/RecordingLogger.h"
#include "support/HelperTestSupport.h"

namespace hearthwall {
namespace {

constexpr const char* activeDenyHeader =
    "Status: active\n"
    "Logging: on (low)\n"
    "Default: deny (incoming), allow (outgoing), disabled (routed)\n"
    "New profiles: skip\n"
    "\n"
    "To                         Action      From\n"
    "--                         ------      ----\n";

TEST(FirewallState, ReadFromTheStatusText) {
  struct Case {
    const char* name;
    std::string output;
    std::string_view expected;
  };
  const std::string header = activeDenyHeader;
  const Case cases[] = {
      {"inactive", "Status: inactive\n", FirewallState::off},
      {"deny, nothing for DNS", header + "22/tcp                     ALLOW IN    Anywhere\n",
       FirewallState::blockingAllIncoming},
      {"deny, DNS over UDP allowed", header + "53/udp                     ALLOW IN    Anywhere\n", FirewallState::on},
      {"deny, port 53 for both", header + "53 (v6)                    ALLOW IN    Anywhere (v6)\n", FirewallState::on},
      {"deny, a range holding 53", header + "50:60/udp                  ALLOW IN    Anywhere\n", FirewallState::on},
      {"deny, a list holding 53", header + "80,53,443/tcp              ALLOW IN    Anywhere\n", FirewallState::on},
      {"deny, the LAN may reach anything", header + "Anywhere                   ALLOW IN    192.168.1.0/24\n",
       FirewallState::on},
      {"deny, rate-limited DNS", header + "53/tcp                     LIMIT IN    Anywhere\n", FirewallState::on},
      {"deny, DNS denied", header + "53/udp                     DENY IN     Anywhere\n",
       FirewallState::blockingAllIncoming},
      {"deny, only mDNS", header + "5353/udp                   ALLOW IN    Anywhere\n",
       FirewallState::blockingAllIncoming},
      {"deny, DNS allowed outwards only", header + "53/udp                     ALLOW OUT   Anywhere (out)\n",
       FirewallState::blockingAllIncoming},
      {"reject by default", "Status: active\nDefault: reject (incoming), allow (outgoing), disabled (routed)\n",
       FirewallState::blockingAllIncoming},
      {"incoming allowed by default",
       "Status: active\nDefault: allow (incoming), allow (outgoing), disabled (routed)\n", FirewallState::on},
      {"the tool's own error", "ERROR: You need to be root to run this script\n", FirewallState::unknown},
      {"nothing at all (a tool that prints nothing)", "", FirewallState::unknown},
      {"active, no default policy shown", "Status: active\n", FirewallState::unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firewallStateFromStatus(c.output, 53), c.expected) << c.name;
  }
  EXPECT_EQ(firewallStateFromStatus(header + "5353/udp ALLOW IN Anywhere\n", 5353), FirewallState::on);
}

// A stand-in ufw: appends its arguments to calls.log, prints the status file for "status", and
// adds an allowed rule to it for "allow".
class FirewallToolTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string status = (folder.path() / "status.txt").string();
    writeScript(
        "#!/bin/sh\n"
        "echo \"$*\" >> '" +
        (folder.path() / "calls.log").string() +
        "'\n"
        "if [ \"$1\" = status ]; then cat '" +
        status +
        "'; exit 0; fi\n"
        "echo \"$2 ALLOW IN Anywhere # $4\" >> '" +
        status +
        "'\n"
        "echo \"Rule added\"\n"
        "echo \"Rule added (v6)\"\n");
  }

  void writeScript(const std::string& text) {
    std::ofstream(toolPath()) << text;
    ::chmod(toolPath().c_str(), 0755);
  }
  void setStatus(const std::string& text) { std::ofstream(folder.path() / "status.txt") << text; }
  std::string toolPath() const { return (folder.path() / "ufw").string(); }

  std::vector<std::string> calls() const {
    std::ifstream file(folder.path() / "calls.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  std::shared_ptr<FirewallTool> tool(std::string path = {},
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    FirewallToolOptions options;
    options.path = path.empty() ? toolPath() : path;
    options.timeout = timeout;
    options.logger = toolLog;
    return makeFirewallTool(options);
  }

  TemporaryDirectory folder{"hwh-", "/tmp"};  // short: a socket path has 108 bytes
  std::shared_ptr<RecordingLogger> toolLog = std::make_shared<RecordingLogger>();
  RecordingLogger allowanceLog;
};

TEST_F(FirewallToolTest, OffFirewallIsLeftAlone) {
  setStatus("Status: inactive\n");
  auto firewall = tool();
  EXPECT_EQ(firewallState(*firewall, 53), FirewallState::off);
  EXPECT_EQ(allowHelperThroughFirewall(*firewall, 53, allowanceLog), FirewallState::off);
  EXPECT_EQ(calls(), (std::vector<std::string>{"status verbose", "status verbose"}));
  EXPECT_TRUE(allowanceLog.lines().empty());
}

TEST_F(FirewallToolTest, BlockingFirewallIsOpenedForDNSWhereNoRuleAllowsItYet) {
  struct Case {
    const char* name;
    std::string rules;
    std::vector<std::string> added;
    std::string logged;  // empty: nothing
  };
  const std::string rule = "Rule added, Rule added (v6)";
  const Case cases[] = {
      {"nothing for DNS",
       "22/tcp ALLOW IN Anywhere\n",
       {"allow 53/udp comment Hearthwall DNS", "allow 53/tcp comment Hearthwall DNS"},
       "Firewall allow for helper: " + rule + " / " + rule},
      // The household's own rule stays theirs: ufw would mark an identical rule as ours.
      {"UDP allowed by the household",
       "53/udp ALLOW IN 192.168.1.0/24\n",
       {"allow 53/tcp comment Hearthwall DNS"},
       "Firewall allow for helper: already allowed / " + rule},
      {"both allowed already", "53 ALLOW IN Anywhere\n", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder.path() / "calls.log");
    RecordingLogger log;
    setStatus(std::string(activeDenyHeader) + c.rules);
    auto firewall = tool();
    EXPECT_EQ(allowHelperThroughFirewall(*firewall, 53, log), FirewallState::on);
    auto expected = std::vector<std::string>{"status verbose"};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(log.messages(), c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
  }
  EXPECT_TRUE(toolLog->lines().empty());
}

// ufw installed but not set up yet (its package is configured after ours), or one that fails: no
// rule is tried while it cannot tell its state, and a failed rule leaves the port blocked.
TEST_F(FirewallToolTest, AFirewallThatCannotTellOrAddIsNotCountedAsOpen) {
  writeScript("#!/bin/sh\necho \"$*\" >> '" + (folder.path() / "calls.log").string() +
              "'\necho \"ERROR: Couldn't stat '/etc/default/ufw'\"\n");
  EXPECT_EQ(allowHelperThroughFirewall(*tool(), 53, allowanceLog), FirewallState::unknown);
  EXPECT_EQ(calls(), (std::vector<std::string>{"status verbose"}));
  EXPECT_TRUE(allowanceLog.lines().empty());

  std::filesystem::remove(folder.path() / "calls.log");
  setStatus(activeDenyHeader);
  writeScript("#!/bin/sh\nif [ \"$1\" = status ]; then cat '" + (folder.path() / "status.txt").string() +
              "'; exit 0; fi\necho \"ERROR: problem running iptables\"\n");
  EXPECT_EQ(allowHelperThroughFirewall(*tool(), 53, allowanceLog), FirewallState::blockingAllIncoming);
  EXPECT_EQ(allowanceLog.messages(),
            (std::vector<std::string>{
                "Firewall allow for helper: ERROR: problem running iptables / ERROR: problem running iptables"}));
}

// Debian installs no ufw: there is no firewall to open, said once, nothing is run, and the state
// says so (the app then tells the household nothing blocks its devices, rather than warning).
TEST_F(FirewallToolTest, AMissingToolMeansNoFirewallToOpen) {
  const std::string missing = (folder.path() / "no-ufw").string();
  auto firewall = tool(missing);
  EXPECT_EQ(firewallState(*firewall, 53), FirewallState::notInstalled);
  allowHelperThroughFirewall(*firewall, 53, allowanceLog);
  EXPECT_EQ(firewallState(*firewall, 53), FirewallState::notInstalled);

  const auto lines = toolLog->lines();
  ASSERT_EQ(lines.size(), 1u) << toolLog->messages().back();
  EXPECT_EQ(lines[0].level, LogLevel::info);
  EXPECT_EQ(lines[0].message, "No firewall to open: " + missing + " is not installed");
  EXPECT_TRUE(allowanceLog.lines().empty());

  // The serving process sees it missing too and asks the root part nothing.
  int asked = 0;
  const auto delegated = makeDelegatedFirewall(
      [&](std::string_view) {
        ++asked;
        return std::optional<std::string>("on");
      },
      tool(missing));
  EXPECT_EQ(delegated->state(), FirewallState::notInstalled);
  EXPECT_EQ(delegated->allowDNS(), FirewallState::notInstalled);
  EXPECT_EQ(asked, 0);
}

TEST_F(FirewallToolTest, TheServingProcessTakesOnlyAStateWordFromTheRootPart) {
  const std::pair<std::optional<std::string>, std::string_view> cases[] = {
      {"blocking all incoming", FirewallState::blockingAllIncoming},
      {"off", FirewallState::off},
      {"Status: active\nDefault: deny (incoming)\n", FirewallState::unknown},
      {"", FirewallState::unknown},
      {std::nullopt, FirewallState::unknown},
  };
  for (const auto& [answer, expected] : cases) {
    std::vector<std::string> asked;
    const auto firewall = makeDelegatedFirewall(
        [&, answer = answer](std::string_view request) {
          asked.emplace_back(request);
          return answer;
        },
        tool());
    EXPECT_EQ(firewall->state(), expected) << answer.value_or("(none)");
    EXPECT_EQ(firewall->allowDNS(), expected) << answer.value_or("(none)");
    EXPECT_EQ(asked, (std::vector<std::string>{std::string(firewallStateRequest), std::string(firewallAllowRequest)}));
  }
  EXPECT_TRUE(calls().empty()) << "the serving process runs no tool itself";
}

TEST_F(FirewallToolTest, TheRootPartReadsTheStateAtMostOnceAMinute) {
  setStatus(std::string(activeDenyHeader) + "22/tcp ALLOW IN Anywhere\n");
  FakeClock clock;
  FirewallRootPart rootPart(tool(), 53, std::make_shared<RecordingLogger>(), clock);
  for (int request = 0; request < 5; ++request) {
    EXPECT_EQ(rootPart.answer(firewallStateRequest), FirewallState::blockingAllIncoming);
    clock.advance(11);
  }
  std::vector<std::string> expected{"status verbose"};
  EXPECT_EQ(calls(), expected) << "five state requests within a minute run the tool once";
  clock.advance(5);
  EXPECT_EQ(rootPart.answer(firewallStateRequest), FirewallState::blockingAllIncoming);
  expected.push_back("status verbose");
  EXPECT_EQ(calls(), expected);

  for (const auto* request : {"status verbose", "allow 22/tcp", "firewall-state ", ""}) {
    EXPECT_EQ(rootPart.answer(request), std::nullopt) << request;
  }
  EXPECT_EQ(calls(), expected);
}

// The root part (the firewall unit) outlives a restart of the serving process by up to a minute:
// each allow request reads the firewall afresh, so a firewall switched on since, or a rule
// removed since, is opened at the next request; one already open runs nothing more.
TEST_F(FirewallToolTest, TheRootPartReadsTheFirewallAfreshForEachAllowRequest) {
  setStatus("Status: inactive\n");
  FakeClock clock;
  FirewallRootPart rootPart(tool(), 53, std::make_shared<RecordingLogger>(), clock);
  EXPECT_EQ(rootPart.answer(firewallAllowRequest), FirewallState::off);

  setStatus(std::string(activeDenyHeader) + "22/tcp ALLOW IN Anywhere\n");  // ufw enable
  clock.advance(1);
  EXPECT_EQ(rootPart.answer(firewallAllowRequest), FirewallState::on);
  EXPECT_EQ(rootPart.answer(firewallStateRequest), FirewallState::on) << "the allowance's reading is the state's";
  EXPECT_EQ(rootPart.answer(firewallAllowRequest), FirewallState::on);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"status verbose", "status verbose", "allow 53/udp comment Hearthwall DNS",
                                      "allow 53/tcp comment Hearthwall DNS", "status verbose"}));
}

// A run by hand: the serving child asks over the socket pair that runSupervised made, with the
// same firewall object the daemon gives it, as often as a busy status poll would.
TEST_F(FirewallToolTest, TheRootPartAnswersTheServingChildThroughItsChannel) {
  setStatus(std::string(activeDenyHeader) + "22/tcp ALLOW IN Anywhere\n");
  FirewallRootPart rootPart(tool(), 53, std::make_shared<RecordingLogger>());
  const auto ufw = tool();
  const int status = runSupervised(
      [&](FileDescriptor channel, pid_t) {
        auto parent = std::make_shared<ParentChannel>(std::move(channel));
        const auto firewall = makeDelegatedFirewall(
            [parent](std::string_view request) { return parent->ask(request, std::chrono::seconds(15)); }, ufw);
        // As the daemon asks: once its listeners are open, and after each configuration.
        FirewallAllowance allowance(firewall);
        for (int request = 0; request < 5; ++request) allowance.ensure();
        for (int request = 0; request < 5; ++request) {
          if (firewall->state() != FirewallState::on) return 10 + request;
        }
        // A request the root part does not know gets no answer, and the channel stays usable.
        if (parent->ask("allow 22/tcp", std::chrono::seconds(15))) return 20;
        return firewall->state() == FirewallState::on ? 0 : 21;
      },
      [&](std::string_view request) { return rootPart.answer(request); }, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"status verbose", "allow 53/udp comment Hearthwall DNS",
                                               "allow 53/tcp comment Hearthwall DNS"}))
      << "asked until open, then the state from the allowance's reading";
}

// The firewall unit: requests come over its socket from the serving user only, and it leaves once
// none has come for its idle time.
TEST_F(FirewallToolTest, TheFirewallServiceAnswersOnItsSocketAndLeavesWhenIdle) {
  setStatus("Status: inactive\n");
  FirewallRootPart rootPart(tool(), 53, std::make_shared<RecordingLogger>());
  HelperSocketOptions socket;
  socket.path = (folder.path() / "firewall.sock").string();
  FileDescriptor listener = openHelperSocket(socket);
  const UserRequirement self(::geteuid());
  auto serving = std::async(std::launch::async, [&] {
    serveRequests(
        listener.get(), self, [&](std::string_view request) { return rootPart.answer(request); },
        std::chrono::milliseconds(300));
  });
  for (int request = 0; request < 3; ++request) {
    EXPECT_EQ(askOnce(socket.path, self, firewallStateRequest, std::chrono::seconds(15)), "off");
  }
  EXPECT_EQ(askOnce(socket.path, self, firewallAllowRequest, std::chrono::seconds(15)), "off");
  ASSERT_EQ(serving.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "still serving when idle";
  EXPECT_EQ(calls(), (std::vector<std::string>{"status verbose", "status verbose"}))
      << "one state reading, and the allowance's own (the firewall is off: nothing opened)";
}

TEST_F(FirewallToolTest, InvalidUTF8IsReplacedAndStillRead) {
  writeScript("#!/bin/sh\nprintf 'Status: active\\377\\nDefault: deny (incoming)\\n'\n");
  auto firewall = tool();
  EXPECT_EQ(firewallState(*firewall, 53), FirewallState::blockingAllIncoming);
  allowHelperThroughFirewall(*firewall, 53, allowanceLog);
  const std::string output = "Status: active\xEF\xBF\xBD, Default: deny (incoming)";
  EXPECT_EQ(allowanceLog.messages(),
            (std::vector<std::string>{"Firewall allow for helper: " + output + " / " + output}));
}

TEST_F(FirewallToolTest, HungToolCountsAsNotRun) {
  writeScript("#!/bin/sh\nexec sleep 30\n");
  auto firewall = tool({}, std::chrono::milliseconds(100));
  EXPECT_EQ(firewallState(*firewall, 53), FirewallState::unknown);
  EXPECT_EQ(toolLog->messages(), (std::vector<std::string>{"ufw failed: no answer within 100 ms"}));
}

TEST(FirewallStateCache, ReadsAgainOnlyAfterTenMinutes) {
  FakeClock clock;
  int reads = 0;
  FirewallStateCache cache([&] { return ++reads == 1 ? std::string("on") : std::string("off"); }, clock);
  EXPECT_EQ(cache.state(), "on");
  clock.advance(599.9);
  EXPECT_EQ(cache.state(), "on");
  EXPECT_EQ(reads, 1);
  clock.advance(0.1);
  EXPECT_EQ(cache.state(), "off");
  EXPECT_EQ(reads, 2);
}

}  // namespace
}  // namespace hearthwall
