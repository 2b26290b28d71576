#pragma once
// The activity export: query-log entries as CSV text that a spreadsheet opens. A header line, then
// one line per entry (time in UTC, device, address, website, result, category), each cell escaped
// so that a comma, a quote or a line break cannot move the cells, and so that a cell a spreadsheet
// would run as a formula (a device name or a domain that starts with "=", "+", "-", "@", a tab or
// a carriage return: all outside text) is shown as text. Pure functions; any thread.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Moment.h"
#include "core/QueryLogPayloads.h"

namespace hearthwall::ActivityExport {

// "time,device,ip,website,result,category".
inline constexpr std::string_view header = "time,device,ip,website,result,category";

// The CSV text: the header and one line per entry in the order given, each ended by "\n" (no
// byte-order mark, no carriage returns). `deviceName` gives the device cell of an entry.
std::string csv(const std::vector<QueryLogEntry>& entries,
                const std::function<std::string(const QueryLogEntry&)>& deviceName);

// One cell: an apostrophe before a leading "=", "+", "-", "@", tab or carriage return; then, when
// the cell holds a comma, a double quote, a line feed or a carriage return, its quotes doubled and
// the whole cell in double quotes.
std::string escapeCell(std::string_view cell);

// The moment as "yyyy-MM-ddTHH:mm:ssZ" in UTC, whole seconds (a fraction is dropped).
std::string internetTime(Moment moment);

}  // namespace hearthwall::ActivityExport
