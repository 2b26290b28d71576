// The HearthwallHelper program itself: its options, and one whole run on loopback with a
// temporary state folder, an ephemeral DNS port, its own socket, a stand-in ufw and a stub
// upstream resolver.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/Constants.h"
#include "core/DNSMessage.h"
#include "core/HelperPayloads.h"
#include "helper/DaemonOptions.h"
#include "platform/HelperSocket.h"
#include "support/HelperTestSupport.h"
#include "testing/DNSTestClient.h"
#include "testing/Files.h"
#include "testing/StubUpstream.h"

namespace hearthwall {
namespace {


TEST(DaemonOptions, DefaultsAreTheInstalledDaemonsAndOptionsOverrideThem) {
  const auto defaults = parseDaemonOptions({});
  EXPECT_EQ(defaults.stateDirectory, "/var/lib/hearthwall");
  EXPECT_EQ(defaults.legacyDirectories,
            (std::vector<std::filesystem::path>{"/var/lib/brightmoor", "/var/lib/corvalis"}));
  EXPECT_EQ(defaults.dnsHost, "0.0.0.0");
  EXPECT_EQ(defaults.dnsPort, 53);
  EXPECT_EQ(defaults.socketPath, "/run/hearthwall/helper.sock");
  EXPECT_EQ(defaults.upstreamPort, std::nullopt);

  const auto chosen = parseDaemonOptions({"--state-dir", "/tmp/s", "--dns-port", "5300", "--socket", "/tmp/h.sock",
                                          "--dns-host", "127.0.0.1", "--upstream-port", "5301", "--firewall-tool",
                                          "/tmp/ufw"});
  EXPECT_EQ(chosen.stateDirectory, "/tmp/s");
  EXPECT_TRUE(chosen.legacyDirectories.empty()) << "another state folder adopts nothing of the system's";
  EXPECT_EQ(chosen.dnsPort, 5300);
  EXPECT_EQ(chosen.socketPath, "/tmp/h.sock");
  EXPECT_EQ(chosen.dnsHost, "127.0.0.1");
  EXPECT_EQ(chosen.upstreamPort, 5301);
  EXPECT_EQ(chosen.firewallTool, "/tmp/ufw");
  EXPECT_TRUE(parseDaemonOptions({"--help"}).showHelp);
}

TEST(DaemonOptions, BadCommandLinesAreRefused) {
  const std::pair<std::vector<std::string>, DaemonOptionsErrorKind> cases[] = {
      {{"--verbose"}, DaemonOptionsErrorKind::unknownOption},
      {{"--dns-port"}, DaemonOptionsErrorKind::missingValue},
      {{"--socket", ""}, DaemonOptionsErrorKind::missingValue},
      {{"--dns-port", "0"}, DaemonOptionsErrorKind::invalidValue},
      {{"--dns-port", "65536"}, DaemonOptionsErrorKind::invalidValue},
      {{"--dns-port", "53x"}, DaemonOptionsErrorKind::invalidValue},
      {{"--upstream-port", "-1"}, DaemonOptionsErrorKind::invalidValue},
      {{"--dns-host", "localhost"}, DaemonOptionsErrorKind::invalidValue},
  };
  for (const auto& [arguments, kind] : cases) {
    try {
      parseDaemonOptions(arguments);
      ADD_FAILURE() << arguments[0] << " accepted";
    } catch (const DaemonOptionsError& error) {
      EXPECT_EQ(error.kind(), kind) << arguments[0];
    }
  }
}

// One A query to the daemon's DNS server on loopback; the reply, or nothing.
DNSBytes askDNS(std::uint16_t port, const std::string& name) {
  return askUDP(port, DNSMessageBuilder::query(0x5151, name, DNSRecordType::a), std::chrono::seconds(5))
      .value_or(DNSBytes{});
}

// The names the upstream was asked, in order.
std::vector<std::string> namesAsked(const StubUpstream& upstream) {
  std::vector<std::string> names;
  for (const auto& received : upstream.received()) {
    if (const auto query = DNSQuery::parse(received.message)) names.push_back(query->name);
  }
  return names;
}

std::vector<DNSBytes> addresses(const DNSBytes& reply) {
  std::vector<DNSBytes> out;
  const auto read = DNSResponseReader::answers(reply, DNSRecordType::a);
  if (read) {
    for (const auto& answer : read->records) out.push_back(answer.data);
  }
  return out;
}

class HelperProgram : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(folder.path() / "ufw") << "#!/bin/sh\necho \"$*\" >> '" << (folder.path() / "ufw.log").string()
                                         << "'\necho 'Status: inactive'\n";
    ::chmod((folder.path() / "ufw").c_str(), 0755);
    dnsPort = freeLoopbackPort();
    ASSERT_NE(dnsPort, 0);
    upstream.setFallback([](const DNSQuery&) { return StubUpstream::addressAnswer(IPv4::fromOctets(192, 0, 2, 1), 60); });
  }

  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  void launch() {
    pid = spawnDaemon();
    ASSERT_GT(pid, 0);
  }

