#include <gtest/gtest.h>

#include "core/HelperPayloads.h"

namespace hearthwall {
namespace {

HelperBlob blob(std::string_view text) { return HelperBlob(text.begin(), text.end()); }
std::string text(const HelperBlob& bytes) { return std::string(bytes.begin(), bytes.end()); }

constexpr std::string_view minimalStatus =
    R"({"protocolVersion": 8, "helperVersion": "1.4.0", "processID": 4242, "startedAt": 700000000.5,
        "dnsServerRunning": true})";

HelperStatus fullStatus() {
  HelperStatus status;
  status.protocolVersion = 8;
  status.helperVersion = "1.4.0";
  status.processID = -7;
  status.startedAt = Moment{700000000.5};
  status.dnsServerRunning = false;
  status.dnsServerError = "Port 53 is already in use.";
  status.dnsEnabled = true;
  status.dnsPort = 53;
  status.upstreamResolver = "1.1.1.1";
  status.configurationGeneratedAt = Moment{699999999};
  status.queriesAnswered = 12345678901;
  status.queriesFiltered = 17;
  status.lastLookupByMAC = std::map<std::string, Moment>{{"aa:bb:cc:dd:ee:ff", Moment{700000100}}};
  status.blocklists = std::vector<BlocklistStatus>{
      {BlockCategory::adult, *URL::parse("https://lists.example/adult.txt"), 1200, Moment{699000000}, std::nullopt},
      {BlockCategory::doh, *URL::parse("https://lists.example/doh.txt"), 0, std::nullopt, "HTTP 404"}};
  status.failMode = FailMode::open;
  status.preventingSleep = true;
  status.firewallState = "blocking all incoming";
  return status;
}

TEST(HelperStatus, MinimalDocumentDecodesWithEveryOptionalEmpty) {
  const auto status = HelperCoding::decode<HelperStatus>(blob(minimalStatus));
  HelperStatus expected;
  expected.protocolVersion = 8;
  expected.helperVersion = "1.4.0";
  expected.processID = 4242;
  expected.startedAt = Moment{700000000.5};
  expected.dnsServerRunning = true;
  EXPECT_EQ(status, expected);
  EXPECT_EQ(Json(status), Json::parse(minimalStatus));
}

TEST(HelperStatus, RequiredFieldsAndNestedRecordsMustRead) {
  const Json base = Json::parse(minimalStatus);
  for (const char* key : {"protocolVersion", "helperVersion", "processID", "startedAt", "dnsServerRunning"}) {
    Json json = base;
    json.erase(key);
    EXPECT_THROW(HelperCoding::decode<HelperStatus>(blob(json.dump())), DecodingError) << key;
  }
  const std::vector<std::pair<const char*, Json>> damage = {
      {"dnsServerRunning", "yes"},
      {"processID", 4294967296LL},
      {"startedAt", "today"},
      {"failMode", "ajar"},
      {"lastLookupByMAC", Json::array({1})},
      {"lastLookupByMAC", {{"aa", "x"}}},
      {"blocklists", Json::array({{{"category", "adult"}}})},
      {"dnsPort", 53.5},
  };
  for (const auto& [key, value] : damage) {
    Json json = base;
    json[key] = value;
    EXPECT_THROW(HelperCoding::decode<HelperStatus>(blob(json.dump())), DecodingError) << key << value.dump();
  }
}

TEST(HelperStatus, FullDocumentRoundTrips) {
  const HelperStatus status = fullStatus();
  const HelperBlob encoded = HelperCoding::encode(status);
  ASSERT_FALSE(encoded.empty());
  const Json json = Json::parse(text(encoded));
  EXPECT_EQ(json.size(), 17u);
  EXPECT_EQ(json["lastLookupByMAC"], Json::parse(R"({"aa:bb:cc:dd:ee:ff": 700000100})"));
  EXPECT_EQ(json["failMode"], "open");
  EXPECT_EQ(json["blocklists"][1], Json::parse(R"({"category": "doh", "url": "https://lists.example/doh.txt",
                                                   "domainCount": 0, "lastError": "HTTP 404"})"));
  EXPECT_EQ(HelperCoding::decode<HelperStatus>(encoded), status);
}

