// The HearthwallHelper program itself: its options, and one whole run on loopback with a
// temporary state folder, an ephemeral DNS port, its own socket, a stand-in ufw and a stub
// upstream resolver.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/Constants.h"
#include "core/DNSMessage.h"
#include "core/HelperPayloads.h"
#include "helper/DaemonOptions.h"
#include "platform/HelperSocket.h"
#include "platform/PeerCredentials.h"
#include "support/HelperTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/DNSTestClient.h"
#include "testing/Files.h"
#include "testing/ProcessFacts.h"
#include "testing/SmallFileSystem.h"
#include "base/FileDescriptor.h"
#include "base/Json.h"
#include "platform/Privileges.h"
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
  EXPECT_EQ(defaults.user, "hearthwall-dns");
  EXPECT_FALSE(defaults.prepareOnly);
  EXPECT_TRUE(parseDaemonOptions({"--help"}).showHelp);

  // The unit's root step, and earlier folders named outright (in either order with --state-dir).
  const auto prepared = parseDaemonOptions(
      {"--prepare", "--legacy-dir", "/tmp/a", "--state-dir", "/tmp/s", "--legacy-dir", "/tmp/b", "--user", "nobody"});
  EXPECT_TRUE(prepared.prepareOnly);
  EXPECT_EQ(prepared.legacyDirectories, (std::vector<std::filesystem::path>{"/tmp/a", "/tmp/b"}));
  EXPECT_EQ(prepared.user, "nobody");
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
    // The serving process runs as "nobody" and must reach its state folder inside.
    ::chmod(folder.path().c_str(), 0711);
    dnsPort = freeLoopbackPort();
    ASSERT_NE(dnsPort, 0);
    upstream.setFallback(
        [](const DNSQuery&) { return StubUpstream::addressAnswer(IPv4::fromOctets(192, 0, 2, 1), 60); });
  }

  void TearDown() override {
    // In a session of its own, out of the daemon's group; it ends with its root part anyway.
    if (servingPid > 0) ::kill(servingPid, SIGKILL);
    if (rootPart > 0) {
      ::kill(-rootPart, SIGKILL);
      ::waitpid(rootPart, nullptr, 0);
    }
    if (pid > 0) {
      // The daemon's whole group: its serving child too.
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  void launch() {
    pid = spawnDaemon();
    ASSERT_GT(pid, 0);
  }

  // Starts a daemon on the fixture's folder, socket and port (serving as "nobody"), in a process
  // group of its own, its output in the log; or, given a terminal (a pseudo-terminal's path), in a
  // session of its own with that terminal as its controlling terminal and all its output; given
  // a listener, with it as the control socket from the service manager. Its pid, or -1.
  pid_t spawnDaemon(const std::vector<std::string>& extra = {}, const std::vector<std::string>& prefix = {},
                    const std::string& terminal = {}, std::optional<int> controlListener = std::nullopt) {
    const std::string output = (folder.path() / "helper.log").string();
    std::vector<std::string> arguments = prefix;
    arguments.insert(arguments.end(), {HEARTHWALL_HELPER_PROGRAM, "--state-dir", stateFolder().string(), "--dns-host",
                                       "127.0.0.1", "--dns-port", std::to_string(dnsPort), "--socket", socketPath(),
                                       "--firewall-tool", (folder.path() / "ufw").string(), "--upstream-port",
                                       std::to_string(upstream.port()), "--user", "nobody"});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // The log goes to stderr only outside systemd: the child gets an environment of its own.
    SpawnOptions spawn;
    spawn.outputFile = output;
    spawn.ownProcessGroup = true;
    spawn.terminal = terminal;
    spawn.listener = controlListener;
    if (!inheritedFile.empty()) spawn.inherited = {inheritedDescriptor, inheritedFile};
    try {
      return spawnProgram(arguments, spawn);
    } catch (const std::exception&) {
      return -1;
    }
  }

  std::filesystem::path stateFolder() const { return folder.path() / "state"; }

  // A line of /proc/<pid>/status ("Uid:", "CapEff:"), after its name.
  static std::string processStatus(pid_t process, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field, 0) == 0) return line.substr(field.size());
    }
    return {};
  }

  std::string log() const { return readFile(folder.path() / "helper.log").value_or(""); }

  // Until `condition` holds, for at most 15 s however long each try takes.
  static bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // The wait status of `process`, a child of the test, once it ends by itself, within 15 s; past
  // that it is killed (the status says SIGKILL) and the test fails.
  static int awaitEnd(pid_t process) {
    int raw = 0;
    if (waitFor([&] { return ::waitpid(process, &raw, WNOHANG) == process; })) return raw;
    ::kill(process, SIGKILL);
    ::waitpid(process, &raw, 0);
    ADD_FAILURE() << "process " << process << " did not end within 15 s";
    return raw;
  }

  // Whether `process`, a child of the test, has ended; it stays to be reaped by whoever waits.
  static bool hasEnded(pid_t process) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == process;
  }

  // Why the serving user cannot start the program where it lies (a folder on its path closed to
  // it, as Debian's 0700 home folders are, keeps it from the program or its libraries), or
  // nothing when it can: the program's help, run as that user, within a few seconds.
  std::optional<std::string> servingUserCannotRunTheProgram(const SystemUser& user) {
    const auto output = folder.path() / "help.log";
    pid_t help = -1;
    try {
      SpawnOptions spawn;
      spawn.outputFile = output.string();
      help = spawnProgram(
          {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
           "--clear-groups", "--", HEARTHWALL_HELPER_PROGRAM, "--help"},
          spawn);
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    int raw = 0;
    const bool ended = waitFor([&] { return ::waitpid(help, &raw, WNOHANG) == help; });
    if (!ended) {
      ::kill(help, SIGKILL);
      ::waitpid(help, nullptr, 0);
      return std::string("its help did not end within 15 s");
    }
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) return std::nullopt;
    return readFile(output).value_or("it ended with status " + std::to_string(raw));
  }

  std::string socketPath() const { return (folder.path() / "run" / "helper.sock").string(); }

  HelperBlob call(HelperOperation operation, const HelperBlob& body = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    HelperClientOptions options;
    options.path = socketPath();
    options.timeout = timeout;
    return callHelper(options, static_cast<std::uint8_t>(operation), body);
  }

  // The status once the DNS server listens; the serving process is noted for the tear-down.
  // Nothing as soon as the daemon has ended (its log says why), and nothing after 15 s: a socket
  // someone else listens on (the service manager's, in a test) would take every request and
  // answer none.
  std::optional<HelperStatus> runningStatus() {
    std::optional<HelperStatus> status;
    waitFor([&] {
      if (pid > 0 && hasEnded(pid)) {
        status.reset();
        return true;
      }
      try {
        status = HelperCoding::decode<HelperStatus>(call(HelperOperation::getStatus, {}, std::chrono::seconds(2)));
      } catch (const std::exception&) {
        status.reset();
        return false;
      }
      return status->dnsServerRunning;
    });
    if (status) servingPid = status->processID;
    return status;
  }

  // Whether UDP `port` on loopback can be bound (nothing serves it any more).
  static bool portIsFree(std::uint16_t port) {
    FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  int terminate(int signal = SIGTERM) {
    ::kill(pid, signal);
    int status = 0;
    status = awaitEnd(pid);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  TemporaryDirectory folder{"hwh-", "/tmp"};  // short: a socket path has 108 bytes
  // A file the daemon is started with open on inheritedDescriptor, as a shell's "9<file" leaves it.
  std::string inheritedFile;
  static constexpr int inheritedDescriptor = 9;
  StubUpstream upstream;
  std::uint16_t dnsPort = 0;
  pid_t pid = -1;
  // The firewall's root part when it runs as a process of its own.
  pid_t rootPart = -1;
  // The serving process of the last status.
  pid_t servingPid = -1;
};

TEST_F(HelperProgram, ServesFiltersAndStopsCleanly) {
  if (::geteuid() != 0) GTEST_SKIP() << "the control socket demands a root client";
  launch();
  const auto status = runningStatus();
  ASSERT_TRUE(status && status->dnsServerRunning) << log();
  // The serving process is the root part's child and logs its own start.
  const std::string startLine = "HearthwallHelper started, pid " + std::to_string(status->processID) + ", protocol v8";
  EXPECT_NE(log().find(startLine), std::string::npos) << log();
  EXPECT_NE(status->processID, pid);
  EXPECT_EQ(std::stoi(processStatus(status->processID, "PPid:")), pid);
  EXPECT_EQ(status->protocolVersion, 8);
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
  const auto page = HelperCoding::decode<QueryLogPage>(
      call(HelperOperation::fetchQueryLog, HelperCoding::encode(QueryLogRequest())));
  std::vector<std::pair<std::string, QueryResult>> logged;
  for (const auto& entry : page.entries) logged.emplace_back(entry.domain, entry.result);
  // Only filtered lookups are logged.
  EXPECT_EQ(logged, (std::vector<std::pair<std::string, QueryResult>>{{"blocked.example", QueryResult::blocked}}))
      << page.error.value_or("");
  EXPECT_EQ(terminate(), 0);
}

TEST_F(HelperProgram, ASecondDaemonLeavesTheFirstOneServingAndSIGHUPStopsCleanly) {
  if (::geteuid() != 0) GTEST_SKIP() << "the control socket demands a root client";
  launch();
  ASSERT_TRUE(runningStatus()) << log();

  const pid_t second = spawnDaemon();
  ASSERT_GT(second, 0);
  int status = 0;
  status = awaitEnd(second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << log();
  EXPECT_NE(log().find("Another HearthwallHelper is already running and answering at " + socketPath()),
            std::string::npos)
      << log();
  const auto status2 = runningStatus();
  ASSERT_TRUE(status2) << "the first daemon still answers";
  EXPECT_EQ(std::stoi(processStatus(status2->processID, "PPid:")), pid);

  // Closing the terminal of a foreground run stops the daemon as SIGTERM does.
  EXPECT_EQ(terminate(SIGHUP), 0) << log();
}

TEST_F(HelperProgram, TheServingProcessIsNotRootAndKeepsItsPortToItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving up root needs root";
  const auto nobody = lookUpUser("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody here";
  launch();
  const auto status = runningStatus();
  ASSERT_TRUE(status) << log();

  // Real, effective, saved and file-system ids are all nobody's; of the capabilities only
  // CAP_NET_BIND_SERVICE (bit 10) is left, to bind port 53 again on a retry.
  std::istringstream uids(processStatus(status->processID, "Uid:"));
  for (int i = 0; i < 4; ++i) {
    unsigned uid = 0;
    uids >> uid;
    EXPECT_EQ(uid, nobody->uid) << "id " << i;
  }
  EXPECT_EQ(std::stoull(processStatus(status->processID, "CapEff:"), nullptr, 16), 1ull << 10);
  EXPECT_EQ(std::stoull(processStatus(status->processID, "CapPrm:"), nullptr, 16), 1ull << 10);
  EXPECT_EQ(processStatus(pid, "Uid:").find_first_not_of(" \t0"), std::string::npos) << "the root part stays root";
  // The state folder belongs to the serving user alone.
  struct stat info {};
  ASSERT_EQ(::stat(stateFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobody->uid);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // The DNS sockets share their port only among themselves: a socket of another user (root
  // here) cannot join the port group and take some of the clients.
  FileDescriptor intruder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  ASSERT_EQ(::setsockopt(intruder.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(dnsPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::bind(intruder.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(errno, EADDRINUSE);

  // The firewall's fixed command still runs, as root, in the part that stayed root.
  EXPECT_EQ(status->firewallState, "off");
  EXPECT_EQ(terminate(), 0) << log();
}

TEST_F(HelperProgram, StartedFromARootTerminalTheServingProcessHasNone) {
  if (::geteuid() != 0) GTEST_SKIP() << "the root part's split needs root";
  // A terminal of its own, as a root shell gives `make run`.
  FileDescriptor terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(terminal);
  ASSERT_EQ(::grantpt(terminal.get()), 0);
  ASSERT_EQ(::unlockpt(terminal.get()), 0);
  std::mutex shownMutex;
  std::string shown;
  std::thread reader([&] {
    char buffer[1024];
    for (;;) {
      const ssize_t count = ::read(terminal.get(), buffer, sizeof buffer);
      if (count <= 0) return;  // EIO once nothing has the terminal open any more
      std::lock_guard lock(shownMutex);
      shown.append(buffer, static_cast<std::size_t>(count));
    }
  });
  // However the test ends: the daemon gone, which closes the terminal's other side and ends the
  // reader.
  const std::unique_ptr<std::thread, std::function<void(std::thread*)>> joined(&reader, [&](std::thread* thread) {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
    thread->join();
  });
  pid = spawnDaemon({}, {}, ::ptsname(terminal.get()));
  ASSERT_GT(pid, 0);
  const auto status = runningStatus();
  const auto showing = [&] {
    std::lock_guard lock(shownMutex);
    return shown;
  };
  ASSERT_TRUE(status) << showing();

  const auto rootFields = processStatFields(pid);
  const auto servingFields = processStatFields(status->processID);
  ASSERT_GE(servingFields.size(), 5u);
  EXPECT_NE(rootFields.at(4), "0") << "the root part was meant to have the terminal";
  EXPECT_EQ(servingFields[4], "0") << "the serving process has a controlling terminal";
  EXPECT_EQ(servingFields[3], std::to_string(status->processID)) << "it leads a session of its own";
  char target[64] = {};
  ASSERT_GT(::readlink(("/proc/" + std::to_string(status->processID) + "/fd/0").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/dev/null");
  // Its lines still reach the terminal, written there by the root part.
  EXPECT_TRUE(waitFor([&] {
    return showing().find("HearthwallHelper started, pid " + std::to_string(status->processID)) != std::string::npos;
  })) << showing();

  EXPECT_EQ(terminate(), 0) << showing();
}

// What the shell that started it left open: a root-only file on descriptor 9. Neither part keeps
// it, so the serving process can never read it.
TEST_F(HelperProgram, NothingTheStarterLeftOpenReachesEitherPart) {
  if (::geteuid() != 0) GTEST_SKIP() << "the root part's split needs root";
  inheritedFile = (folder.path() / "root-only").string();
  writeFile(inheritedFile, "root's");
  ::chmod(inheritedFile.c_str(), 0600);
  launch();
  const auto status = runningStatus();
  ASSERT_TRUE(status) << log();
  for (const pid_t process : {pid, status->processID}) {
    const auto descriptors = std::filesystem::path("/proc") / std::to_string(process) / "fd";
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(descriptors)) {
      ++seen;
      std::error_code error;
      EXPECT_NE(std::filesystem::read_symlink(entry.path(), error), inheritedFile)
          << "process " << process << " holds it as " << entry.path().filename();
    }
    EXPECT_GT(seen, 2u) << "no descriptors read for process " << process;
  }
  EXPECT_EQ(terminate(), 0) << log();
}

// However the root part ends, the serving process ends with it and frees the DNS port. The test
// process adopts the orphaned serving process (a subreaper) to see it end.
TEST_F(HelperProgram, TheServingProcessEndsWithItsRootPart) {
  if (::geteuid() != 0) GTEST_SKIP() << "the root part's split needs root";
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L), 0);
  for (const int signal : {SIGKILL, SIGUSR1}) {
    SCOPED_TRACE(strsignal(signal));
    launch();
    const auto status = runningStatus();
    ASSERT_TRUE(status) << log();
    ::kill(pid, signal);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    // Generous: the serving process notices at once, but a sanitized build on a busy two-core
    // machine can take over a second to wind down; what matters is that it ends on its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t ended = 0;
    while ((ended = ::waitpid(status->processID, nullptr, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ended, status->processID) << "the serving process outlived its root part\n" << log();
    EXPECT_TRUE(portIsFree(dnsPort)) << "the DNS port is still taken";
    if (ended != status->processID) {
      ::kill(status->processID, SIGKILL);
      ::waitpid(status->processID, nullptr, 0);
    }
    servingPid = -1;
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0L, 0L, 0L, 0L);
}

TEST_F(HelperProgram, AStateFolderTheServingUserCannotWriteStopsItAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving as another user needs root";
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      // The folder that holds the state folder is root's alone.
      {"a parent the serving user cannot pass", {}},
      // The control socket in the folder that holds the state folder: making it closes that folder
      // to everyone but root and the administrators' group.
      {"a socket that tightens the folder holding it", {"--socket", (folder.path() / "helper.sock").string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(folder.path().c_str(), c.extra.empty() ? 0700 : 0711);
    pid = spawnDaemon(c.extra);
    ASSERT_GT(pid, 0);
    int raw = 0;
    ASSERT_TRUE(waitFor([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; })) << "still running\n" << log();
    pid = -1;
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << log();
    const std::string said = "HearthwallHelper can't write its state folder " + stateFolder().string() +
                             ": Permission denied (serving as nobody)";
    const std::string text = log();
    EXPECT_NE(text.find(said), std::string::npos) << text;
    EXPECT_EQ(text.find(said), text.rfind(said)) << "said more than once\n" << text;
    std::filesystem::remove(folder.path() / "helper.log");
  }
}

// A state folder root restored (every file root's, 0600) is served as saved: the root part hands
// the folder's files to the serving user. A file it must not hand over (one with a second name,
// which could be a hard link to a file of root's) stays unreadable: it is named in the log and
// the status, set aside, and the saved fail mode decides what is served; a fail mode that cannot
// be read counts as closed.
TEST_F(HelperProgram, ARootRestoredStateIsServedAsSavedAndWhatCannotBeReadIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving as another user needs root";
  struct Case {
    const char* what;
    bool configurationLinked;
    bool failModeLinked;
  };
  for (const Case test : {Case{"restored", false, false}, Case{"a second name", true, false},
                          Case{"a second name for both", true, true}}) {
    SCOPED_TRACE(test.what);
    std::filesystem::create_directories(stateFolder());
    const auto saved = stateFolder() / "filter-configuration.json";
    const auto failMode = stateFolder() / "fail-mode";
    FilterConfiguration configuration = testsupport::sampleConfiguration();
    configuration.upstreamResolver = "127.0.0.1";
    writeFile(saved, encodeDocument(configuration));
    writeFile(failMode, test.failModeLinked ? "open" : "closed");
    for (const auto& file : {saved, failMode}) ::chmod(file.c_str(), 0600);
    if (test.configurationLinked) std::filesystem::create_hard_link(saved, folder.path() / "saved-elsewhere");
    if (test.failModeLinked) std::filesystem::create_hard_link(failMode, folder.path() / "fail-mode-elsewhere");
    launch();
    const auto status = runningStatus();
    ASSERT_TRUE(status) << log();
    const auto aside = stateFolder() / "filter-configuration.json.unusable";
    if (!test.configurationLinked) {
      EXPECT_EQ(status->dnsServerError, std::nullopt) << log();
      EXPECT_EQ(status->configurationGeneratedAt, configuration.generatedAt);
    } else if (!test.failModeLinked) {
      EXPECT_EQ(status->dnsServerError, "The saved configuration " + saved.string() +
                                            " can't be read: permission denied; it was set aside as " + aside.string() +
                                            ". Every lookup is blocked until you send the configuration again "
                                            "from the app.");
    } else {
      EXPECT_EQ(status->dnsServerError, "The saved configuration " + saved.string() +
                                            " can't be read: permission denied; it was set aside as " + aside.string() +
                                            ". Its fail mode " + failMode.string() +
                                            " can't be read either (permission denied), so every lookup is "
                                            "blocked until you send the configuration again from the app.");
    }
    if (test.configurationLinked) {
      EXPECT_NE(log().find("Unreadable saved configuration: " + saved.string() + ": Permission denied"),
                std::string::npos)
          << log();
      // Closed: every name is blocked (the open default would forward to its public resolver).
      EXPECT_EQ(addresses(askDNS(dnsPort, "allowed.example")), (std::vector<DNSBytes>{{0, 0, 0, 0}}));
      struct stat info {};
      ASSERT_EQ(::stat((folder.path() / "saved-elsewhere").c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 0u) << "a file with a second name stays root's";
    }
    EXPECT_EQ(terminate(), 0);
    std::filesystem::remove_all(stateFolder());
    for (const auto* name : {"helper.log", "saved-elsewhere", "fail-mode-elsewhere"}) {
      std::filesystem::remove(folder.path() / name);
    }
  }
}

// A state folder holding a configuration an older daemon saved, which this one must refuse (a
// window of 3.9 million days): the daemon starts, serves the saved fail mode and says why.
TEST_F(HelperProgram, ASavedConfigurationPastTheBoundsIsSetAsideAndTheFailModeServed) {
  std::filesystem::create_directories(stateFolder());
  const auto saved = stateFolder() / "filter-configuration.json";
  FilterConfiguration configuration = testsupport::sampleConfiguration();
  configuration.upstreamResolver = "127.0.0.1";
  std::string document = encodeDocument(configuration);
  const std::string policy = "\"defaultPolicy\":{";
  std::string days = "\"schedules\":[{\"days\":[";
  for (int i = 0; i < 3'900'000; ++i) days += std::to_string(i % 7 + 1) + ",";
  days += "1],\"startMinutes\":0,\"endMinutes\":60,\"action\":\"block\",\"name\":\"w\"}],";
  document.insert(document.find(policy) + policy.size(), days);
  writeFile(saved, document);
  writeFile(stateFolder() / "fail-mode", "closed");
  launch();
  const auto status = runningStatus();
  ASSERT_TRUE(status) << log();
  EXPECT_EQ(status->dnsServerError, "The saved configuration " + saved.string() + " is damaged; it was set aside as " +
                                        saved.string() +
                                        ".unusable. Every lookup is blocked until you send the configuration "
                                        "again from the app.");
  EXPECT_NE(log().find("more than 7 values at key \"days\""), std::string::npos) << log();
  EXPECT_EQ(addresses(askDNS(dnsPort, "allowed.example")), (std::vector<DNSBytes>{{0, 0, 0, 0}}));
  EXPECT_EQ(terminate(), 0);
}

// With its state folder on a full disk the daemon still starts, serves the saved configuration and
// says what is wrong; a configuration that cannot be saved is refused with the reason.
TEST_F(HelperProgram, AFullDiskDoesNotTakeDNSDown) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving as another user needs root";
  SmallFileSystem disk(4 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  ::chmod(disk.path().c_str(), 0711);
  const auto state = disk.path() / "state";
  const std::vector<std::string> onTheDisk{"--state-dir", state.string()};
  pid = spawnDaemon(onTheDisk);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(runningStatus()) << log();
  FilterConfiguration configuration = testsupport::sampleConfiguration();
  configuration.upstreamResolver = "127.0.0.1";
  configuration.defaultPolicy.blockedDomains.push_back({"blocked.example", std::nullopt});
  auto reply = HelperCoding::decode<HelperReply>(
      call(HelperOperation::applyConfiguration, HelperCoding::encode(configuration)));
  ASSERT_EQ(reply, HelperReply::success()) << reply.message.value_or("");
  EXPECT_EQ(terminate(), 0);

  ASSERT_GT(disk.fill(), 0u);
  pid = spawnDaemon(onTheDisk);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(runningStatus()) << log();
  EXPECT_EQ(addresses(askDNS(dnsPort, "blocked.example")), (std::vector<DNSBytes>{{0, 0, 0, 0}}));
  EXPECT_NE(log().find("HearthwallHelper's state folder " + state.string() + " is on a full disk"), std::string::npos)
      << log();
  const std::string full = "The disk holding " + state.string() + " is full; the activity log is paused.";
  EXPECT_TRUE(waitFor([&] {
    return HelperCoding::decode<HelperStatus>(call(HelperOperation::getStatus)).dnsServerError == full;
  })) << log();

  configuration.defaultPolicy.blockedDomains.push_back({"other.example", std::nullopt});
  reply = HelperCoding::decode<HelperReply>(
      call(HelperOperation::applyConfiguration, HelperCoding::encode(configuration)));
  EXPECT_EQ(reply.message, "The configuration couldn't be saved: the disk holding " + state.string() +
                               " is full. The rules in force stay as they were.");

  disk.empty();
  reply = HelperCoding::decode<HelperReply>(
      call(HelperOperation::applyConfiguration, HelperCoding::encode(configuration)));
  EXPECT_EQ(reply, HelperReply::success()) << reply.message.value_or("");
  EXPECT_EQ(addresses(askDNS(dnsPort, "other.example")), (std::vector<DNSBytes>{{0, 0, 0, 0}}));
  EXPECT_EQ(terminate(), 0);
}

// The package's install prints the daemon's own report of a taken port (the one the app shows)
// through --port-in-use-text: one line, for the port it was given, with nothing opened or made.
TEST_F(HelperProgram, ThePortInUseTextIsTheReportForItsPortAndStartsNothing) {
  pid = spawnDaemon({"--port-in-use-text"});
  ASSERT_GT(pid, 0);
  int exit = 0;
  exit = awaitEnd(pid);
  pid = -1;
  ASSERT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << log();
  const std::string text = log();
  const std::string port = std::to_string(dnsPort);
  EXPECT_EQ(text.rfind("Port " + port + " is already in use by another program (", 0), 0u) << text;
  EXPECT_NE(text.find("sport = :" + port), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
  EXPECT_FALSE(std::filesystem::exists(stateFolder()));
}

TEST_F(HelperProgram, WithoutTheFirewallToolThereIsNoFirewallToOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "the control socket demands a root client";
  const auto missing = (folder.path() / "no-ufw").string();
  pid = spawnDaemon({"--firewall-tool", missing});
  ASSERT_GT(pid, 0);
  const std::string said = "No firewall to open: " + missing + " is not installed";
  ASSERT_TRUE(waitFor([&] { return log().find(said) != std::string::npos; })) << log();
  const auto status = runningStatus();
  ASSERT_TRUE(status) << log();
  EXPECT_EQ(status->firewallState, "not installed");
  const std::string text = log();
  EXPECT_EQ(text.find(said), text.rfind(said)) << "said more than once\n" << text;
  EXPECT_EQ(text.find("failed"), std::string::npos) << text;
  EXPECT_EQ(terminate(), 0) << log();

  // A tool whose output says nothing readable (here: none at all) is no firewall that is on.
  pid = spawnDaemon({"--firewall-tool", "/bin/false"});
  ASSERT_GT(pid, 0);
  const auto unreadable = runningStatus();
  ASSERT_TRUE(unreadable) << log();
  EXPECT_EQ(unreadable->firewallState, "unknown");
  EXPECT_EQ(terminate(), 0) << log();
}

TEST_F(HelperProgram, AnEarlierNamesStateIsAdoptedTheWayTheUnitStartsTheProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "adoption runs as root";
  // An earlier name's state, as an upgraded machine has it: a saved configuration.
  const auto legacy = folder.path() / "brightmoor";
  std::filesystem::create_directory(legacy);
  FilterConfiguration saved = testsupport::sampleConfiguration();
  saved.upstreamResolver = "127.0.0.1";
  saved.generatedAt = Moment{777000000};
  writeFile(legacy / "filter-configuration.json", encodeDocument(saved));

  // The unit: first the root step outside the sandbox (--prepare), then the daemon itself.
  const pid_t prepare = spawnDaemon({"--prepare", "--legacy-dir", legacy.string()});
  ASSERT_GT(prepare, 0);
  int exit = 0;
  exit = awaitEnd(prepare);
  ASSERT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << log();
  EXPECT_NE(log().find("Adopted the previous app name's saved state"), std::string::npos) << log();
  // Root made the copy, so the whole copied tree is handed over.
  const auto nobody = lookUpUser("nobody");
  ASSERT_TRUE(nobody);
  struct stat copied {};
  ASSERT_EQ(::stat((stateFolder() / "filter-configuration.json").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_uid, nobody->uid);
  launch();
  const auto status = runningStatus();
  ASSERT_TRUE(status) << log();
  EXPECT_EQ(status->configurationGeneratedAt, saved.generatedAt) << "the daemon serves the adopted configuration";
  EXPECT_EQ(terminate(), 0) << log();
  EXPECT_TRUE(std::filesystem::exists(legacy / "filter-configuration.json")) << "the earlier folder is left as it was";
}

TEST_F(HelperProgram, PrepareHandsOverTheFolderAndNothingPlantedInIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing the folder over runs as root";
  const auto nobody = lookUpUser("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody here";
  // A file of root's outside the state folder, and the serving user's folder from an earlier run
  // with a hard link and a link to it planted inside.
  const auto secret = folder.path() / "secret";
  writeFile(secret, "root's");
  ::chmod(secret.c_str(), 0600);
  std::filesystem::create_directory(stateFolder());
  std::filesystem::create_hard_link(secret, stateFolder() / "hard");
  std::filesystem::create_symlink(secret, stateFolder() / "soft");
  ASSERT_EQ(::chown(stateFolder().c_str(), nobody->uid, nobody->gid), 0);

  const pid_t prepare = spawnDaemon({"--prepare"});
  ASSERT_GT(prepare, 0);
  int exit = 0;
  exit = awaitEnd(prepare);
  ASSERT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << log();
  struct stat info {};
  ASSERT_EQ(::stat(secret.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u) << "root handed over a file outside the state folder";
  ASSERT_EQ(::stat(stateFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobody->uid);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(HelperProgram, StartedAsTheServingUserItAsksTheRootPartForTheFirewall) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting the parts as two users needs root";
  const auto nobody = lookUpUser("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody here";
  if (const auto why = servingUserCannotRunTheProgram(*nobody)) {
    GTEST_SKIP() << "the serving user " << nobody->name << " cannot run " << HEARTHWALL_HELPER_PROGRAM
                 << " (a folder on its path is closed to it): " << *why;
  }
  // As the units run it: the root step, the root part as a service of its own answering on its
  // socket, and the daemon started as the serving user already.
  const auto firewallSocket = (folder.path() / "firewall" / "firewall.sock").string();
  const std::vector<std::string> firewallOption{"--firewall-socket", firewallSocket};
  const pid_t prepare = spawnDaemon({"--prepare"});
  int exit = 0;
  exit = awaitEnd(prepare);
  ASSERT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << log();
  rootPart = spawnDaemon({"--firewall-service", "--firewall-socket", firewallSocket});
  ASSERT_GT(rootPart, 0);
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(firewallSocket); })) << log();
  // The control socket, made by root and handed over as the service manager does: the serving
  // user is no member of the administrators' group (where it exists) that the socket belongs to,
  // so it could not make it itself.
  HelperSocketOptions controlSocket;
  controlSocket.path = socketPath();
  controlSocket.group = groupID(std::string(HearthwallConstants::administratorGroup));
  // Its peer, as the app sees it, is root that listened on it, as the service manager is.
  const FileDescriptor controlListener = openHelperSocket(controlSocket);
  // setpriv becomes the program (no wrapper process stays between the test and the daemon).
  pid = spawnDaemon(firewallOption,
                    {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->uid),
                     "--regid=" + std::to_string(nobody->gid), "--clear-groups", "--"},
                    {}, controlListener.get());
  ASSERT_GT(pid, 0);

  const auto status = runningStatus();
  ASSERT_TRUE(status && status->dnsServerRunning) << log();
  EXPECT_EQ(status->firewallState, "off") << "read by the root part";
  // The root part opened nothing (the firewall is off) but was asked to, once.
  ASSERT_TRUE(waitFor(
      [&] { return readFile(folder.path() / "ufw.log").value_or("").find("status verbose") != std::string::npos; }));
  EXPECT_EQ(terminate(), 0) << log();
}

}  // namespace
}  // namespace hearthwall
