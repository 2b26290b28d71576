// The activity export's CSV text: a golden file of entries whose cells a spreadsheet would
// misread (formulas, a leading tab or carriage return, commas, quotes, line breaks), the cell
// rules one by one, and times written in UTC whatever the machine's time zone.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Hearthwall/services/ActivityService.h"
#include "Hearthwall/testing/QueryLogDaemon.h"
#include "testing/Files.h"

namespace hearthwall {
namespace {

using testsupport::entryAt;

TEST(ActivityExport, TheGoldenExportOfHostileCells) {
  const UUID tablet = *UUID::parse("5A3C1E2F-0B4D-4E6F-8A9B-0C1D2E3F4A5B");
  std::vector<QueryLogEntry> entries{
      entryAt(Moment{731766896.789}, "www.example.com", "192.168.1.20", QueryResult::allowed, std::nullopt, tablet),
      entryAt(Moment{756950399}, "+1.example", "192.168.1.21", QueryResult::blocked, BlockCategory::adult),
      entryAt(Moment{0}, "@sum.example", "192.168.1.22", QueryResult::scheduled, BlockCategory::gambling),
      entryAt(Moment{1}, "\rcarriage.example", "192.168.1.23", QueryResult::deviceBlocked, BlockCategory::doh),
      entryAt(Moment{2}, "in\rside.example", "192.168.1.24", QueryResult::rewritten, BlockCategory::unsafeSearch),
      entryAt(Moment{3}, "-minus.example", "192.168.1.25", QueryResult::blocked, BlockCategory::vpnProxy),
  };
  // The tablet's address is left out on purpose: its name can only come from the device ID. The
  // names put the dangerous characters in the device column, while the entries above put them in
  // the website column.
  const std::map<std::string, std::string> names{
      {"192.168.1.21", "=HYPERLINK(\"http://evil.example\",\"click\")"},
      {"192.168.1.22", "-2+3, then @SUM"},
      {"192.168.1.23", "\tTabbed"},
      {"192.168.1.24", "Line\nbreak \"quoted\""},
      {"192.168.1.25", "Kid's phone"},
  };
  const std::string csv = ActivityService::exportCSV(entries, [&](const QueryLogEntry& entry) {
    if (entry.deviceID == tablet) return std::string("Anna's iPad");
    const auto found = names.find(entry.clientIP);
    return found != names.end() ? found->second : entry.clientIP;
  });

  const std::string golden = std::string(HEARTHWALL_TEST_DATA) + "/export.golden.csv";
  // Setting the variable, even to nothing, rewrites the file, so the comparison below then passes
  // by itself. Binary mode keeps the bare carriage returns and line feeds as they are, and the
  // temporary stream is closed at the end of the statement, before the file is read.
  if (std::getenv("HEARTHWALL_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << csv;
  EXPECT_EQ(csv, readFile(golden).value_or("(no golden file)"));
}

TEST(ActivityExport, TheCellRules) {
  // Only the first character decides on the apostrophe, so "mid=1" and "in\tside" stay as they
  // are. Quoting is a separate matter: a leading tab is guarded but not quoted, while a comma, a
  // quote or a line break brings quotes with or without the guard.
  const std::vector<std::pair<std::string, std::string>> cells{
      {"plain", "plain"},
      {"", ""},
      {"=1+1", "'=1+1"},
      {"+phone", "'+phone"},
      {"@home", "'@home"},
      {"-5", "'-5"},
      {"\tcmd", "'\tcmd"},
      {"\rcmd", "\"'\rcmd\""},  // guarded, then quoted for its carriage return
      {"-1,2", "\"'-1,2\""},    // the apostrophe inside the quotes
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"mid=1", "mid=1"},
      {"in\tside", "in\tside"},
  };
  for (const auto& [cell, written] : cells) EXPECT_EQ(ActivityExport::escapeCell(cell), written) << cell;
}

TEST(ActivityExport, AnEmptyListIsTheHeaderAloneAndTimesAreUTC) {
  EXPECT_EQ(ActivityService::exportCSV({}, [](const QueryLogEntry&) { return std::string(); }),
            "time,device,ip,website,result,category\n");

  const char* zone = std::getenv("TZ");
  // Copied before setenv, which may invalidate the text getenv points to. From then on `zone` only
  // tells whether TZ was set at all.
  const std::string saved = zone ? zone : "";
  ::setenv("TZ", "America/Los_Angeles", 1);
  ::tzset();
  // Seconds count from the start of 2001 in UTC. Formatted in the zone set above, 0 would read as
  // 16:00 on the day before. The fraction goes downwards for negative times too: -0.5 becomes -1,
  // where cutting towards zero would give midnight. The last two values lie on either side of the
  // end of a leap day.
  const std::vector<std::pair<double, std::string>> times{
      {0, "2001-01-01T00:00:00Z"},    {731766896.999, "2024-03-10T12:34:56Z"},  // a fraction is dropped, not rounded
      {-0.5, "2000-12-31T23:59:59Z"}, {730943999, "2024-02-29T23:59:59Z"},     {730944000, "2024-03-01T00:00:00Z"},
  };
  for (const auto& [seconds, text] : times) EXPECT_EQ(ActivityExport::internetTime(Moment{seconds}), text) << seconds;
  // An unset TZ and an empty one can mean different zones, so an unset one is unset again. A
  // failed EXPECT above doesn't return, so later tests in this process get their zone back either
  // way.
  if (zone) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace hearthwall
