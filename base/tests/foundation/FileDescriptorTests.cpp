#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "base/FileDescriptor.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
  int ends[2] = {-1, -1};
};

TEST(FileDescriptor, ClosesExactlyOnceWhereverOwnershipMoved) {
  Pipe pipe;
  const int readEnd = pipe.ends[0];
  const int writeEnd = pipe.ends[1];
  {
    FileDescriptor first(readEnd);
    EXPECT_TRUE(first);
    FileDescriptor second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    EXPECT_EQ(second.get(), readEnd);

    FileDescriptor third(writeEnd);
    third = std::move(second);  // closes the write end it held
    EXPECT_FALSE(isOpen(writeEnd));
    EXPECT_TRUE(isOpen(readEnd));
  }
  EXPECT_FALSE(isOpen(readEnd));
  EXPECT_FALSE(FileDescriptor(-1));
}

TEST(FileDescriptor, ReleaseHandsOverAndResetKeepsErrno) {
  Pipe pipe;
  int released = -1;
  {
    FileDescriptor owner(pipe.ends[0]);
    released = owner.release();
    EXPECT_FALSE(owner);
  }
  EXPECT_EQ(released, pipe.ends[0]);
  EXPECT_TRUE(isOpen(released));
  ::close(released);

  // An error path reads errno after its descriptors are gone.
  FileDescriptor owner(pipe.ends[1]);
  errno = ENOENT;
  owner.reset();
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(isOpen(pipe.ends[1]));
}

TEST(TemporaryDirectory, IsPrivateAndRemovedWithoutFollowingLinks) {
  TemporaryDirectory outside;
  std::ofstream(outside.file("keep.txt")) << "kept";
  std::optional<TemporaryDirectory> directory(std::in_place, "probe-", outside.path());
  const auto path = directory->path();
  EXPECT_EQ(path.parent_path(), outside.path());
  EXPECT_EQ(path.filename().string().rfind("probe-", 0), 0u);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  std::filesystem::create_directory(path / "nested");
  std::ofstream(directory->file("nested/data")) << "gone";
  std::filesystem::create_directory_symlink(outside.path(), path / "link");
  directory.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(outside.file("keep.txt")));
}

}  // namespace
}  // namespace hearthwall
