// The firewall state and the start-up allowance, read from ufw's status text and from a stand-in
// ufw script that records how it was called.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "helper/Firewall.h"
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
      {"incoming allowed by default", "Status: active\nDefault: allow (incoming), allow (outgoing), disabled (routed)\n",
       FirewallState::on},
      {"the tool's own error", "ERROR: You need to be root to run this script\n", FirewallState::on},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firewallStateFromStatus(c.output, 53), c.expected) << c.name;
  }
  EXPECT_EQ(firewallStateFromStatus(header + "5353/udp ALLOW IN Anywhere\n", 5353), FirewallState::on);
}

// A stand-in ufw: appends its arguments to calls.log and prints the status file for "status".
class FirewallToolTest : public testing::Test {
 protected:
  void SetUp() override {
    writeScript("#!/bin/sh\n"
                "echo \"$*\" >> '" + (folder.path() / "calls.log").string() + "'\n"
                "if [ \"$1\" = status ]; then cat '" + (folder.path() / "status.txt").string() + "'; exit 0; fi\n"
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

  std::shared_ptr<FirewallTool> tool(std::string path = {}, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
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
  allowHelperThroughFirewall(*firewall, 53, allowanceLog);
  EXPECT_EQ(calls(), (std::vector<std::string>{"status verbose", "status verbose"}));
  EXPECT_TRUE(allowanceLog.lines().empty());
}

TEST_F(FirewallToolTest, BlockingFirewallIsOpenedForDNS) {
  setStatus(std::string(activeDenyHeader) + "22/tcp ALLOW IN Anywhere\n");
  auto firewall = tool();
  allowHelperThroughFirewall(*firewall, 53, allowanceLog);
  EXPECT_EQ(calls(), (std::vector<std::string>{"status verbose", "allow 53/udp comment Hearthwall DNS",
                                               "allow 53/tcp comment Hearthwall DNS"}));
  EXPECT_EQ(allowanceLog.messages(),
            (std::vector<std::string>{
                "Firewall allow for helper: Rule added\nRule added (v6)\n / Rule added\nRule added (v6)\n"}));
  EXPECT_TRUE(toolLog->lines().empty());
}

TEST_F(FirewallToolTest, MissingToolIsUnknownAndStillTried) {
  const std::string missing = (folder.path() / "no-ufw").string();
  auto firewall = tool(missing);
  EXPECT_EQ(firewallState(*firewall, 53), FirewallState::unknown);
  toolLog = std::make_shared<RecordingLogger>();
  firewall = tool(missing);

  allowHelperThroughFirewall(*firewall, 53, allowanceLog);
  const std::string failure = "no-ufw failed: " + missing + ": No such file or directory";
  EXPECT_EQ(toolLog->messages(), (std::vector<std::string>{failure, failure, failure}));
  EXPECT_EQ(toolLog->lines().at(0).level, LogLevel::error);
  EXPECT_EQ(allowanceLog.messages(), (std::vector<std::string>{"Firewall allow for helper: - / -"}));
}

TEST_F(FirewallToolTest, InvalidUTF8IsReplacedAndStillRead) {
  writeScript("#!/bin/sh\nprintf 'Status: active\\377\\nDefault: deny (incoming)\\n'\n");
  auto firewall = tool();
  EXPECT_EQ(firewallState(*firewall, 53), FirewallState::blockingAllIncoming);
  allowHelperThroughFirewall(*firewall, 53, allowanceLog);
  const std::string output = "Status: active\xEF\xBF\xBD\nDefault: deny (incoming)\n";
  EXPECT_EQ(allowanceLog.messages(), (std::vector<std::string>{"Firewall allow for helper: " + output + " / " + output}));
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
