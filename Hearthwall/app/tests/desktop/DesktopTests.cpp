// The `Hearthwall` program on a real (virtual) X display against the real HearthwallHelper of this
// build: it starts, hands the daemon its household's configuration, and ends cleanly on SIGTERM
// with its services stopped. The daemon and the app live in a network namespace of their own (the
// app scans its network), the display is an Xvfb server. Needs root (the daemon, the namespace)
// and Xvfb; skips itself without either.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "Hearthwall/services/HelperClient.h"
#include "Hearthwall/services/HelperTransport.h"
#include "Hearthwall/testing/RealDaemon.h"
#include "platform/Offload.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/NetworkNamespace.h"
#include "testing/TemporaryDirectory.h"
#include "testing/VirtualTimeExecutor.h"

namespace hearthwall {
namespace {

constexpr const char* xvfb = "/usr/bin/Xvfb";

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
    std::string number;
    ASSERT_TRUE(waitFor([&] {
      const std::string said = output("xvfb.log");
      const auto end = said.find('\n');
      if (end == std::string::npos) return false;
      number = said.substr(0, end);
      return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
    })) << output("xvfb.log");
    displayName = ":" + number;

    daemon = std::make_unique<testsupport::RealDaemon>(HEARTHWALL_HELPER_PROGRAM, *space, folder);
  }

  std::string socketPath() const { return daemon->socketPath(); }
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

  const std::string home = folder.file("home");
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(folder.file("runtime"));
  ::chmod(folder.file("runtime").c_str(), 0700);
  std::string leaks = "suppressions=" HEARTHWALL_LSAN_SUPPRESSIONS;
  if (const char* options = std::getenv("LSAN_OPTIONS")) leaks = std::string(options) + ":" + leaks;
  const std::vector<std::string> arguments{
      "/usr/bin/env", "DISPLAY=" + displayName, "QT_QPA_PLATFORM=xcb", "HOME=" + home,
      "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
      "XDG_RUNTIME_DIR=" + folder.file("runtime"),
      // No session bus: nothing may start one (an autolaunched bus would outlive the test).
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder.file("no-session-bus"), "LSAN_OPTIONS=" + leaks,
      HEARTHWALL_APP_PROGRAM, "--helper-socket", socketPath()};
  std::unique_ptr<ChildProcess> app;
  space->run([&] { app = ChildProcess::start(arguments, folder.file("app.log")); });

  ASSERT_TRUE(waitFor([&] { return output("app.log").find("Main window shown") != std::string::npos; }))
      << output("app.log");
  EXPECT_NE(output("app.log").find("Services built"), std::string::npos) << output("app.log");
  // The configuration sync sends the household (empty here) to the daemon soon after the start.
  EXPECT_TRUE(waitFor([&] {
    const auto now = status();
    return now && now->configurationGeneratedAt;
  })) << output("app.log") << daemon->log();

  EXPECT_EQ(app->stop(SIGTERM), 0) << output("app.log");
  const std::string said = output("app.log");
  EXPECT_NE(said.find("Quitting on signal 15"), std::string::npos) << said;
  EXPECT_NE(said.find("Services stopped"), std::string::npos) << said;
  EXPECT_EQ(said.find("ERROR: AddressSanitizer"), std::string::npos) << said;
  EXPECT_EQ(said.find("ERROR: LeakSanitizer"), std::string::npos) << said;
  EXPECT_TRUE(status().has_value()) << "the daemon serves on after the app has gone";
}

}  // namespace
}  // namespace hearthwall
