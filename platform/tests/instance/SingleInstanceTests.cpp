// One app per session: the first claim holds the session and hears of every later start, which
// hands over and holds nothing; once the holder goes the next start holds it, also after a holder
// that left its socket behind; a folder other users can write to is refused.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/SingleInstance.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstance, ALaterStartHandsOverToTheHolderAndHoldsNothing) {
  TemporaryDirectory runtime("hwi-", "/tmp");  // short: a socket path has 108 bytes
  std::atomic<int> cameForward = 0;
  auto first = claimSessionInstance(runtime.path(), [&] { ++cameForward; });
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::filesystem::status(runtime.path() / "hearthwall").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  bool secondHeard = false;
  EXPECT_EQ(claimSessionInstance(runtime.path(), [&] { secondHeard = true; }), nullptr) << "the second hands over";
  EXPECT_EQ(claimSessionInstance(runtime.path(), [] {}), nullptr);
  EXPECT_EQ(cameForward, 2) << "the holder heard of each later start before it answered";
  EXPECT_FALSE(secondHeard);

  first.reset();
  EXPECT_FALSE(std::filesystem::exists(runtime.path() / "hearthwall" / "app.sock"));
  auto next = claimSessionInstance(runtime.path(), [] {});
  EXPECT_NE(next, nullptr) << "the session is free once the holder has gone";
}

TEST(SingleInstance, ASocketLeftByAHolderThatDiedIsNoHolder) {
  TemporaryDirectory runtime("hwi-", "/tmp");
  const auto folder = runtime.path() / "hearthwall";
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  // Bound and closed, as a crashed holder leaves it: the file is there, nobody listens.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "app.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  std::atomic<int> cameForward = 0;
  auto held = claimSessionInstance(
      runtime.path(), [&] { ++cameForward; }, 2s);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(claimSessionInstance(
                runtime.path(), [] {}, 2s),
            nullptr);
  EXPECT_EQ(cameForward, 1);
}

TEST(SingleInstance, AFolderOthersCanWriteToIsRefused) {
  TemporaryDirectory runtime("hwi-", "/tmp");
  const auto folder = runtime.path() / "hearthwall";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  try {
    claimSessionInstance(runtime.path(), [] {});
    ADD_FAILURE() << "claimed in a shared folder";
  } catch (const SingleInstanceError& error) {
    EXPECT_EQ(error.kind(), SingleInstanceErrorKind::unsafeFolder);
  }
}

}  // namespace
}  // namespace hearthwall
