#include <gtest/gtest.h>

#include <unordered_set>

#include "base/Json.h"
#include "core/QueryLogPayloads.h"

namespace hearthwall {
namespace {

const UUID deviceA = *UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
const UUID ruleA = *UUID::parse("00000000-0000-4000-8000-00000000000A");

QueryLogRequest requestWith(std::optional<std::string> domainContains, std::int64_t limit) {
  return QueryLogRequest(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::move(domainContains), limit);
}

std::string repeated(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(QueryLogRequest, ConstructionClampsTheLimit) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {0, 1}, {-5, 1}, {1, 1}, {200, 200}, {1000, 1000}, {1001, 1000}, {5000, 1000}, {INT64_MIN, 1}, {INT64_MAX, 1000}};
  for (const auto& [given, held] : cases) EXPECT_EQ(requestWith(std::nullopt, given).limit, held) << given;
}

TEST(QueryLogRequest, ConstructionLowercasesAndCutsDomainContains) {
  struct Case {
    const char* what;
    std::optional<std::string> given;
    std::optional<std::string> held;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"mixed case", "ExAmPle.COM", "example.com"},
      {"blanks stay", "   ", "   "},
      {"300 ASCII", std::string(300, 'A'), std::string(253, 'a')},
      {"non-ASCII lowercased", "\xC3\x84\xC3\x96-Ab", "\xC3\xA4\xC3\xB6-ab"},             // ÄÖ-Ab
      {"300 two-byte characters", repeated("\xC3\x89", 300), repeated("\xC3\xA9", 253)},  // É -> é
      {"combining marks count once", repeated("E\xCC\x81", 300), repeated("e\xCC\x81", 253)},
      {"CR LF is one character", repeated("\r\n", 300), repeated("\r\n", 253)},
      {"CR LF across the cut", std::string(252, 'x') + "\r\nyy", std::string(252, 'x') + "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(requestWith(c.given, 50).domainContains, c.held) << c.what;
}

TEST(QueryLogRequest, DecodingKeepsWhatWasSentUntilNormalized) {
  const auto decoded = decodeDocument<QueryLogRequest>(R"({"limit": 5000, "domainContains": "ABC", "extra": 1})");
  EXPECT_EQ(decoded.limit, 5000);
  EXPECT_EQ(decoded.domainContains, "ABC");
  const auto normalized = decoded.normalized();
  EXPECT_EQ(normalized.limit, 1000);
  EXPECT_EQ(normalized.domainContains, "abc");

  const auto bare = decodeDocument<QueryLogRequest>(R"({"limit": 20, "before": null})");
  EXPECT_EQ(bare, requestWith(std::nullopt, 20));

  for (const char* bad :
       {R"({})", R"({"limit": "20"})", R"({"limit": 2.5})", R"({"limit": 5, "result": "denied"})",
        R"({"limit": 5, "deviceID": "not-a-uuid"})", R"({"limit": 5, "since": "yesterday"})", R"([])", "not json"}) {
    EXPECT_THROW(decodeDocument<QueryLogRequest>(bad), DecodingError) << bad;
  }
}

TEST(QueryLogRequest, JsonRoundTripAndEquality) {
  const QueryLogRequest request(Moment{700000000.5}, Moment{699990000}, deviceA, QueryResult::blocked, "Tube", 10);
  const Json json = request;
  EXPECT_EQ(json, Json::parse(R"({"before": 700000000.5, "since": 699990000, "limit": 10, "result": "blocked",
                                  "deviceID": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "domainContains": "tube"})"));
  EXPECT_EQ(decodeDocument<QueryLogRequest>(json.dump()), request);

  QueryLogRequest other = request;
  other.before = Moment{700000001};
  EXPECT_NE(other, request);
  EXPECT_EQ(Json(requestWith(std::nullopt, 3)), Json::parse(R"({"limit": 3})"));

  // A count alone is asked with "totalOnly", written only when set; a wrong type fails the document.
  QueryLogRequest count = requestWith(std::nullopt, 1);
  count.totalOnly = true;
  EXPECT_EQ(Json(count), Json::parse(R"({"limit": 1, "totalOnly": true})"));
  EXPECT_EQ(decodeDocument<QueryLogRequest>(Json(count).dump()), count);
  EXPECT_NE(count, requestWith(std::nullopt, 1));
  EXPECT_THROW(decodeDocument<QueryLogRequest>(R"({"limit": 1, "totalOnly": "yes"})"), DecodingError);
}

QueryLogEntry fullEntry() {
  return QueryLogEntry{Moment{712345678.25}, deviceA, "192.168.1.20",         "ads.example.com",
                       QueryResult::blocked, ruleA,   BlockCategory::vpnProxy};
}

TEST(QueryLogEntry, JsonFormRoundTrips) {
  const Json json = fullEntry();
  EXPECT_EQ(json, Json::parse(R"({"timestamp": 712345678.25, "deviceID": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                                  "clientIP": "192.168.1.20", "domain": "ads.example.com", "result": "blocked",
                                  "ruleID": "00000000-0000-4000-8000-00000000000A", "category": "vpnProxy"})"));
  EXPECT_EQ(decodeDocument<QueryLogEntry>(json.dump()), fullEntry());

  const auto minimal = decodeDocument<QueryLogEntry>(
      R"({"timestamp": 1, "clientIP": "10.0.0.2", "domain": "a.example", "result": "allowed", "ruleID": null})");
  EXPECT_FALSE(minimal.deviceID);
  EXPECT_FALSE(minimal.ruleID);
  EXPECT_FALSE(minimal.category);
  EXPECT_EQ(Json(minimal), Json::parse(R"({"timestamp": 1, "clientIP": "10.0.0.2", "domain": "a.example",
                                           "result": "allowed"})"));
}

TEST(QueryLogEntry, AnyBadFieldFailsTheWholeDocument) {
  Json base = fullEntry();
  const std::vector<std::pair<const char*, Json>> damage = {
      {"result", "denied"}, {"result", "Blocked"}, {"category", "videos"}, {"ruleID", "1234"},
      {"deviceID", 7},      {"timestamp", "now"},  {"clientIP", 19216812}, {"domain", nullptr},
  };
  for (const auto& [key, value] : damage) {
    Json json = base;
    json[key] = value;
    EXPECT_THROW(decodeDocument<QueryLogEntry>(json.dump()), DecodingError) << key << " " << value.dump();
  }
  for (const char* required : {"timestamp", "clientIP", "domain", "result"}) {
    Json json = base;
    json.erase(required);
    EXPECT_THROW(decodeDocument<QueryLogEntry>(json.dump()), DecodingError) << required;
  }
}

TEST(QueryLogEntry, EqualityAndHashingCoverEveryField) {
  const QueryLogEntry entry = fullEntry();
  std::vector<QueryLogEntry> variants(7, entry);
  variants[0].timestamp = Moment{1};
  variants[1].deviceID.reset();
  variants[2].clientIP = "192.168.1.21";
  variants[3].domain = "b.example";
  variants[4].result = QueryResult::scheduled;
  variants[5].ruleID.reset();
  variants[6].category = BlockCategory::doh;
  std::unordered_set<QueryLogEntry> set{entry, fullEntry()};
  EXPECT_EQ(set.size(), 1u);
  for (const auto& variant : variants) {
    EXPECT_NE(variant, entry);
    set.insert(variant);
  }
  EXPECT_EQ(set.size(), 8u);
}

TEST(QueryLogPage, JsonForm) {
  const QueryLogPage page{{fullEntry()}, std::nullopt};
  const Json json = page;
  EXPECT_EQ(json.size(), 1u);
  EXPECT_EQ(json["entries"].size(), 1u);
  EXPECT_EQ(decodeDocument<QueryLogPage>(json.dump()), page);
  EXPECT_EQ(Json(QueryLogPage{{}, "Malformed query log request."}),
            Json::parse(R"({"entries": [], "error": "Malformed query log request."})"));
  EXPECT_THROW(decodeDocument<QueryLogPage>(R"({"error": "x"})"), DecodingError);
  EXPECT_THROW(decodeDocument<QueryLogPage>(R"({"entries": [{"timestamp": 1}]})"), DecodingError);
}

TEST(QueryStats, JsonFormKeepsEmptyListsAndDropsAbsentError) {
  EXPECT_EQ(Json(QueryStats{}),
            Json::parse(R"({"total": 0, "topDomains": [], "byDevice": [], "byResult": [], "byCategory": []})"));

  const QueryStats stats{42,
                         {{"a.example", 30}, {"b.example", 12}},
                         {{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", 40}, {"10.0.0.9", 2}},
                         {{"blocked", 42}},
                         {{"adult", 3}},
                         "disk full"};
  const Json json = stats;
  EXPECT_EQ(json["topDomains"][1], Json::parse(R"({"key": "b.example", "count": 12})"));
  EXPECT_EQ(json["error"], "disk full");
  EXPECT_EQ(decodeDocument<QueryStats>(json.dump()), stats);

  for (const char* required : {"total", "topDomains", "byDevice", "byResult", "byCategory"}) {
    Json damaged = json;
    damaged.erase(required);
    EXPECT_THROW(decodeDocument<QueryStats>(damaged.dump()), DecodingError) << required;
  }
  Json badCount = json;
  badCount["byResult"][0]["count"] = "many";
  EXPECT_THROW(decodeDocument<QueryStats>(badCount.dump()), DecodingError);
}

}  // namespace
}  // namespace hearthwall
