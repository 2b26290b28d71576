// The `Hearthwall` program itself, started as a user would (on the offscreen platform here): it
// shows its window and ends cleanly on a stop signal, and a second start in the same session hands
// over to the first and ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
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

TEST(Program, ASecondStartHandsOverToTheFirstAndEnds) {
  TemporaryDirectory folder("hwp-", "/tmp");  // short: the session's socket path has 108 bytes
  const std::vector<std::string> start{"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", "HOME=" + folder.path().string(),
                                       "XDG_RUNTIME_DIR=" + folder.path().string(), HEARTHWALL_APP_PROGRAM};
  const std::string firstOutput = folder.file("first.log");
  auto first = ChildProcess::start(start, firstOutput);
  ASSERT_TRUE(waitForLine(firstOutput, "Main window shown")) << contents(firstOutput);

  const std::string secondOutput = folder.file("second.log");
  auto second = ChildProcess::start(start, secondOutput);
  EXPECT_EQ(second->waitForExit(std::chrono::seconds(60)), 0) << contents(secondOutput);
  const std::string said = contents(secondOutput);
  EXPECT_NE(said.find("Handed over to the Hearthwall already running in this session"), std::string::npos) << said;
  EXPECT_EQ(said.find("Services built"), std::string::npos) << "the second opened no store: " << said;
  EXPECT_EQ(said.find("Main window shown"), std::string::npos) << said;
  EXPECT_TRUE(waitForLine(firstOutput, "Another start asked for the main window")) << contents(firstOutput);

  EXPECT_EQ(first->stop(SIGTERM), 0) << contents(firstOutput);
}

}  // namespace
}  // namespace hearthwall
