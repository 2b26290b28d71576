// The names' counts in buckets: see QueryLogNameBuckets.h.
#include "HearthwallDNS/QueryLogNameBuckets.h"

#include <algorithm>

namespace hearthwall::querylog {
namespace {

// Past these a record is refused rather than trusted: no name the log keeps comes near, and a count
// this far from the row budget can only come from a broken record.
constexpr std::uint64_t longestName = 1 << 16;
constexpr std::int64_t largestCount = std::int64_t{1} << 62;

void putVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// The shortest form only, so that a record read and written again is the same bytes.
std::optional<std::uint64_t> takeVarint(std::string_view& in) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<std::uint8_t>(in.front());
    in.remove_prefix(1);
    if (shift == 63 && byte > 1) return std::nullopt;
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      if (byte == 0 && shift > 0) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

// Reads a record entry by entry, checking each against the one before.
class Reader {
 public:
  explicit Reader(std::string_view record) : rest_(record) {}

  bool done() const { return rest_.empty(); }

  // The next entry; nothing when the record breaks its rules there.
  std::optional<NameCount> next() {
    const auto length = takeVarint(rest_);
    if (!length || *length > longestName || *length > rest_.size()) return std::nullopt;
    const std::string_view name = rest_.substr(0, *length);
    rest_.remove_prefix(*length);
    const auto count = takeVarint(rest_);
    if (!count || *count == 0 || *count > static_cast<std::uint64_t>(largestCount)) return std::nullopt;
    if (previous_ && !(*previous_ < name)) return std::nullopt;
    previous_ = name;
    return NameCount{name, static_cast<std::int64_t>(*count)};
  }

 private:
  std::string_view rest_;
  std::optional<std::string_view> previous_;
};

// Returns the count written, 0 for none.
std::int64_t put(std::string& out, std::string_view name, std::int64_t count) {
  // A name no DNS name comes near (only another program could have logged one) is left uncounted,
  // so that no record is written that reading would refuse.
  if (count <= 0 || name.size() > longestName) return 0;
  putVarint(out, name.size());
  out.append(name);
  count = std::min(count, largestCount);
  putVarint(out, static_cast<std::uint64_t>(count));
  return count;
}

}  // namespace

std::uint32_t bucketOf(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : name) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211ULL;
  }
  return static_cast<std::uint32_t>(hash % nameBuckets);
}

std::optional<std::vector<NameCount>> decodeBucket(std::string_view record) {
  std::vector<NameCount> names;
  Reader reader(record);
  while (!reader.done()) {
    const auto entry = reader.next();
    if (!entry) return std::nullopt;
    names.push_back(*entry);
  }
  return names;
}

std::string encodeBucket(std::span<const NameCount> names) {
  std::string out;
  for (const auto& [name, count] : names) put(out, name, count);
  return out;
}

std::optional<std::string> mergeBucket(std::string_view record, NameChanges changes,
                                       std::vector<std::int64_t>* counts) {
  if (counts) counts->clear();
  std::string out;
  out.reserve(record.size() + changes.size() * 32);
  Reader reader(record);
  std::optional<NameCount> held;
  const auto advance = [&]() -> bool {
    held.reset();
    if (reader.done()) return true;
    held = reader.next();
    return held.has_value();
  };
  if (!advance()) return std::nullopt;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto& [name, delta] = changes[i];
    if (i > 0 && !(changes[i - 1].first < name)) return std::nullopt;
    while (held && held->name < name) {
      put(out, held->name, held->count);
      if (!advance()) return std::nullopt;
    }
    std::int64_t count = 0;
    if (held && held->name == name) {
      // The change is held to what the count has room for: the sum never leaves the record's range
      // (nor a 64-bit integer's).
      count = put(out, name, held->count + std::clamp(delta, -largestCount, largestCount - held->count));
      if (!advance()) return std::nullopt;
    } else {
      count = put(out, name, delta);
    }
    if (counts) counts->push_back(count);
  }
  while (held) {
    put(out, held->name, held->count);
    if (!advance()) return std::nullopt;
  }
  return out;
}

}  // namespace hearthwall::querylog