  // Starts a daemon on the fixture's folder, socket and port; its pid, or -1.
  pid_t spawnDaemon() {
    const std::string output = (folder.path() / "helper.log").string();
    const std::vector<std::string> arguments{HEARTHWALL_HELPER_PROGRAM,
                                             "--state-dir", (folder.path() / "state").string(),
                                             "--dns-host", "127.0.0.1",
                                             "--dns-port", std::to_string(dnsPort),
                                             "--socket", socketPath(),
                                             "--firewall-tool", (folder.path() / "ufw").string(),
                                             "--upstream-port", std::to_string(upstream.port())};
    // The log goes to stderr only outside systemd: the child gets an environment of its own.
    std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t spawned = -1;
    if (::posix_spawn(&spawned, arguments[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) spawned = -1;
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
  }

  std::string log() const { return readFile(folder.path() / "helper.log").value_or(""); }

  bool waitFor(const std::function<bool()>& condition) {
    for (int attempt = 0; attempt < 600; ++attempt) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  std::string socketPath() const { return (folder.path() / "run" / "helper.sock").string(); }

  HelperBlob call(HelperOperation operation, const HelperBlob& body = {}) {
    HelperClientOptions options;
    options.path = socketPath();
    options.timeout = std::chrono::seconds(20);
    return callHelper(options, static_cast<std::uint8_t>(operation), body);
  }

  // The status once the DNS server listens.
  std::optional<HelperStatus> runningStatus() {
    std::optional<HelperStatus> status;
    waitFor([&] {
      try {
        status = HelperCoding::decode<HelperStatus>(call(HelperOperation::getStatus));
      } catch (const std::exception&) {
        return false;
      }
      return status->dnsServerRunning;
    });
    return status;
  }

  int terminate(int signal = SIGTERM) {
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  TemporaryDirectory folder{"hwh-", "/tmp"};  // short: a socket path has 108 bytes
  StubUpstream upstream;
  std::uint16_t dnsPort = 0;
  pid_t pid = -1;
};

TEST_F(HelperProgram, ServesFiltersAndStopsCleanly) {
  if (::geteuid() != 0) GTEST_SKIP() << "the daemon's socket demands a root client";
  launch();
  const std::string startLine = "HearthwallHelper started, pid " + std::to_string(pid) + ", protocol v8";
  ASSERT_TRUE(waitFor([&] { return log().find(startLine) != std::string::npos; })) << log();

  const auto status = runningStatus();
  ASSERT_TRUE(status && status->dnsServerRunning) << log();
  EXPECT_EQ(status->protocolVersion, 8);
  EXPECT_EQ(status->processID, pid);
  EXPECT_EQ(status->dnsPort, dnsPort);
  EXPECT_EQ(status->helperVersion, "0.1.0");
  EXPECT_EQ(status->firewallState, "off");

  FilterConfiguration configuration = testsupport::sampleConfiguration();
  configuration.upstreamResolver = "127.0.0.1";
  configuration.defaultPolicy.blockedDomains.push_back({"blocked.example", std::nullopt});
  const auto reply = HelperCoding::decode<HelperReply>(
      call(HelperOperation::applyConfiguration, HelperCoding::encode(configuration)));
  ASSERT_EQ(reply, HelperReply::success()) << reply.message.value_or("");

  EXPECT_EQ(addresses(askDNS(dnsPort, "blocked.example")), (std::vector<DNSBytes>{{0, 0, 0, 0}}));
  EXPECT_EQ(addresses(askDNS(dnsPort, "allowed.example")), (std::vector<DNSBytes>{{192, 0, 2, 1}}));
  EXPECT_EQ(namesAsked(upstream), (std::vector<std::string>{"allowed.example"}));

  EXPECT_EQ(terminate(), 0) << log();
  EXPECT_EQ(log().find("Adopted the previous app name's saved state"), std::string::npos);

  // The lookup logged just before the signal, well within the log's write delay, was written on
  // the way out.
  launch();
  ASSERT_TRUE(runningStatus()) << log();
  const auto page = HelperCoding::decode<QueryLogPage>(call(HelperOperation::fetchQueryLog, HelperCoding::encode(QueryLogRequest())));
  std::vector<std::pair<std::string, QueryResult>> logged;
  for (const auto& entry : page.entries) logged.emplace_back(entry.domain, entry.result);
  // Only filtered lookups are logged.
  EXPECT_EQ(logged, (std::vector<std::pair<std::string, QueryResult>>{{"blocked.example", QueryResult::blocked}}))
      << page.error.value_or("");
  EXPECT_EQ(terminate(), 0);
}

TEST_F(HelperProgram, ASecondDaemonLeavesTheFirstOneServingAndSIGHUPStopsCleanly) {
  if (::geteuid() != 0) GTEST_SKIP() << "the daemon's socket demands a root client";
  launch();
  ASSERT_TRUE(runningStatus()) << log();

  const pid_t second = spawnDaemon();
  ASSERT_GT(second, 0);
  int status = 0;
  ::waitpid(second, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << log();
  EXPECT_NE(log().find("Another HearthwallHelper is already running and answering at " + socketPath()),
            std::string::npos)
      << log();
  const auto status2 = runningStatus();
  ASSERT_TRUE(status2) << "the first daemon still answers";
  EXPECT_EQ(status2->processID, pid);

  // Closing the terminal of a foreground run stops the daemon as SIGTERM does.
  EXPECT_EQ(terminate(SIGHUP), 0) << log();
}

}  // namespace
}  // namespace hearthwall
