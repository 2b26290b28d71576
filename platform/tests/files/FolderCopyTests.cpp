// The directory copy root runs on a folder another user may own: what it copies must stay inside
// that folder even while the owner swaps things under it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "testing/Files.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

namespace fs = std::filesystem;

// A subfolder swapped for a link to a folder outside, back and forth, while the copy runs: a copy
// that resolved a path it had checked before would pull the outside file in now and then.
TEST(FolderCopy, ASubfolderSwappedForALinkDuringTheCopyBringsNothingFromOutside) {
  // In memory where there is such a file system: the copy syncs every file it makes.
  std::error_code noShm;
  TemporaryDirectory root("hearthwall-",
                          fs::is_directory("/dev/shm", noShm) ? fs::path("/dev/shm") : fs::temp_directory_path());
  const fs::path outside = root.path() / "outside";
  fs::create_directories(outside);
  writeFile(outside / "shadow", "root:secret");
  ::chmod((outside / "shadow").c_str(), 0600);

  const fs::path earlier = root.path() / "earlier";
  const fs::path real = earlier / "lists";
  const fs::path parked = earlier / ".parked";
  const fs::path link = earlier / ".link";
  fs::create_directories(real);
  // The same name inside as outside, so a followed link shows as that file's content.
  writeFile(real / "shadow", "lists");
  for (int i = 0; i < 40; ++i) writeFile(earlier / ("file-" + std::to_string(i)), "x");
  fs::create_symlink(outside, link);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // rename() swaps atomically: "lists" is always there, now the folder, now the link.
    while (!stop) {
      std::rename(real.c_str(), parked.c_str());
      std::rename(link.c_str(), real.c_str());
      std::this_thread::yield();
      std::rename(real.c_str(), link.c_str());
      std::rename(parked.c_str(), real.c_str());
    }
  });

  int linksSeen = 0;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const fs::path copy = root.path() / ("copy-" + std::to_string(attempt));
    fs::create_directory(copy);
    int skipped = 0;
    try {
      copyDirectoryContents(earlier, copy, [&](const std::string& path) { skipped += path == real.string(); });
    } catch (const std::exception&) {
      // A swap between reading a folder's names and opening one may fail the copy; that is safe.
    }
    linksSeen += skipped;
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
      ASSERT_FALSE(entry.is_symlink()) << entry.path();
      if (entry.is_regular_file()) {
        ASSERT_NE(readFile(entry.path()), "root:secret") << "copied from outside: " << entry.path();
      }
    }
    fs::remove_all(copy);
  }
  stop = true;
  swapper.join();
  // The race was run, not just the plain copy: "lists" was met as a link at least once.
  EXPECT_GT(linksSeen, 0);
}

}  // namespace
}  // namespace hearthwall
