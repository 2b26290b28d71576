#include "base/SystemCallError.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace hearthwall {
namespace {

TEST(SystemCallError, MessageAndEquality) {
  const SystemCallError error("sysctl", ENOMEM);
  EXPECT_EQ(error.message(), "sysctl failed: Cannot allocate memory");
  EXPECT_EQ(error, SystemCallError("sysctl", ENOMEM));
  EXPECT_FALSE(error == SystemCallError("socket", ENOMEM));
  EXPECT_FALSE(error == SystemCallError("sysctl", EPERM));
}

}  // namespace
}  // namespace hearthwall
