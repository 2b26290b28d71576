/*
 * Turns the records exchanged between the app and the daemon into JSON and back, words the
 * problems of the activity log, and screens requests before they are served. Encoder and decoder
 * of a record mirror each other key by key, so a key renamed on one side only no longer reaches
 * the other. The problem texts and isQueryLogGap are tied in the same way, through their wording
 * instead of a shared code. The functions work on their arguments and fixed constants alone and
 * keep no state between calls.
 */
#include "core/HelperPayloads.h"

#include "core/Constants.h"

namespace hearthwall {

// isQueryLogGap recognises this sentence by its opening and closing words, so a change of wording
// here has to be made there too.
std::string diskFullText(const std::string& folder) {
  return "The disk holding " + folder + " is full; the activity log is paused.";
}

// Opens like diskFullText but ends differently; that ending is what keeps isQueryLogGap from
// reporting a gap while the log still writes.
std::string diskFullSavingText(const std::string& folder) {
  return "The disk holding " + folder + " is full; the app's configuration can't be saved.";
}

// The words before the number are what isQueryLogGap matches, so any count is recognised.
std::string droppedEntriesText(std::uint64_t count) {
  return "The activity log dropped " + std::to_string(count) + " entries in the last minute.";
}

// The folder name varies in the middle of the full-disk text, so both ends are tested: the opening
// alone would also match diskFullSavingText. An empty text gives false.
bool isQueryLogGap(std::string_view dnsServerError) {
  return dnsServerError.starts_with(queryLogUnavailablePrefix) ||
         dnsServerError.starts_with("The activity log dropped ") ||
         (dnsServerError.starts_with("The disk holding ") && dnsServerError.ends_with("; the activity log is paused."));
}

void to_json(Json& json, const HelperStatus& status) {
  // Starting from a fresh object drops whatever the value held before, so no stale key can
  // survive.
  json = Json::object();
  json["protocolVersion"] = status.protocolVersion;
  json["helperVersion"] = status.helperVersion;
  json["processID"] = status.processID;
  json["startedAt"] = status.startedAt;
  json["dnsServerRunning"] = status.dnsServerRunning;
  encodeOptional(json, "dnsServerError", status.dnsServerError);
  encodeOptional(json, "dnsEnabled", status.dnsEnabled);
  encodeOptional(json, "dnsPort", status.dnsPort);
  encodeOptional(json, "upstreamResolver", status.upstreamResolver);
  encodeOptional(json, "configurationGeneratedAt", status.configurationGeneratedAt);
  encodeOptional(json, "queriesAnswered", status.queriesAnswered);
  encodeOptional(json, "queriesFiltered", status.queriesFiltered);
  encodeOptional(json, "lastLookupByMAC", status.lastLookupByMAC);
  encodeOptional(json, "blocklists", status.blocklists);
  encodeOptional(json, "failMode", status.failMode);
  encodeOptional(json, "preventingSleep", status.preventingSleep);
  encodeOptional(json, "firewallState", status.firewallState);
}

// Fields are assigned one after another, so when a decode throws, those before it are already
// overwritten and the record is a mix of old and new.
void from_json(const Json& json, HelperStatus& status) {
  requireObject(json, "HelperStatus");
  status.protocolVersion = decodeRequired<std::int64_t>(json, "protocolVersion");
  status.helperVersion = decodeRequired<std::string>(json, "helperVersion");
  status.processID = decodeRequired<std::int32_t>(json, "processID");
  status.startedAt = decodeRequired<Moment>(json, "startedAt");
  status.dnsServerRunning = decodeRequired<bool>(json, "dnsServerRunning");
  status.dnsServerError = decodeOptional<std::string>(json, "dnsServerError");
  status.dnsEnabled = decodeOptional<bool>(json, "dnsEnabled");
  status.dnsPort = decodeOptional<std::int64_t>(json, "dnsPort");
  status.upstreamResolver = decodeOptional<std::string>(json, "upstreamResolver");
  status.configurationGeneratedAt = decodeOptional<Moment>(json, "configurationGeneratedAt");
  status.queriesAnswered = decodeOptional<std::int64_t>(json, "queriesAnswered");
  status.queriesFiltered = decodeOptional<std::int64_t>(json, "queriesFiltered");
  status.lastLookupByMAC = decodeOptional<std::map<std::string, Moment>>(json, "lastLookupByMAC");
  status.blocklists = decodeOptional<std::vector<BlocklistStatus>>(json, "blocklists");
  status.failMode = decodeOptional<FailMode>(json, "failMode");
  status.preventingSleep = decodeOptional<bool>(json, "preventingSleep");
  status.firewallState = decodeOptional<std::string>(json, "firewallState");
}

void to_json(Json& json, const HelperReply& reply) {
  json = Json::object();
  json["ok"] = reply.ok;
  encodeOptional(json, "message", reply.message);
}

void from_json(const Json& json, HelperReply& reply) {
  requireObject(json, "HelperReply");
  reply.ok = decodeRequired<bool>(json, "ok");
  reply.message = decodeOptional<std::string>(json, "message");
}

// The range test stands in for a lookup because the operations are numbered from 1 to 5 without a
// hole: 0 and 6 both give nothing. An operation added after refreshBlocklists needs the upper
// bound moved with it.
std::optional<HelperOperation> helperOperation(std::uint8_t raw) {
  if (raw < static_cast<std::uint8_t>(HelperOperation::getStatus) ||
      raw > static_cast<std::uint8_t>(HelperOperation::refreshBlocklists)) {
    return std::nullopt;
  }
  return static_cast<HelperOperation>(raw);
}

namespace HelperRequests {

std::optional<HelperReply> refuseOversizedConfiguration(std::size_t blobSize) {
  // 33,554,432 bytes pass and 33,554,433 are refused.
  if (blobSize <= maxConfigurationSize) return std::nullopt;
  return HelperReply::failure(std::string(configurationTooLargeMessage));
}

std::optional<QueryLogRequest> decodeQueryLogRequest(std::span<const std::uint8_t> blob) {
  // Only a DecodingError becomes "nothing"; any other exception passes on to the caller.
  try {
    return HelperCoding::decode<QueryLogRequest>(blob).normalized();
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

QueryLogPage malformedQueryLogPage() { return QueryLogPage{{}, std::string(malformedQueryLogMessage)}; }

QueryStats malformedStatsReply() {
  QueryStats stats;
  stats.error = std::string(malformedStatsMessage);
  return stats;
}

// The versions must be equal, so a daemon with a newer protocol is turned down just like an older
// one.
bool isCompatible(const HelperStatus& status) { return status.protocolVersion == HearthwallConstants::protocolVersion; }

}  // namespace HelperRequests

}  // namespace hearthwall
