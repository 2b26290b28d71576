// The exclusive file lock: one holder at a time, even within one process, until the holder goes;
// a file that cannot be made is an error, not a lock.
#include <gtest/gtest.h>

#include "platform/FileLock.h"
#include "testing/Files.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

TEST(FileLock, OneHolderAtATimeUntilItGoes) {
  TemporaryDirectory folder;
  const auto path = folder.file("store.lock");
  auto first = FileLock::tryHold(path);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(FileLock::tryHold(path).has_value()) << "a second open of the same file is refused";
  EXPECT_EQ(permissions(path), 0600u);
  first.reset();
  EXPECT_TRUE(FileLock::tryHold(path).has_value()) << "free again once the holder has gone";
}

TEST(FileLock, AFileThatCannotBeMadeIsAnError) {
  TemporaryDirectory folder;
  EXPECT_THROW(FileLock::tryHold(folder.file("missing/store.lock")), std::system_error);
}

}  // namespace
}  // namespace hearthwall
