// Following the system's time zone: the process's current zone read anew, and the watch on the
// folder that holds "localtime", which tells a changed zone once and nothing else. The zone is
// given by TZ here (read before /etc/localtime), so the machine's own zone is never touched.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Calendar.h"
#include "platform/TimeZoneSource.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

// Sets TZ for the test and puts the process's zone back as it was found afterwards.
class ZoneFromTZ : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    refreshCurrentTimeZone();
  }
  static void setZone(const char* zone) { ::setenv("TZ", zone, 1); }

 private:
  std::optional<std::string> saved_;
};

using CurrentTimeZone = ZoneFromTZ;
using LocaltimeTimeZoneSource = ZoneFromTZ;

TEST_F(CurrentTimeZone, IsReadAnewOnlyWhenRefreshed) {
  setZone("Asia/Tokyo");
  EXPECT_EQ(refreshCurrentTimeZone(), "Asia/Tokyo");
  setZone("America/New_York");
  EXPECT_EQ(makeCurrentCalendar()->timeZoneIdentifier(), "Asia/Tokyo") << "ICU keeps the zone it read";
  EXPECT_EQ(refreshCurrentTimeZone(), "America/New_York");
  EXPECT_EQ(makeCurrentCalendar()->timeZoneIdentifier(), "America/New_York");
}

// Replaces `name` in `folder` the way timedatectl does: a new link renamed over the old one.
void replaceLink(const std::filesystem::path& folder, const std::string& name, const std::string& target) {
  const auto temporary = folder / (name + ".new");
  std::filesystem::remove(temporary);
  std::filesystem::create_symlink(target, temporary);
  std::filesystem::rename(temporary, folder / name);
}

TEST_F(LocaltimeTimeZoneSource, TellsAChangedZoneOnceAndNothingElse) {
  TemporaryDirectory etc;
  setZone("Europe/Berlin");
  refreshCurrentTimeZone();
  std::mutex mutex;
  std::condition_variable told;
  std::vector<std::string> zones;
  {
    const auto source = makeLocaltimeTimeZoneSource(etc.path().string());
    EXPECT_EQ(source->identifier(), "Europe/Berlin");
    source->listen([&](const std::string& zone) {
      std::lock_guard lock(mutex);
      zones.push_back(zone);
      told.notify_all();
    });
    const auto waitFor = [&](std::size_t count) {
      std::unique_lock lock(mutex);
      // Told at once; the bound only ends a broken run.
      return told.wait_for(lock, std::chrono::seconds(30), [&] { return zones.size() >= count; });
    };

    // Another file of the folder, and "localtime" changed while the zone stays: nothing to tell.
    std::ofstream(etc.path() / "hostname") << "house\n";
    replaceLink(etc.path(), "localtime", "/usr/share/zoneinfo/Europe/Berlin");
    // The zone changes, and "localtime" with it.
    setZone("Asia/Tokyo");
    replaceLink(etc.path(), "localtime", "/usr/share/zoneinfo/Asia/Tokyo");
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(source->identifier(), "Asia/Tokyo");
    EXPECT_EQ(makeCurrentCalendar()->timeZoneIdentifier(), "Asia/Tokyo") << "the process follows the new zone";

    // Debian's plain-text name, written in place.
    setZone("America/New_York");
    std::ofstream(etc.path() / "timezone") << "America/New_York\n";
    ASSERT_TRUE(waitFor(2));
  }
  EXPECT_EQ(zones, (std::vector<std::string>{"Asia/Tokyo", "America/New_York"}));
}

TEST_F(LocaltimeTimeZoneSource, AFolderThatCannotBeWatchedTellsNothingAndFailsNothing) {
  TemporaryDirectory etc;
  const auto source = makeLocaltimeTimeZoneSource((etc.path() / "missing").string());
  bool told = false;
  source->listen([&](const std::string&) { told = true; });
  EXPECT_FALSE(told);
}

}  // namespace
}  // namespace hearthwall
