#pragma once
// The query log as it crosses between daemon and app: one logged lookup, the app's question about
// the log, a page of entries and the log's statistics, with their JSON documents. Immutable values
// that any thread may copy; the daemon's responder makes entries, its query log store answers
// requests, and the daemon's front decodes requests and normalizes them before use.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Enumerations.h"
#include "base/Json.h"
#include "base/Moment.h"
#include "base/UUID.h"

namespace hearthwall {

// One logged lookup.
struct QueryLogEntry {
  // How long the daemon's log keeps an entry: 30 days, in seconds.
  static constexpr double retentionSeconds = 2'592'000;

  Moment timestamp;              // when the lookup was answered
  std::optional<UUID> deviceID;  // the configured device that asked; none for unknown clients
  std::string clientIP;          // dotted quad
  std::string domain;            // lowercase, no trailing dot
  QueryResult result = QueryResult::allowed;
  std::optional<UUID> ruleID;             // the rule that decided, when one did
  std::optional<BlockCategory> category;  // when the verdict came from a category

  friend bool operator==(const QueryLogEntry&, const QueryLogEntry&) = default;
};

// The app's question about the log. Absent filters do not restrict. Decoding stores what the
// sender wrote; a receiver calls normalized() before using it.
struct QueryLogRequest {
  // The largest `limit`.
  static constexpr std::int64_t maxLimit = 1000;
  // The longest `domainContains`, in user-perceived characters.
  static constexpr std::size_t maxDomainContainsLength = 253;

  std::optional<Moment> before;  // only entries strictly older (the paging cursor)
  std::optional<Moment> since;   // only entries at or after
  std::optional<UUID> deviceID;
  std::optional<QueryResult> result;
  std::optional<std::string> domainContains;  // lowercase, 1 to 253 characters once normalized
  std::int64_t limit = maxLimit;              // the most entries wanted: 1 to 1000 once normalized
  // Statistics only: just `total`, with empty lists (one count on the time index, for a figure
  // such as the tray's lookups stopped today). JSON key "totalOnly", left out when false.
  bool totalOnly = false;

  QueryLogRequest() = default;
  // Normalizes `domainContains` and `limit`; the other fields are stored unchanged.
  QueryLogRequest(std::optional<Moment> before, std::optional<Moment> since, std::optional<UUID> deviceID,
                  std::optional<QueryResult> result, std::optional<std::string> domainContains, std::int64_t limit);

  // A copy whose `domainContains` is lowercased and cut to 253 characters (empty becomes none)
  // and whose `limit` is clamped to 1...1000.
  QueryLogRequest normalized() const;

  friend bool operator==(const QueryLogRequest&, const QueryLogRequest&) = default;
};

// A page of the log, newest first, or why none could be produced.
struct QueryLogPage {
  std::vector<QueryLogEntry> entries;
  std::optional<std::string> error;

  friend bool operator==(const QueryLogPage&, const QueryLogPage&) = default;
};

// Statistics of the lookups a request selects.
struct QueryStats {
  struct Count {
    std::string key;
    std::int64_t count = 0;

    friend bool operator==(const Count&, const Count&) = default;
  };

  std::int64_t total = 0;
  std::vector<Count> topDomains;  // by domain, largest first
  std::vector<Count> byDevice;    // by device id text, or client IP for unknown clients
  std::vector<Count> byResult;    // by QueryResult stored string
  std::vector<Count> byCategory;  // by BlockCategory stored string
  std::optional<std::string> error;

  friend bool operator==(const QueryStats&, const QueryStats&) = default;
};

void to_json(Json& json, const QueryLogEntry& entry);
void from_json(const Json& json, QueryLogEntry& entry);
void to_json(Json& json, const QueryLogRequest& request);
void from_json(const Json& json, QueryLogRequest& request);
void to_json(Json& json, const QueryLogPage& page);
void from_json(const Json& json, QueryLogPage& page);
void to_json(Json& json, const QueryStats::Count& count);
void from_json(const Json& json, QueryStats::Count& count);
void to_json(Json& json, const QueryStats& stats);
void from_json(const Json& json, QueryStats& stats);

}  // namespace hearthwall

template <>
struct std::hash<hearthwall::QueryLogEntry> {
  std::size_t operator()(const hearthwall::QueryLogEntry& entry) const noexcept;
};
