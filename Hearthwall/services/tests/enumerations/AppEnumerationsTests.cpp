// The app's shared enumerations: pause ends (fixed spans, and the next 07:00 across clock changes
// in real zones and in zones whose change falls on 07:00 itself), the sidebar's items and sections
// made only from their exact raw texts, and the setup steps with the address in place.
#include <gtest/gtest.h>

#include "Hearthwall/services/AppEnumerations.h"
#include "platform/Calendar.h"

namespace hearthwall {
namespace {

// Seconds since 2001 of a UTC reading.
Moment utc(int year, int month, int day, int hour, int minute) {
  // Days from civil (proleptic Gregorian), then the 2001 reference.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = static_cast<long>(era) * 146097 + doe - 719468;
  return Moment{static_cast<double>(days) * 86400 + hour * 3600 + minute * 60 - 978307200.0};
}

// A zone that changes its offset once, at `change`: what a test needs to put a clock change on
// 07:00 itself, which no real zone does.
class OneChangeCalendar final : public Calendar {
 public:
  OneChangeCalendar(Moment change, int before, int after) : change_(change), before_(before), after_(after) {}
  std::string timeZoneIdentifier() const override { return "Test/OneChange"; }
  int secondsFromGMT(Moment moment) const override { return moment < change_ ? before_ : after_; }
  Moment momentOfWallTime(double wall) const override {
    const Moment early{wall - before_};
    const Moment late{wall - after_};
    if (early < change_) return early;  // the only reading, or the first of two
    if (late >= change_) return late;
    return change_;  // skipped: the first moment after the gap
  }

