/*
 * Builds the export text from query-log entries without keeping anything between calls. `csv` goes
 * through the entries once, makes six cells for each with the help of `internetTime` and the
 * stored names, and sends each cell through `escapeCell` before joining them with commas.
 */
#include "Hearthwall/services/ActivityExport.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/Enumerations.h"

namespace hearthwall::ActivityExport {

// The apostrophe goes in before the quoting, so it ends up inside the quotes: `=1,2` becomes
// `'=1,2` and then `"'=1,2"`.
std::string escapeCell(std::string_view cell) {
  std::string escaped;
  if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos) escaped += '\'';
  escaped += cell;
  if (escaped.find_first_of(",\"\n\r") == std::string::npos) return escaped;
  std::string quoted = "\"";
  for (const char c : escaped) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string internetTime(Moment moment) {
  using namespace std::chrono;
  // Floor rather than a plain cast, which would round towards zero: -0.5 becomes -1, written as
  // 1969-12-31T23:59:59Z.
  const auto seconds = static_cast<std::int64_t>(std::floor(moment.unixSeconds()));
  const sys_seconds time{std::chrono::seconds(seconds)};
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string csv(const std::vector<QueryLogEntry>& entries,
                const std::function<std::string(const QueryLogEntry&)>& deviceName) {
  std::string text(header);
  text += '\n';
  for (const auto& entry : entries) {
    // The order must match the columns in `header`. An entry without a category still gives an
    // empty cell, so its line keeps six.
    const std::string cells[] = {
        internetTime(entry.timestamp),
        deviceName(entry),
        entry.clientIP,
        entry.domain,
        std::string(toStored(entry.result)),
        entry.category ? std::string(toStored(*entry.category)) : std::string(),
    };
    bool first = true;
    for (const auto& cell : cells) {
      if (!first) text += ',';
      first = false;
      text += escapeCell(cell);
    }
    text += '\n';
  }
  return text;
}

}  // namespace hearthwall::ActivityExport
