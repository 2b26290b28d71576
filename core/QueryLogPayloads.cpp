#include "core/QueryLogPayloads.h"

#include <algorithm>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/ustring.h>

namespace hearthwall {
namespace {

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lowercases `text` (locale-independent Unicode mapping) and keeps its first `maxCharacters`
// user-perceived characters (extended grapheme clusters).
std::string lowercasedPrefix(std::string_view text, std::size_t maxCharacters) {
  if (isASCII(text)) {
    std::string result;
    result.reserve(std::min(text.size(), maxCharacters + 1));
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // CR LF is a single character.
      if (!(text[i] == '\n' && i > 0 && text[i - 1] == '\r')) {
        if (characters == maxCharacters) break;
        ++characters;
      }
      const char c = text[i];
      result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
    }
    return result;
  }

  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const auto source = reinterpret_cast<const char*>(text.data());
  const auto sourceLength = static_cast<int32_t>(text.size());
  u_strFromUTF8WithSub(nullptr, 0, &length, source, sourceLength, 0xFFFD, nullptr, &status);
  std::u16string decoded(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(decoded.data(), length, &length, source, sourceLength, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);

  status = U_ZERO_ERROR;
  length = u_strToLower(nullptr, 0, decoded.data(), static_cast<int32_t>(decoded.size()), "", &status);
  std::u16string lowered(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lowered.data(), length, decoded.data(), static_cast<int32_t>(decoded.size()), "", &status);
  if (U_FAILURE(status)) return std::string(text);

  status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> characters(
      ubrk_open(UBRK_CHARACTER, "", lowered.data(), static_cast<int32_t>(lowered.size()), &status), &ubrk_close);
  if (U_SUCCESS(status)) {
    int32_t boundary = ubrk_first(characters.get());
    for (std::size_t n = 0; n < maxCharacters && boundary != UBRK_DONE; ++n) boundary = ubrk_next(characters.get());
    if (boundary != UBRK_DONE) lowered.resize(static_cast<std::size_t>(boundary));
  }

  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &length, lowered.data(), static_cast<int32_t>(lowered.size()), &status);
  std::string result(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(result.data(), length, &length, lowered.data(), static_cast<int32_t>(lowered.size()), &status);
  return result;
}

}  // namespace

QueryLogRequest::QueryLogRequest(std::optional<Moment> before, std::optional<Moment> since,
                                 std::optional<UUID> deviceID, std::optional<QueryResult> result,
                                 std::optional<std::string> domainContains, std::int64_t limit)
    : before(before),
      since(since),
      deviceID(deviceID),
      result(result),
      domainContains(std::move(domainContains)),
      limit(limit) {
  *this = normalized();
}

QueryLogRequest QueryLogRequest::normalized() const {
  QueryLogRequest copy = *this;
  if (copy.domainContains) {
    if (copy.domainContains->empty()) {
      copy.domainContains.reset();
    } else {
      copy.domainContains = lowercasedPrefix(*copy.domainContains, maxDomainContainsLength);
    }
  }
  copy.limit = std::clamp<std::int64_t>(copy.limit, 1, maxLimit);
  return copy;
}

void to_json(Json& json, const QueryLogEntry& entry) {
  json = Json::object();
  json["timestamp"] = entry.timestamp;
  encodeOptional(json, "deviceID", entry.deviceID);
  json["clientIP"] = entry.clientIP;
  json["domain"] = entry.domain;
  json["result"] = entry.result;
  encodeOptional(json, "ruleID", entry.ruleID);
  encodeOptional(json, "category", entry.category);
}

void from_json(const Json& json, QueryLogEntry& entry) {
  requireObject(json, "QueryLogEntry");
  entry.timestamp = decodeRequired<Moment>(json, "timestamp");
  entry.deviceID = decodeOptional<UUID>(json, "deviceID");
  entry.clientIP = decodeRequired<std::string>(json, "clientIP");
  entry.domain = decodeRequired<std::string>(json, "domain");
  entry.result = decodeRequired<QueryResult>(json, "result");
  entry.ruleID = decodeOptional<UUID>(json, "ruleID");
  entry.category = decodeOptional<BlockCategory>(json, "category");
}

void to_json(Json& json, const QueryLogRequest& request) {
  json = Json::object();
  encodeOptional(json, "before", request.before);
  encodeOptional(json, "since", request.since);
  encodeOptional(json, "deviceID", request.deviceID);
  encodeOptional(json, "result", request.result);
  encodeOptional(json, "domainContains", request.domainContains);
  json["limit"] = request.limit;
  // Written only when set: a daemon that does not know it answers with full statistics.
  if (request.totalOnly) json["totalOnly"] = true;
}

void from_json(const Json& json, QueryLogRequest& request) {
  requireObject(json, "QueryLogRequest");
  request.before = decodeOptional<Moment>(json, "before");
  request.since = decodeOptional<Moment>(json, "since");
  request.deviceID = decodeOptional<UUID>(json, "deviceID");
  request.result = decodeOptional<QueryResult>(json, "result");
  request.domainContains = decodeOptional<std::string>(json, "domainContains");
  request.limit = decodeRequired<std::int64_t>(json, "limit");
  request.totalOnly = decodeOptional<bool>(json, "totalOnly").value_or(false);
}

void to_json(Json& json, const QueryLogPage& page) {
  json = Json::object();
  encodeMember(json, "entries", page.entries);
  encodeOptional(json, "error", page.error);
}

void from_json(const Json& json, QueryLogPage& page) {
  requireObject(json, "QueryLogPage");
  page.entries = decodeRequired<std::vector<QueryLogEntry>>(json, "entries");
  page.error = decodeOptional<std::string>(json, "error");
}

void to_json(Json& json, const QueryStats::Count& count) {
  json = Json::object();
  json["key"] = count.key;
  json["count"] = count.count;
}

void from_json(const Json& json, QueryStats::Count& count) {
  requireObject(json, "QueryStats.Count");
  count.key = decodeRequired<std::string>(json, "key");
  count.count = decodeRequired<std::int64_t>(json, "count");
}

void to_json(Json& json, const QueryStats& stats) {
  json = Json::object();
  json["total"] = stats.total;
  encodeMember(json, "topDomains", stats.topDomains);
  encodeMember(json, "byDevice", stats.byDevice);
  encodeMember(json, "byResult", stats.byResult);
  encodeMember(json, "byCategory", stats.byCategory);
  encodeOptional(json, "error", stats.error);
}

void from_json(const Json& json, QueryStats& stats) {
  requireObject(json, "QueryStats");
  stats.total = decodeRequired<std::int64_t>(json, "total");
  stats.topDomains = decodeRequired<std::vector<QueryStats::Count>>(json, "topDomains");
  stats.byDevice = decodeRequired<std::vector<QueryStats::Count>>(json, "byDevice");
  stats.byResult = decodeRequired<std::vector<QueryStats::Count>>(json, "byResult");
  stats.byCategory = decodeRequired<std::vector<QueryStats::Count>>(json, "byCategory");
  stats.error = decodeOptional<std::string>(json, "error");
}

}  // namespace hearthwall

std::size_t std::hash<hearthwall::QueryLogEntry>::operator()(const hearthwall::QueryLogEntry& entry) const noexcept {
  std::size_t seed = 0;
  const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2); };
  const std::hash<hearthwall::UUID> uuidHash;
  mix(std::hash<double>{}(entry.timestamp.sinceReference));
  mix(entry.deviceID ? uuidHash(*entry.deviceID) : 0);
  mix(std::hash<std::string>{}(entry.clientIP));
  mix(std::hash<std::string>{}(entry.domain));
  mix(static_cast<std::size_t>(entry.result));
  mix(entry.ruleID ? uuidHash(*entry.ruleID) : 0);
  mix(entry.category ? static_cast<std::size_t>(*entry.category) + 1 : 0);
  return seed;
}
