/*
 * Checks the real file helpers against temporary folders and, for the full-disk case, a small
 * mounted file system. Each test builds its own folder, prepares files in it with the standard
 * library, calls the helper and then looks at what is left on disk, so no state passes between
 * tests. Failures are checked for their error code as well as for the throw where callers need the
 * reason. The user data folder is worked out from a made-up environment, so the process's real one
 * stays untouched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <system_error>
#include <map>

#include "base/SystemCallError.h"
#include "platform/FileOperations.h"
#include "platform/Files.h"
#include "platform/UserDirectories.h"
#include "testing/Files.h"
#include "testing/SmallFileSystem.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

// The map is captured by value, so the returned lookup stays valid after the argument is gone. A
// name that is absent gives nullopt, while one set to "" gives an empty string: the two cases are
// tested separately below.
EnvironmentLookup environmentOf(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(UserDataHome, FollowsTheBaseDirectoryRules) {
  EXPECT_EQ(userDataHome(environmentOf({{"XDG_DATA_HOME", "/data/me"}, {"HOME", "/home/me"}})), "/data/me");
  // A relative or empty data home is ignored.
  EXPECT_EQ(userDataHome(environmentOf({{"XDG_DATA_HOME", "data"}, {"HOME", "/home/me"}})), "/home/me/.local/share");
  EXPECT_EQ(userDataHome(environmentOf({{"XDG_DATA_HOME", ""}, {"HOME", "/home/me"}})), "/home/me/.local/share");
  // Without HOME the password database names the home folder.
  const auto fromDatabase = userDataHome(environmentOf({}));
  // The home folder depends on the account running the test, so only the shape is checked:
  // absolute, and ending as in .local/share.
  EXPECT_TRUE(fromDatabase.is_absolute());
  EXPECT_EQ(fromDatabase.filename(), "share");
}

// A file that cannot be opened reads as "", so only a comparison with non-empty text also proves
// that the file exists.
std::string contentsOf(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(SystemFileOperations, CopyMakesAPrivateNewFileAndNeverOverwrites) {
  TemporaryDirectory dir;
  auto& files = systemFileOperations();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the copy reads it.
  std::ofstream(dir.file("a")) << "contents";
  std::ofstream(dir.file("taken")) << "keep";

  files.copyFile(dir.file("a"), dir.file("b"));
  EXPECT_EQ(contentsOf(dir.file("b")), "contents");
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("b").c_str(), &info), 0);
  // The mask drops the file type bits that stat puts in the same field, leaving only the
  // permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_THROW(files.copyFile(dir.file("a"), dir.file("taken")), SystemCallError);
  EXPECT_EQ(contentsOf(dir.file("taken")), "keep");
  EXPECT_THROW(files.copyFile(dir.file("missing"), dir.file("c")), SystemCallError);
  // A failed copy must not leave an empty destination, which would later pass for a real file.
  EXPECT_FALSE(files.exists(dir.file("c")));
  // A folder is no file to copy.
  EXPECT_THROW(files.copyFile(dir.path().string(), dir.file("c")), SystemCallError);
  EXPECT_FALSE(files.exists(dir.file("c")));
}

TEST(SystemFileOperations, RemoveAndRename) {
  TemporaryDirectory dir;
  auto& files = systemFileOperations();
  std::ofstream(dir.file("a")) << "x";
  files.removeFile(dir.file("missing"));  // nothing there is no error
  files.renameFile(dir.file("a"), dir.file("b"));
  EXPECT_FALSE(files.exists(dir.file("a")));
  EXPECT_EQ(contentsOf(dir.file("b")), "x");
  files.removeFile(dir.file("b"));
  EXPECT_FALSE(files.exists(dir.file("b")));
  // The file "b" was removed just above, so unlike removal, renaming a missing source is an error.
  EXPECT_THROW(files.renameFile(dir.file("b"), dir.file("c")), SystemCallError);
  // A dangling link is something that exists.
  std::filesystem::create_symlink(dir.file("nowhere"), dir.file("link"));
  EXPECT_TRUE(files.exists(dir.file("link")));
}

TEST(SystemFileOperations, APathThatCannotBeLookedAtIsAnErrorNotNothing) {
  TemporaryDirectory dir;
  auto& files = systemFileOperations();
  std::ofstream(dir.file("file")) << "x";
  // Nothing can be below a file.
  EXPECT_FALSE(files.exists(dir.file("file") + "/store"));
  // A link to itself on the way: whether the store is there is unknown, and saying "no" would
  // have an empty store opened over the one that may be there.
  std::filesystem::create_symlink("loop", dir.file("loop"));
  try {
    files.exists(dir.file("loop") + "/store");
    ADD_FAILURE() << "a loop of links was taken for nothing there";
  } catch (const SystemCallError& error) {
    EXPECT_EQ(error.code(), ELOOP);
  }
}

TEST(WritableFolder, AMissingFolderIsMadePrivateAndTheCheckLeavesNothingBehind) {
  TemporaryDirectory folder;
  // Two levels are missing, so the parent has to be made as well.
  const auto state = folder.path() / "deep" / "state";
  checkWritableFolder(state);
  EXPECT_EQ(permissions(state), 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(state));
  // The second call meets a folder that already exists, the usual case at every later start.
  checkWritableFolder(state);
  EXPECT_TRUE(std::filesystem::is_empty(state));
}

TEST(WritableFolder, AFolderThatCannotBeWrittenIsAnErrorWithItsReason) {
  TemporaryDirectory folder;
  std::ofstream(folder.path() / "file") << "x";
  try {
    checkWritableFolder(folder.path() / "file" / "state");
    ADD_FAILURE() << "a folder inside a file was taken as writable";
  } catch (const std::system_error& error) {
    // Comparing with std::errc matches by meaning, so the code may come from the generic or the
    // system category.
    EXPECT_EQ(error.code(), std::errc::not_a_directory) << error.what();
    EXPECT_EQ(error.code().message(), "Not a directory");
  }
}

TEST(FileSystemSpace, AFullDiskIsToldApartFromOtherErrors) {
  // Two error codes are equal only if their categories are too, so both categories are tried for
  // each number.
  for (const int error : {ENOSPC, EDQUOT}) {
    EXPECT_TRUE(isDiskFullError(std::error_code(error, std::generic_category()))) << error;
    EXPECT_TRUE(isDiskFullError(std::error_code(error, std::system_category()))) << error;
  }
  for (const int error : {EACCES, EROFS, ENOENT, 0}) {
    EXPECT_FALSE(isDiskFullError(std::error_code(error, std::generic_category()))) << error;
  }
  // A code from an unrelated category must not count as a full disk, whatever its number.
  EXPECT_FALSE(isDiskFullError(std::make_error_code(std::future_errc::no_state)));

  SmallFileSystem disk(1024 * 1024);
  // Mounting may not be possible here; the checks above need no mount and have already run by
  // then.
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  const auto empty = fileSystemSpace(disk.path());
  EXPECT_EQ(empty.totalBytes, 1024u * 1024);
  EXPECT_EQ(empty.availableBytes, empty.totalBytes);
  // The empty figures have to be taken before this, as filling uses up the space they measure.
  disk.fill();
  EXPECT_EQ(fileSystemSpace(disk.path()).availableBytes, 0u);
  try {
    checkWritableFolder(disk.path());
    ADD_FAILURE() << "a full disk was taken as writable";
  } catch (const std::system_error& error) {
    EXPECT_TRUE(isDiskFullError(error.code())) << error.what();
  }
  EXPECT_THROW(fileSystemSpace(disk.path() / "missing"), std::system_error);
}

}  // namespace
}  // namespace hearthwall
