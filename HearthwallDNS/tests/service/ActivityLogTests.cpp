#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "HearthwallDNS/ActivityLog.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

// Without a log's writer to find room again (here the state folder cannot be made, so there is no
// log), a save refused for a full disk is news until a save succeeds; one refused for another
// reason is none.
TEST(ActivityLog, ASaveRefusedForAFullDiskIsNewsUntilASaveSucceeds) {
  TemporaryDirectory temporary("hearthwall-activity-");
  const auto blocker = temporary.path() / "state";
  std::ofstream(blocker) << "not a folder";
  ActivityLog log(blocker, "querylog.sqlite", {});
  EXPECT_FALSE(log.diskFull());
  log.saveFailed(true);
  EXPECT_TRUE(log.diskFull());
  log.saveFailed(false);
  EXPECT_FALSE(log.diskFull());
  log.saveFailed(true);
  log.saved();
  EXPECT_FALSE(log.diskFull());
}

}  // namespace
}  // namespace hearthwall
