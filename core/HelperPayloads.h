#pragma once
// The app <-> daemon interface: its five operations over JSON byte blobs, and the reply records
// that belong to it (the daemon's status and the outcome of a command), plus the request checks the
// daemon's front applies before handing anything on. Nothing throws across the interface: every
// reply is a JSON document, or an empty blob when a reply could not be encoded. Records are
// immutable values for any thread; an implementation of the interface answers on its own threads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/BlocklistSources.h"
#include "core/FilterConfiguration.h"
#include "base/Json.h"
#include "base/Moment.h"
#include "core/QueryLogPayloads.h"

namespace hearthwall {

// A request or reply document as it crosses the connection.
using HelperBlob = std::vector<std::uint8_t>;

// The daemon's status.
struct HelperStatus {
  std::int64_t protocolVersion = 0;  // HearthwallConstants::protocolVersion of the daemon
  std::string helperVersion;
  std::int32_t processID = 0;
  Moment startedAt;
  bool dnsServerRunning = false;
  std::optional<std::string> dnsServerError;  // why the DNS server or the query log is not working
  std::optional<bool> dnsEnabled;             // none while no configuration is in force
  std::optional<std::int64_t> dnsPort;
  std::optional<std::string> upstreamResolver;
  std::optional<Moment> configurationGeneratedAt;
  std::optional<std::int64_t> queriesAnswered;                   // since the daemon started
  std::optional<std::int64_t> queriesFiltered;                   // verdicts other than allow, since the daemon started
  std::optional<std::map<std::string, Moment>> lastLookupByMAC;  // MAC text -> last query
  std::optional<std::vector<BlocklistStatus>> blocklists;
  std::optional<FailMode> failMode;
  std::optional<bool> preventingSleep;
  // "on", "off", "blocking all incoming", "unknown", or "not installed" (no ufw at all)
  std::optional<std::string> firewallState;

  friend bool operator==(const HelperStatus&, const HelperStatus&) = default;
};

// The daemon's own words in `dnsServerError` for the problems of its state folder and query log.
// "Query log unavailable: " precedes the query log's reason, which shows only when the server has
// no error of its own.
inline constexpr std::string_view queryLogUnavailablePrefix = "Query log unavailable: ";

// "The disk holding <folder> is full; the activity log is paused."
std::string diskFullText(const std::string& folder);
// "The disk holding <folder> is full; the app's configuration can't be saved.": the log still writes.
std::string diskFullSavingText(const std::string& folder);
// "The activity log dropped <n> entries in the last minute."
std::string droppedEntriesText(std::uint64_t count);
// Whether a status's `dnsServerError` says the query log is missing lookups (paused for a full
// disk, dropping entries, or not open at all), as opposed to the server's or the saved
// configuration's problem, after which the log is whole.
bool isQueryLogGap(std::string_view dnsServerError);

// The outcome of a command.
struct HelperReply {
  bool ok = false;
  std::optional<std::string> message;  // why it failed; none on success

  static HelperReply success() { return HelperReply{true, std::nullopt}; }
  static HelperReply failure(std::string message) { return HelperReply{false, std::move(message)}; }

  friend bool operator==(const HelperReply&, const HelperReply&) = default;
};

void to_json(Json& json, const HelperStatus& status);
void from_json(const Json& json, HelperStatus& status);
void to_json(Json& json, const HelperReply& reply);
void from_json(const Json& json, HelperReply& reply);

// The operations, in declaration order, with the operation byte that selects each on the socket.
enum class HelperOperation : std::uint8_t {
  getStatus = 1,           // "getStatusWithReply:" -> HelperStatus
  applyConfiguration = 2,  // "applyConfiguration:withReply:" FilterConfiguration -> HelperReply
  fetchQueryLog = 3,       // "fetchQueryLog:withReply:" QueryLogRequest -> QueryLogPage
  fetchQueryStats = 4,     // "fetchQueryStats:withReply:" QueryLogRequest -> QueryStats
  refreshBlocklists = 5,   // "refreshBlocklistsWithReply:" -> HelperReply
};

std::optional<HelperOperation> helperOperation(std::uint8_t raw);

// The interface the daemon's front serves and the app's client calls. Every operation answers by
// calling `reply` exactly once, from any thread, possibly after the call has returned.
class HearthwallHelperProtocol {
 public:
  using Reply = std::function<void(HelperBlob)>;

  virtual ~HearthwallHelperProtocol() = default;
  virtual void getStatus(Reply reply) = 0;
  virtual void applyConfiguration(HelperBlob configuration, Reply reply) = 0;
  virtual void fetchQueryLog(HelperBlob request, Reply reply) = 0;
  virtual void fetchQueryStats(HelperBlob request, Reply reply) = 0;
  virtual void refreshBlocklists(Reply reply) = 0;
};

// The one JSON coding both sides use for every document in both directions.
namespace HelperCoding {

// The compact document; invalid UTF-8 in a text becomes U+FFFD. A number that is not finite, or
// any other failure, gives the empty blob, which the other side reads as "could not encode".
template <class T>
HelperBlob encode(const T& value) {
  try {
    return withEncodedTree(value, [](const Json& json) {
      if (hasNonFiniteNumber(json)) return HelperBlob{};
      const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
      return HelperBlob(text.begin(), text.end());
    });
  } catch (...) {
    return {};
  }
}

// What any document between the app and the daemon may be: an object, built within the
// configuration's allowance (the largest document either side sends), refused at the first byte
// past either.
inline constexpr DocumentLimits documentLimits = [] {
  DocumentLimits limits;
  limits.maxBuiltBytes = FilterConfiguration::maxBuiltDocumentBytes;
  limits.objectOnly = true;
  return limits;
}();

// Throws DecodingError for anything that is not the record's document. The filter configuration
// is read within its own limits, which bound each of its lists too.
template <class T>
T decode(std::span<const std::uint8_t> blob) {
  const std::string_view text(reinterpret_cast<const char*>(blob.data()), blob.size());
  if constexpr (std::is_same_v<T, FilterConfiguration>) {
    return decodeFilterConfiguration(text, FilterConfiguration::readingLimits());
  } else {
    return decodeDocument<T>(text, documentLimits);
  }
}

}  // namespace HelperCoding

// What the daemon's front checks before it hands a request to the filter service.
namespace HelperRequests {

// The largest configuration blob accepted, in bytes (32 MiB; exactly this size is accepted).
inline constexpr std::size_t maxConfigurationSize = 33'554'432;
inline constexpr std::string_view configurationTooLargeMessage = "Configuration is too large.";
inline constexpr std::string_view malformedQueryLogMessage = "Malformed query log request.";
inline constexpr std::string_view malformedStatsMessage = "Malformed stats request.";

// The refusal for a blob over maxConfigurationSize; nothing when the size is acceptable. Tested
// before anything is decoded.
std::optional<HelperReply> refuseOversizedConfiguration(std::size_t blobSize);

// The decoded request with normalized() applied; nothing when the blob does not decode.
std::optional<QueryLogRequest> decodeQueryLogRequest(std::span<const std::uint8_t> blob);

// The replies to a request blob that does not decode.
QueryLogPage malformedQueryLogPage();
QueryStats malformedStatsReply();

// Whether the app accepts a daemon reporting this status (its protocol version is ours).
bool isCompatible(const HelperStatus& status);

}  // namespace HelperRequests

}  // namespace hearthwall