 private:
  Moment change_;
  int before_;
  int after_;
};

// A calendar that places every wall time in the distant past, so it never yields a 07:00 after
// the start.
class NowhereCalendar final : public Calendar {
 public:
  std::string timeZoneIdentifier() const override { return "Test/Nowhere"; }
  int secondsFromGMT(Moment) const override { return 0; }
  Moment momentOfWallTime(double) const override { return Moment{-1e12}; }
};

TEST(PausePresetTest, FixedSpansAndTheMenuOrder) {
  const FixedOffsetCalendar calendar(0);
  const Moment start{800000000};
  EXPECT_EQ(PausePresets::endDate(PausePreset::minutes15, start, calendar), start.adding(900));
  EXPECT_EQ(PausePresets::endDate(PausePreset::minutes30, start, calendar), start.adding(1800));
  EXPECT_EQ(PausePresets::endDate(PausePreset::hour1, start, calendar), start.adding(3600));
  EXPECT_EQ(PausePresets::endDate(PausePreset::hours2, start, calendar), start.adding(7200));
  const auto all = allCases<PausePreset>();
  EXPECT_EQ(std::vector<PausePreset>(all.begin(), all.end()),
            (std::vector<PausePreset>{PausePreset::minutes15, PausePreset::minutes30, PausePreset::hour1,
                                      PausePreset::hours2, PausePreset::untilTomorrowMorning}));
}

TEST(PausePresetTest, UntilTomorrowMorningIsTheNextSevenOClockStrictlyAfterTheStart) {
  const auto berlin = makeCalendar("Europe/Berlin");
  struct Case {
    const char* what;
    Moment start;
    Moment end;
  };
  const Case cases[] = {
      // 2025-06-10 in summer time (UTC+2).
      {"03:00 ends the same day", utc(2025, 6, 10, 1, 0), utc(2025, 6, 10, 5, 0)},
      {"07:00 exactly ends the next day", utc(2025, 6, 10, 5, 0), utc(2025, 6, 11, 5, 0)},
      {"22:30 ends the next day", utc(2025, 6, 10, 20, 30), utc(2025, 6, 11, 5, 0)},
      {"06:59 ends a minute later", utc(2025, 6, 10, 4, 59), utc(2025, 6, 10, 5, 0)},
      // The night the clocks go forward (02:00 -> 03:00, 2025-03-30): seven hours, not eight.
      {"across the spring gap", utc(2025, 3, 29, 21, 30), utc(2025, 3, 30, 5, 0)},
      // The night they go back (03:00 -> 02:00, 2025-10-26): 07:00 is in winter time.
      {"across the autumn repeat", utc(2025, 10, 25, 20, 30), utc(2025, 10, 26, 6, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PausePresets::endDate(PausePreset::untilTomorrowMorning, c.start, *berlin), c.end) << c.what;
  }
}

TEST(PausePresetTest, ASkippedSevenOClockTakesTheFirstMomentAfterTheGapAndARepeatedOneTheFirst) {
  // Clocks jump from 07:00 to 08:00 wall time on the day of `change` (UTC+1 -> UTC+2).
  const Moment jump = utc(2025, 5, 4, 6, 0);
  const OneChangeCalendar gap(jump, 3600, 7200);
  EXPECT_EQ(PausePresets::endDate(PausePreset::untilTomorrowMorning, utc(2025, 5, 3, 21, 0), gap), jump)
      << "07:00 does not exist that day: the pause ends when the clock reads 08:00";

  // Clocks go back from 07:30 to 06:30 (UTC+2 -> UTC+1): 07:00 happens twice that day.
  const Moment back = utc(2025, 5, 4, 5, 30);
  const OneChangeCalendar repeat(back, 7200, 3600);
  EXPECT_EQ(PausePresets::endDate(PausePreset::untilTomorrowMorning, utc(2025, 5, 3, 21, 0), repeat),
            utc(2025, 5, 4, 5, 0))
      << "the first 07:00";
  EXPECT_EQ(PausePresets::endDate(PausePreset::untilTomorrowMorning, utc(2025, 5, 4, 5, 15), repeat),
            utc(2025, 5, 5, 6, 0))
      << "started between the two, the second 07:00 does not count: the next morning's does";
}

TEST(PausePresetTest, ACalendarThatPlacesNoMorningGivesTwelveHours) {
  const NowhereCalendar nowhere;
  const Moment start{800000000};
  EXPECT_EQ(PausePresets::endDate(PausePreset::untilTomorrowMorning, start, nowhere), start.adding(43200));
}

TEST(SidebarItemTest, SectionsItemsAndExactStoredStrings) {
  using SidebarItems::items;
  EXPECT_EQ(items(SidebarSection::network),
            (std::vector<SidebarItem>{SidebarItem::map, SidebarItem::devices, SidebarItem::people}));
  EXPECT_EQ(items(SidebarSection::filtering),
            (std::vector<SidebarItem>{SidebarItem::blocklists, SidebarItem::activity}));
  EXPECT_EQ(items(SidebarSection::system), (std::vector<SidebarItem>{SidebarItem::settings}));

  for (const auto item : allCases<SidebarItem>()) {
    EXPECT_EQ(fromStored<SidebarItem>(toStored(item)), item);
  }
  EXPECT_EQ(fromStored<SidebarItem>("Devices"), std::nullopt);
  EXPECT_EQ(fromStored<SidebarItem>("devices "), std::nullopt);
  EXPECT_EQ(fromStored<SidebarSection>("Network"), SidebarSection::network);
  EXPECT_EQ(fromStored<SidebarSection>("network"), std::nullopt);
  EXPECT_EQ(toStored(SidebarSection::filtering), "Filtering");
}

TEST(DNSSetupGuideTest, StepsCarryTheAddressOnceWhereTheServerIsNamed) {
  const std::string address = "192.168.1.20";
  const auto mac = DNSSetupGuides::steps(DNSSetupGuide::mac, address);
  ASSERT_EQ(mac.size(), 3u);
  EXPECT_EQ(mac[1], "Choose DNS, remove the existing servers with \u2212, then add 192.168.1.20 with +.");
  EXPECT_EQ(mac[0],
            "Open System Settings \u2192 Wi\u2011Fi (or Network \u2192 Ethernet) \u2192 Details next to your network.");

  const auto console = DNSSetupGuides::steps(DNSSetupGuide::console, address);
  ASSERT_EQ(console.size(), 4u);
  EXPECT_EQ(console[0].rfind("PlayStation: ", 0), 0u);
  EXPECT_EQ(console[1].rfind("Xbox: ", 0), 0u);
  EXPECT_EQ(console[2].rfind("Nintendo Switch: ", 0), 0u);
  EXPECT_EQ(console[3], "Enter 192.168.1.20 as both the primary and the secondary DNS.");

  const auto iOS = DNSSetupGuides::steps(DNSSetupGuide::iOS, address);
  EXPECT_EQ(iOS[2], "Delete every server listed (tap \u2296), then tap Add Server and enter 192.168.1.20.");

  const std::size_t counts[6] = {4, 4, 4, 3, 3, 4};
  std::size_t index = 0;
  for (const auto guide : allCases<DNSSetupGuide>()) {
    const auto steps = DNSSetupGuides::steps(guide, address);
    EXPECT_EQ(steps.size(), counts[index++]) << toStored(guide);
    int mentions = 0;
    for (const auto& step : steps) mentions += step.find(address) != std::string::npos ? 1 : 0;
    EXPECT_EQ(mentions, 1) << toStored(guide);
    EXPECT_EQ(fromStored<DNSSetupGuide>(toStored(guide)), guide);
  }
  EXPECT_EQ(fromStored<DNSSetupGuide>("ios"), std::nullopt);
}

}  // namespace
}  // namespace hearthwall
