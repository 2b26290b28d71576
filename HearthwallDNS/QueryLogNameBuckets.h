#pragma once
// A bucket of the names' counts: the names whose hashes fall in it, with their counts, as one
// record that a fold reads, merges with its changes and writes back whole. A fold at the log's
// bound changes tens of thousands of names spread over the whole key range; one row a name cost a
// search of the counts' tree for each, where a bucket costs one read and one write for its few
// dozen names.
//
// A record is the bucket's names in byte order, each once, each followed by its count (one or
// more): a name's length as a varint, its bytes, the count as a varint. Another program may write
// to the log's file, so a record that breaks these rules is refused, never read past its end.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hearthwall::querylog {

// Buckets the names are spread over: with bucketOf, part of a file's layout.
inline constexpr std::uint32_t nameBuckets = 16384;

// The bucket a name's count lives in (FNV-1a over its bytes: the same in every build and process).
std::uint32_t bucketOf(std::string_view name);

struct NameCount {
  std::string_view name;
  std::int64_t count;

  friend bool operator==(const NameCount&, const NameCount&) = default;
};

// A fold's changes to one bucket: names in byte order, each once.
using NameChanges = std::span<const std::pair<std::string_view, std::int64_t>>;

// The record's names and counts, viewing `record`; nothing when it breaks the record's rules.
std::optional<std::vector<NameCount>> decodeBucket(std::string_view record);

// The record of `names` (in byte order, each once, counts one or more; names of more than 64 KiB
// are left out).
std::string encodeBucket(std::span<const NameCount> names);

// `record` with `changes` added: a name whose count falls to zero or below leaves the record; a
// new name with a count of zero or below never enters it, nor does a name of more than 64 KiB.
// Nothing when `record` breaks the record's rules or `changes` are out of order. With `counts`, the
// count each change leaves its name with (0 when the name is not in the record), in their order.
std::optional<std::string> mergeBucket(std::string_view record, NameChanges changes,
                                       std::vector<std::int64_t>* counts = nullptr);

}  // namespace hearthwall::querylog
