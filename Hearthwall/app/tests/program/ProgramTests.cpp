// The `Hearthwall` program itself, started as a user would (on the offscreen platform here): it
// shows its window and ends cleanly on a stop signal.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testing/ChildProcess.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

std::string contents(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Polls the program's output for `line`; a generous real-time bound only a broken start reaches.
bool waitForLine(const std::string& path, const std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (contents(path).find(line) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(Program, ShowsItsWindowAndQuitsCleanlyOnAStopSignal) {
  TemporaryDirectory folder;
  for (int signal : {SIGTERM, SIGINT}) {
    const std::string output = folder.path().string() + "/output-" + std::to_string(signal);
    auto program = ChildProcess::start({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", "HOME=" + folder.path().string(),
                                        "XDG_RUNTIME_DIR=" + folder.path().string(), HEARTHWALL_APP_PROGRAM},
                                       output);
    ASSERT_TRUE(waitForLine(output, "Main window shown")) << contents(output);
    EXPECT_EQ(program->stop(signal), 0) << contents(output);
    const std::string said = contents(output);
    EXPECT_NE(said.find("Quitting on signal " + std::to_string(signal)), std::string::npos) << said;
    EXPECT_NE(said.find("Quit"), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace hearthwall
