// Feeds arbitrary bytes to the reading of a bucket of the query log's name counts, as another
// program may have left it in the file. Any crash, sanitizer report or broken promise (a trap) is a
// finding; the promises checked are the record's own: a record read is the same bytes written
// again, merging refuses exactly what reading refuses, and what merging writes reads back with the
// changes added.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "HearthwallDNS/QueryLogNameBuckets.h"

using namespace hearthwall::querylog;
using hearthwall::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view record(reinterpret_cast<const char*>(data), size);
  const auto names = decodeBucket(record);
  check(mergeBucket(record, {}).has_value() == names.has_value());
  if (!names) return 0;
  check(encodeBucket(*names) == record);

  // Every other name taken away whole, the rest raised by one, and a name of the record's bytes
  // added (it may already be there).
  std::map<std::string, std::int64_t> original;
  std::map<std::string, std::int64_t> changes;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const auto& [name, count] = (*names)[i];
    original[std::string(name)] = count;
    changes[std::string(name)] = i % 2 == 0 ? -count : 1;
  }
  changes[std::string(record.substr(0, std::min<std::size_t>(record.size(), 12)))] += 2;
  std::map<std::string, std::int64_t> expected;
  for (const auto& [name, delta] : changes) {
    const auto found = original.find(name);
    const std::int64_t total = (found != original.end() ? found->second : 0) + delta;
    if (total > 0) expected[name] = std::min(total, std::int64_t{1} << 62);
  }
  std::vector<std::pair<std::string_view, std::int64_t>> ordered(changes.begin(), changes.end());
  const auto merged = mergeBucket(record, ordered);
  check(merged.has_value());
  const auto again = decodeBucket(*merged);
  check(again.has_value());
  std::map<std::string, std::int64_t> got;
  for (const auto& [name, count] : *again) got[std::string(name)] = count;
  check(got == expected);
  return 0;
}
