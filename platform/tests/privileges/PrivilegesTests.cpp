// Handing the state folder to the serving user: what is re-owned, what never is (anything a link
// points to, even while a racer swaps a folder for a link during the walk). Changing owners needs
// root; without it the tests skip.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/FileDescriptor.h"
#include "base/SystemCallError.h"
#include "platform/Privileges.h"
#include "testing/Files.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

class GivingFolders : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    const auto found = lookUpUser("nobody");
    if (!found) GTEST_SKIP() << "no user nobody here";
    user = *found;
    // Outside the state folder: what root owns and must keep.
    std::filesystem::create_directory(outside());
    writeFile(outside() / "secret", "root's");
    ::chmod((outside() / "secret").c_str(), 0600);
    // The state folder as a root run leaves it: a file, a folder with a file, and links out.
    std::filesystem::create_directories(state() / "blocklists");
    writeFile(state() / "fail-mode", "closed");
    writeFile(state() / "blocklists" / "list.txt", "example.com\n");
    std::filesystem::create_symlink(outside() / "secret", state() / "file-link");
    std::filesystem::create_directory_symlink(outside(), state() / "folder-link");
    ::chmod(state().c_str(), 0755);
  }

  std::filesystem::path state() const { return folder.path() / "state"; }
  std::filesystem::path outside() const { return folder.path() / "outside"; }

  static uid_t ownerOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
  }

  TemporaryDirectory folder;
  SystemUser user;
};

TEST_F(GivingFolders, TheTreeIsReownedAndNothingALinkPointsTo) {
  giveTreeTo(state(), user);
  for (const auto* name : {"", "fail-mode", "blocklists", "blocklists/list.txt", "file-link", "folder-link"}) {
    EXPECT_EQ(ownerOf(state() / name), user.uid) << name;
  }
  EXPECT_EQ(permissions(state()), 0700u);
  EXPECT_EQ(ownerOf(outside()), 0u);
  EXPECT_EQ(ownerOf(outside() / "secret"), 0u);
}

// A state folder the user may own already, as a root restore leaves it: the folder, its files and
// its subfolders with theirs are handed over; no link is followed or re-owned, and a file with a
// second name (a hard link the user could have made to a file of root's) stays as it is and is
// named, as is anything else the user may need and did not get.
TEST_F(GivingFolders, TheWholeStateIsHandedOverButNothingALinkOrSecondNameReaches) {
  std::filesystem::create_hard_link(outside() / "secret", state() / "hard-link");
  std::filesystem::create_directories(state() / "blocklists" / "deeper");
  writeFile(state() / "blocklists" / "deeper" / "cached.txt", "example.org\n");
  writeFile(state() / "filter-configuration.json", "{}");
  ::chmod((state() / "filter-configuration.json").c_str(), 0600);
  ASSERT_EQ(::mkfifo((state() / "pipe").c_str(), 0600), 0);

  const auto leftOut = giveFolderTo(state(), user);
  EXPECT_EQ(ownerOf(state()), user.uid);
  EXPECT_EQ(permissions(state()), 0700u);
  for (const auto* name : {"fail-mode", "filter-configuration.json", "blocklists", "blocklists/list.txt",
                           "blocklists/deeper", "blocklists/deeper/cached.txt"}) {
    EXPECT_EQ(ownerOf(state() / name), user.uid) << name;
  }
  for (const auto* name : {"file-link", "folder-link", "hard-link", "pipe"})
    EXPECT_EQ(ownerOf(state() / name), 0u) << name;
  EXPECT_EQ(ownerOf(outside()), 0u);
  EXPECT_EQ(ownerOf(outside() / "secret"), 0u);
  std::vector<std::string> expected{(state() / "hard-link").string() + " (a file with another name)",
                                    (state() / "pipe").string() + " (not a file or folder)"};
  auto sorted = leftOut;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, expected);

  // What the serving user then finds it does not own: the two left out, never the links.
  std::size_t count = 0;
  auto unowned = entriesNotOwnedBy(state(), user.uid, 10, count);
  std::sort(unowned.begin(), unowned.end());
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(unowned, (std::vector<std::string>{(state() / "hard-link").string(), (state() / "pipe").string()}));
}

TEST_F(GivingFolders, AFolderThatIsALinkIsRefused) {
  const auto linked = folder.path() / "linked-state";
  std::filesystem::create_directory_symlink(outside(), linked);
  EXPECT_THROW(giveFolderTo(linked, user), SystemCallError);
  EXPECT_THROW(giveTreeTo(linked, user), SystemCallError);
  EXPECT_EQ(ownerOf(outside()), 0u);
}

// A racer swaps a folder of the tree with a link to a folder outside it (renameat2 with
// RENAME_EXCHANGE, as the serving user could in a folder it owns) while root walks the tree.
TEST_F(GivingFolders, AFolderSwappedForALinkDuringTheWalkLeadsNowhere) {
  std::filesystem::create_directory(state() / "d");
  writeFile(state() / "d" / "inside", "x");
  std::filesystem::create_directory_symlink(outside(), state() / "x");
  std::atomic<bool> racing{true};
  std::thread racer([&] {
    const FileDescriptor parent(::open(state().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (racing.load()) ::renameat2(parent.get(), "d", parent.get(), "x", RENAME_EXCHANGE);
  });
  for (int round = 0; round < 400 && ownerOf(outside() / "secret") == 0; ++round) {
    try {
      // Both walks: the whole tree root copied, and a tree the user owns already.
      if (round % 2 == 0) {
        giveTreeTo(state(), user);
      } else {
        giveFolderTo(state(), user);
      }
    } catch (const SystemCallError&) {
      // An entry that vanished under the walk; the next round walks again.
    }
  }
  racing = false;
  racer.join();
  EXPECT_EQ(ownerOf(outside() / "secret"), 0u) << "root re-owned a file outside the tree";
  EXPECT_EQ(ownerOf(outside()), 0u);
}

}  // namespace
}  // namespace hearthwall
