// Running tools as child processes: output capture, argument vectors without a shell, a clean
// environment, start failures and time limits.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/ProcessRunner.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

TEST(ProcessRunner, CapturesBothStreamsAndTheExitStatus) {
  const auto result = runProcess("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(result.output, "out\nerr\n");
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_FALSE(result.timedOut);
}

TEST(ProcessRunner, ArgumentsReachTheToolVerbatimAndTheEnvironmentIsItsOwn) {
  ::setenv("HEARTHWALL_PROCESS_TEST_SECRET", "leak", 1);
  const auto echoed = runProcess("/bin/echo", {"a b", "$(id)", ";", "*"});
  EXPECT_EQ(echoed.output, "a b $(id) ; *\n");

  ProcessRunOptions options;
  options.environment = {"ONLY=this"};
  EXPECT_EQ(runProcess("/usr/bin/env", {}, options).output, "ONLY=this\n");
  EXPECT_EQ(runProcess("/usr/bin/env", {}).output.find("HEARTHWALL_PROCESS_TEST_SECRET"), std::string::npos);
  ::unsetenv("HEARTHWALL_PROCESS_TEST_SECRET");
}

TEST(ProcessRunner, AToolThatCannotStartIsATypedError) {
  TemporaryDirectory temporary;
  const std::string folder = temporary.path().string();
  const std::string notExecutable = folder + "/tool";
  std::ofstream(notExecutable) << "#!/bin/sh\necho hi\n";

  for (const std::string& path : {folder + "/missing", notExecutable}) {
    try {
      runProcess(path, {});
      ADD_FAILURE() << path << " started";
    } catch (const ProcessRunError& error) {
      EXPECT_EQ(error.kind(), ProcessRunErrorKind::launchFailed);
      EXPECT_EQ(std::string(error.what()).rfind(path + ": ", 0), 0u) << error.what();
    }
  }
}

TEST(ProcessRunner, TimeLimitEndsTheToolAndWhatItStarted) {
  ProcessRunOptions options;
  options.timeout = std::chrono::milliseconds(200);
  const auto started = std::chrono::steady_clock::now();
  // The background child keeps the pipe open; only killing the whole group ends the read.
  const auto result = runProcess("/bin/sh", {"-c", "echo begun; sleep 30 & sleep 30"}, options);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.output, "begun\n");
  EXPECT_EQ(result.exitStatus, 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(ProcessRunner, AToolThatClosesItsOutputAndLingersIsEndedAtTheTimeLimit) {
  ProcessRunOptions options;
  options.timeout = std::chrono::milliseconds(200);
  // Its output ends at once, but the tool itself does not: without a limit on the wait that
  // follows, the caller would wait for it for ever.
  const auto result = runProcess("/bin/sh", {"-c", "echo bye; exec >&- 2>&-; sleep 30"}, options);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.output, "bye\n");
  EXPECT_EQ(result.exitStatus, 128 + SIGKILL);
}

TEST(ProcessRunner, OutputBeyondTheLimitIsDropped) {
  ProcessRunOptions options;
  options.maxOutputBytes = 10;
  const auto result = runProcess("/bin/sh", {"-c", "head -c 100000 /dev/zero | tr '\\0' x"}, options);
  EXPECT_EQ(result.output, std::string(10, 'x'));
  EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
}  // namespace hearthwall