TEST(HelperStatus, EmptyLookupMapIsWrittenButAbsentOneIsNot) {
  HelperStatus status = HelperCoding::decode<HelperStatus>(blob(minimalStatus));
  EXPECT_FALSE(Json(status).contains("lastLookupByMAC"));
  status.lastLookupByMAC = std::map<std::string, Moment>{};
  EXPECT_EQ(Json(status)["lastLookupByMAC"], Json::object());
  EXPECT_EQ(HelperCoding::decode<HelperStatus>(HelperCoding::encode(status)), status);
}

TEST(HelperStatus, OnlyTheCurrentProtocolVersionIsCompatible) {
  HelperStatus status = fullStatus();
  for (const auto& [version, compatible] :
       std::vector<std::pair<std::int64_t, bool>>{{7, false}, {8, true}, {9, false}}) {
    status.protocolVersion = version;
    EXPECT_EQ(HelperRequests::isCompatible(status), compatible) << version;
  }
}

TEST(HelperReply, SuccessHasNoMessageKey) {
  EXPECT_EQ(text(HelperCoding::encode(HelperReply::success())), R"({"ok":true})");
  EXPECT_EQ(HelperCoding::decode<HelperReply>(blob(R"({"ok": true})")), HelperReply::success());
  EXPECT_EQ(HelperCoding::decode<HelperReply>(blob(R"({"ok": true, "message": null})")), HelperReply::success());
  const HelperReply failure = HelperReply::failure("Configuration is too large.");
  EXPECT_EQ(Json::parse(text(HelperCoding::encode(failure))),
            Json::parse(R"({"ok": false, "message": "Configuration is too large."})"));
  EXPECT_EQ(HelperCoding::decode<HelperReply>(HelperCoding::encode(failure)), failure);
  EXPECT_THROW(HelperCoding::decode<HelperReply>(blob(R"({"message": "x"})")), DecodingError);
  EXPECT_THROW(HelperCoding::decode<HelperReply>(blob("")), DecodingError);
}

TEST(HelperCoding, InvalidUTF8IsReplacedRatherThanLosingTheReply) {
  const HelperBlob encoded = HelperCoding::encode(HelperReply::failure("bad \xFF byte"));
  ASSERT_FALSE(encoded.empty());
  EXPECT_EQ(HelperCoding::decode<HelperReply>(encoded).message, "bad \xEF\xBF\xBD byte");
}

TEST(HelperRequests, ConfigurationSizeIsCheckedFirst) {
  EXPECT_FALSE(HelperRequests::refuseOversizedConfiguration(0));
  EXPECT_FALSE(HelperRequests::refuseOversizedConfiguration(33'554'432));
  EXPECT_EQ(HelperRequests::refuseOversizedConfiguration(33'554'433),
            HelperReply::failure("Configuration is too large."));
}

// The reader's allowance fits the largest configuration that can reach validation: as many rules
// as it allows, each with its ID and the longest name that lets them all fit the size cap.
TEST(HelperCoding, TheLargestConfigurationThatFitsTheCapIsRead) {
  FilterConfiguration configuration;
  configuration.upstreamResolver = "1.1.1.1";
  const std::string suffix = "." + std::string(40, 'b') + "." + std::string(48, 'c') + ".example";
  const auto id = UUID::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  configuration.defaultPolicy.blockedDomains.reserve(FilterConfiguration::maxDomainRules);
  for (std::int64_t i = 0; i < FilterConfiguration::maxDomainRules; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 6 - name.size(), '0');
    configuration.defaultPolicy.blockedDomains.push_back({"a" + name + suffix, id});
  }
  const HelperBlob encoded = HelperCoding::encode(configuration);
  ASSERT_LE(encoded.size(), HelperRequests::maxConfigurationSize);
  ASSERT_GT(encoded.size(), HelperRequests::maxConfigurationSize * 9 / 10) << "not the worst case any more";
  const auto decoded = HelperCoding::decode<FilterConfiguration>(encoded);
  EXPECT_EQ(decoded.defaultPolicy.blockedDomains.size(), configuration.defaultPolicy.blockedDomains.size());
  EXPECT_EQ(decoded.defaultPolicy.blockedDomains.back(), configuration.defaultPolicy.blockedDomains.back());
}

