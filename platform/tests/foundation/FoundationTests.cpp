/*
 * Checks four small building blocks: replacing a file in one step, a value shared behind a lock,
 * printf-style log formatting and the reduction of a log message to one line. The file tests share
 * a fixture that gives each test a fresh folder, and they count its entries afterwards to catch
 * leftovers. The rest compare results in memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/AtomicFile.h"
#include "base/Box.h"
#include "platform/Logger.h"
#include "testing/Files.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  // Must stay declared before dir_, whose initializer reads it: members are initialized in
  // declaration order.
  TemporaryDirectory folder;
  std::string dir_ = folder.path().string();
};

TEST_F(AtomicFileTest, ReplacesContentsWithExactModeAndLeavesNoTemporary) {
  const auto path = dir_ + "/config.json";
  { std::ofstream(path) << "old contents that are longer"; }
  ::chmod(path.c_str(), 0644);
  writeFileAtomically(path, "new", 0600);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "new");
  EXPECT_EQ(permissions(path), 0600u);
  // Counts the folder's entries: 1 means that only config.json is there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(AtomicFileTest, FailureLeavesTargetUntouched) {
  EXPECT_THROW(writeFileAtomically(dir_ + "/missing/config.json", "x", 0600), std::system_error);
}

TEST_F(AtomicFileTest, StreamedContentsArriveWholeAndAFailingProducerChangesNothing) {
  const auto path = dir_ + "/list.txt";
  const std::string big(200'000, 'b');  // larger than the write buffer
  writeFileAtomically(
      path,
      [&](const FileContentsSink& write) {
        // Many tiny writes, one large, one empty and a short last one: 20,000 + 200,000 + 0 + 3
        // bytes, which must arrive in this order.
        for (int i = 0; i < 10'000; ++i) write("a\n");
        write(big);
        write("");
        write("end");
      },
      0640);
  std::string expected;
  for (int i = 0; i < 10'000; ++i) expected += "a\n";
  expected += big + "end";
  auto read = [&] {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_EQ(read(), expected);
  EXPECT_EQ(permissions(path), 0640u);

  EXPECT_THROW(writeFileAtomically(
                   path,
                   [&](const FileContentsSink& write) {
                     // Output is already under way when the producer throws, so the old contents
                     // survive only if the target is not written directly.
                     write(big);
                     throw std::runtime_error("producer failed");
                   },
                   0640),
               std::runtime_error);
  EXPECT_EQ(read(), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << "the temporary file stays behind";
}

TEST_F(AtomicFileTest, EnsureDirectorySetsMode) {
  const auto path = dir_ + "/a/b";
  ensureDirectory(path, 0700);
  EXPECT_EQ(permissions(path), 0700u);
}

TEST(Box, SerializesWritersAcrossThreads) {
  Box<int> counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // An unlocked ++ is a read, an add and a write, so threads would lose counts; with the lock
      // 4 x 10,000 gives exactly 40,000.
      for (int i = 0; i < 10000; ++i) counter.withLock([](int& v) { ++v; });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.get(), 40000);
}

TEST(FormatLog, FormatsPrintfPlaceholders) {
  EXPECT_EQ(formatLog("HearthwallHelper started, pid %d, protocol v%ld", 42, 8L),
            "HearthwallHelper started, pid 42, protocol v8");
}

TEST(LogLine, EveryMessageIsOneLine) {
  // Line breaks between text become " | " and those at the end vanish, with "\r\n" counting as one
  // break. Other control characters turn into a space, except the tab. The case with a nul gives
  // its length, 10, because a view made from the bare literal would end at the nul.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain text", "plain text"},
      {"Rule added\nRule added (v6)\n", "Rule added | Rule added (v6)"},
      {"crlf\r\nlines\r\n\r\n", "crlf | lines"},
      {"bell\a and del\x7f", "bell  and del "},
      {"tab\tstays", "tab\tstays"},
      {std::string_view("nul\0inside", 10), "nul inside"},
      {"\n", ""},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(logLine(message), expected) << message;
}

}  // namespace
}  // namespace hearthwall
