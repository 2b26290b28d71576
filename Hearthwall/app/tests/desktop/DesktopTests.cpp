// The `Hearthwall` program on a real (virtual) X display against the real HearthwallHelper of this
// build: it starts, hands the daemon its household's configuration, and ends cleanly on SIGTERM
// with its services stopped; started twice in one session, one process and one window remain. The daemon and the app
// live in a network namespace of their own (the app scans its network), the display is an Xvfb server. Needs root (the
// daemon, the namespace) and Xvfb; skips itself without either.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "Hearthwall/services/HelperClient.h"
#include "Hearthwall/services/HelperTransport.h"
#include "Hearthwall/testing/RealDaemon.h"
#include "Hearthwall/testing/XvfbOutput.h"
#include "platform/Offload.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/NetworkNamespace.h"
#include "testing/TemporaryDirectory.h"
#include "testing/VirtualTimeExecutor.h"

namespace hearthwall {
namespace {

constexpr const char* xvfb = "/usr/bin/Xvfb";
constexpr const char* xwininfo = "/usr/bin/xwininfo";

// Polls `ready` in real time: a generous bound only a broken start reaches.
template <class Ready>
bool waitFor(Ready ready, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class Desktop : public testing::Test {
 protected:
  void SetUp() override {
    if (::access(xvfb, X_OK) != 0) GTEST_SKIP() << "no Xvfb (Debian's xvfb package)";
    std::string why;
    space = NetworkNamespace::create("app", why);
    if (!space) GTEST_SKIP() << why;

    // The display: Xvfb picks a free number and writes it to its standard output.
    display = ChildProcess::start({xvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1400x900x24"},
                                  folder.file("xvfb.log"));
    std::optional<std::string> number;
    ASSERT_TRUE(waitFor([&] { return (number = testsupport::xvfbDisplayNumber(output("xvfb.log"))).has_value(); }))
        << output("xvfb.log");
    displayName = ":" + *number;

    daemon = std::make_unique<testsupport::RealDaemon>(HEARTHWALL_HELPER_PROGRAM, *space, folder);
  }

  std::string socketPath() const { return daemon->socketPath(); }

  // The app as a user of this display starts it, in a home and session of the test's own.
  std::vector<std::string> appArguments() {
    const std::string home = folder.file("home");
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(folder.file("runtime"));
    ::chmod(folder.file("runtime").c_str(), 0700);
    std::string leaks = "suppressions=" HEARTHWALL_LSAN_SUPPRESSIONS;
    if (const char* options = std::getenv("LSAN_OPTIONS")) leaks = std::string(options) + ":" + leaks;
    return {"/usr/bin/env", "DISPLAY=" + displayName, "QT_QPA_PLATFORM=xcb", "HOME=" + home,
            "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
            "XDG_RUNTIME_DIR=" + folder.file("runtime"),
            // No session bus: nothing may start one (an autolaunched bus would outlive the test).
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder.file("no-session-bus"), "LSAN_OPTIONS=" + leaks,
            HEARTHWALL_APP_PROGRAM, "--helper-socket", socketPath()};
  }
  std::string output(const std::string& name) const { return readFile(folder.path() / name).value_or(""); }

  // The daemon's status as a client of the test asks it; nothing while it does not answer.
  std::optional<HelperStatus> status() {
    HelperClient client(makeHelperSocketTransport(socketPath()), work);
    std::optional<Outcome<HelperStatus>> answer;
    client.status([&](Outcome<HelperStatus> outcome) { answer = std::move(outcome); });
    if (!main.runUntil([&] { return answer.has_value(); }) || !answer->ok()) return std::nullopt;
    return answer->value();
  }

  TemporaryDirectory folder{"hwa-", "/tmp"};  // short: a socket path has 108 bytes
  std::unique_ptr<ChildProcess> display;
  std::string displayName;
  std::unique_ptr<NetworkNamespace> space;
  std::unique_ptr<testsupport::RealDaemon> daemon;
  VirtualTimeExecutor main;
  WorkerPool pool{1};
  BackgroundWork work{pool, main};
};

TEST_F(Desktop, TheAppStartsOnTheDisplaySendsItsConfigurationAndEndsCleanlyOnSigterm) {
  ASSERT_TRUE(waitFor([&] { return status().has_value(); })) << daemon->log();
  ASSERT_FALSE(status()->configurationGeneratedAt) << "a fresh daemon holds no configuration yet";

  const std::vector<std::string> arguments = appArguments();
  std::unique_ptr<ChildProcess> app;
  space->run([&] { app = ChildProcess::start(arguments, folder.file("app.log")); });

  ASSERT_TRUE(waitFor([&] { return output("app.log").find("Main window shown") != std::string::npos; }))
      << output("app.log");
  EXPECT_NE(output("app.log").find("Services built"), std::string::npos) << output("app.log");
  // The configuration sync sends the household (empty here) to the daemon soon after the start.
  EXPECT_TRUE(waitFor([&] {
    const auto now = status();
    return now && now->configurationGeneratedAt;
  })) << output("app.log")
      << daemon->log();

  EXPECT_EQ(app->stop(SIGTERM), 0) << output("app.log");
  const std::string said = output("app.log");
  EXPECT_NE(said.find("Quitting on signal 15"), std::string::npos) << said;
  EXPECT_NE(said.find("Services stopped"), std::string::npos) << said;
  EXPECT_EQ(said.find("ERROR: AddressSanitizer"), std::string::npos) << said;
  EXPECT_EQ(said.find("ERROR: LeakSanitizer"), std::string::npos) << said;
  EXPECT_TRUE(status().has_value()) << "the daemon serves on after the app has gone";
}

// The top-level windows of the app's own class on the display, as xwininfo lists the root's
// children (Qt's 1x1 leader and selection windows carry no class and are not counted).
int appWindows(const std::string& display, const TemporaryDirectory& folder) {
  const std::string listing = folder.file("windows.txt");
  std::filesystem::remove(listing);
  auto lister = ChildProcess::start({"/usr/bin/env", "DISPLAY=" + display, xwininfo, "-root", "-children"}, listing);
  if (lister->waitForExit(std::chrono::seconds(30)) != 0) return -1;
  const std::string said = readFile(listing).value_or("");
  int count = 0;
  for (std::size_t at = said.find(R"(("Hearthwall" "Hearthwall"))"); at != std::string::npos;
       at = said.find(R"(("Hearthwall" "Hearthwall"))", at + 1)) {
    ++count;
  }
  return count;
}

// The running processes of the app program of this build in the session whose runtime folder is
// `runtime` (other tests may run the same program at the same time, in sessions of their own).
int appProcesses(const std::string& runtime) {
  const auto program = std::filesystem::canonical(HEARTHWALL_APP_PROGRAM);
  const std::string session = std::string("XDG_RUNTIME_DIR=") + runtime + '\0';
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error) != program) continue;
    const std::string environment = '\0' + readFile(entry.path() / "environ").value_or("");
    if (environment.find('\0' + session) != std::string::npos) ++count;
  }
  return count;
}

TEST_F(Desktop, StartingTheAppTwiceLeavesOneProcessAndOneWindow) {
  if (::access(xwininfo, X_OK) != 0) GTEST_SKIP() << "no xwininfo (Debian's x11-utils package)";
  const auto arguments = appArguments();
  std::unique_ptr<ChildProcess> first;
  space->run([&] { first = ChildProcess::start(arguments, folder.file("first.log")); });
  ASSERT_TRUE(waitFor([&] { return output("first.log").find("Main window shown") != std::string::npos; }))
      << output("first.log");
  ASSERT_TRUE(waitFor([&] { return appWindows(displayName, folder) == 1; })) << output("windows.txt");

  std::unique_ptr<ChildProcess> second;
  space->run([&] { second = ChildProcess::start(arguments, folder.file("second.log")); });
  EXPECT_EQ(second->waitForExit(std::chrono::seconds(60)), 0) << output("second.log");
  EXPECT_NE(output("second.log").find("Handed over to the Hearthwall already running in this session"),
            std::string::npos)
      << output("second.log");
  EXPECT_TRUE(waitFor([&] {
    return output("first.log").find("Another start asked for the main window") != std::string::npos;
  })) << output("first.log");
  EXPECT_EQ(appWindows(displayName, folder), 1) << output("windows.txt");
  EXPECT_EQ(appProcesses(folder.file("runtime")), 1);

  EXPECT_EQ(first->stop(SIGTERM), 0) << output("first.log");
  EXPECT_EQ(output("first.log").find("ERROR: AddressSanitizer"), std::string::npos) << output("first.log");
}

}  // namespace
}  // namespace hearthwall
