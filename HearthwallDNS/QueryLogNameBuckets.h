#pragma once
// The names' counts as the query log's file keeps them: in a fixed number of buckets of the names'
// hashes, each one record of its names and counts, read, merged with a fold's changes and written
// back whole. A fold at the log's bound changes tens of thousands of names spread over the whole
// key range; one row a name cost a search of the counts' tree for each, where a bucket costs one
// read and one write for its few dozen names.
//
// A record is the bucket's names in byte order, each once, each followed by its count (one or
// more): a name's length as a varint, its bytes, the count as a varint. The file is the daemon's
// own, but another program may write to it: a record that breaks these rules is refused, never
// read past its end, and the counts are then counted again from the rows.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hearthwall::querylog {

// Buckets in a file. Part of the file's layout: a file made with another number is counted again.
inline constexpr std::uint32_t nameBuckets = 4096;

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
// Nothing when `record` breaks the record's rules or `changes` are out of order.
std::optional<std::string> mergeBucket(std::string_view record, NameChanges changes);

}  // namespace hearthwall::querylog