// Shapes that cost far more built than their bytes, or whose lists are longer than the document
// may hold, refused by the configuration's reader at the first value that shows it: each ends in
// text that is not JSON, which a reader that went on would report instead. Messages quote no more
// than a short piece of the text.
TEST(HelperCoding, ConfigurationShapesAreRefusedWhileTheyAreRead) {
  const std::string garbage = " and then no JSON at all";
  const auto document = [&](const std::string& policyExtra) {
    return R"({"schemaVersion":1,"generatedAt":0,"dnsEnabled":true,"upstreamResolver":"1.1.1.1","profiles":{},)"
           R"("devices":[],"defaultPolicy":{"blockedDomains":[],"allowedDomains":[],"blockedCategories":[],)"
           R"("allowListMode":false,)" +
           policyExtra;
  };
  const auto repeated = [](std::string_view piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
  };
  std::string manyDays = R"("schedules":[{"days":[)";
  for (int i = 0; i < 3'900'000; ++i) manyDays += std::to_string(i % 7 + 1) + ",";
  const std::string window = R"({"days":[1],"startMinutes":0,"endMinutes":60,"action":"block","name":"w"},)";
  // Tiny members where the reader bounds them (anywhere else they meet its allowance, as any
  // document's do: see the foundation's tests).
  std::string tinyMembers = "{";
  for (int i = 0; i <= FilterConfiguration::maxProfiles; ++i) tinyMembers += "\"" + std::to_string(i) + "\":0,";
  const std::string longValue = "The given data was not read: the value at byte " +
                                std::to_string(document("\"x\":").size()) + " is longer than 65536 bytes.";
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"a window of 3.9 million days", document(manyDays) + garbage,
       "The given data was not read: more than 7 values at key \"days\"."},
      {"more windows than the document may hold",
       document("\"schedules\":[" +
                repeated(window, static_cast<std::size_t>(FilterConfiguration::maxScheduleWindows) + 1)) +
           garbage,
       "The given data was not read: more than " + std::to_string(FilterConfiguration::maxScheduleWindows) +
           " values at key \"schedules\"."},
      {"tiny members", document("\"x\":0},\"profiles\":" + tinyMembers) + garbage,
       "The given data was not read: more than " + std::to_string(FilterConfiguration::maxProfiles) +
           " values at key \"profiles\"."},
      {"a number of a million digits", document("\"x\":" + std::string(1 << 20, '7')) + garbage, longValue},
      {"a long string with a bad last byte", document("\"x\":\"" + std::string(1 << 20, 'x') + "\x01\"") + garbage,
       longValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HelperBlob blob(c.text.begin(), c.text.end());
    try {
      HelperCoding::decode<FilterConfiguration>(blob);
      ADD_FAILURE() << "read";
    } catch (const DecodingError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
  // A bad byte at the end of a string within the bound: the parser's message, cut short.
  const std::string shortBad = document("\"x\":\"" + std::string(60000, 'x') + "\x01\"}}");
  try {
    HelperCoding::decode<FilterConfiguration>(HelperBlob(shortBad.begin(), shortBad.end()));
    ADD_FAILURE() << "read";
  } catch (const DecodingError& error) {
    EXPECT_LE(error.message().size(), maxDecodingMessageBytes);
  }
}

TEST(HelperRequests, QueryLogRequestsAreNormalizedOrRefused) {
  const auto request = HelperRequests::decodeQueryLogRequest(blob(R"({"limit": 5000, "domainContains": "YouTube"})"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->limit, 1000);
  EXPECT_EQ(request->domainContains, "youtube");

  for (const char* bad : {"not json", "", R"({"domainContains": "x"})", R"({"limit": 5, "result": "nope"})"}) {
    EXPECT_FALSE(HelperRequests::decodeQueryLogRequest(blob(bad))) << bad;
  }
  EXPECT_EQ(Json::parse(text(HelperCoding::encode(HelperRequests::malformedQueryLogPage()))),
            Json::parse(R"({"entries": [], "error": "Malformed query log request."})"));
  EXPECT_EQ(Json::parse(text(HelperCoding::encode(HelperRequests::malformedStatsReply()))),
            Json::parse(R"({"total": 0, "topDomains": [], "byDevice": [], "byResult": [], "byCategory": [],
                            "error": "Malformed stats request."})"));
}

TEST(HelperOperation, SocketCodes) {
  EXPECT_EQ(helperOperation(1), HelperOperation::getStatus);
  EXPECT_EQ(helperOperation(3), HelperOperation::fetchQueryLog);
  EXPECT_EQ(helperOperation(5), HelperOperation::refreshBlocklists);
  EXPECT_FALSE(helperOperation(0));
  EXPECT_FALSE(helperOperation(6));
}

}  // namespace
}  // namespace hearthwall
