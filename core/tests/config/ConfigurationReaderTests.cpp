/*
 * Holds two decoders of a filter configuration to the same answers: decodeFilterConfiguration,
 * which streams the text, and decodeBuiltDocument, which goes through a tree. Both run inside
 * outcomeOf, which turns a result or a DecodingError into an Outcome that can be compared. Many of
 * the texts come from one valid template, bent by appending members or replacing its device. In
 * the first test the tree's outcome is the expectation; the second spells the refusal messages out
 * and holds both decoders to them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/Json.h"
#include "core/FilterConfiguration.h"

namespace hearthwall {
namespace {

// Upper case matters here: one case below adds the same id in lower case as a second key, so two
// different key texts name one profile.
constexpr const char* profileText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
constexpr const char* deviceText = "5B1F0A4C-8E2D-4F7A-9C3B-1D2E3F405162";

// What one decoder made of a document: the configuration, or the failure's kind and message.
struct Outcome {
  // Set only when decoding succeeded; kind is then empty and message blank. After a failure it is
  // the other way round, so comparing all three members compares the complete answer.
  std::optional<FilterConfiguration> configuration;
  std::optional<DecodingErrorKind> kind;
  std::string message;
};

// Only DecodingError becomes an outcome. Any other exception passes through and fails the running
// test, so a decoder cannot hide an unexpected error behind a matching result.
template <class Decode>
Outcome outcomeOf(Decode decode) {
  Outcome outcome;
  try {
    // When decode throws, the assignment never happens and configuration stays empty.
    outcome.configuration = decode();
  } catch (const DecodingError& error) {
    outcome.kind = error.kind();
    outcome.message = error.message();
  }
  return outcome;
}

// Takes the same arguments as built, so one text and one set of limits can be handed to both
// decoders in turn.
Outcome streamed(const std::string& text, const DocumentLimits& limits) {
  return outcomeOf([&] { return decodeFilterConfiguration(text, limits); });
}

// Serves as the reference: what the tree decoder answers is what the streaming one must answer.
Outcome built(const std::string& text, const DocumentLimits& limits) {
  return outcomeOf([&] { return decodeBuiltDocument<FilterConfiguration>(text, limits); });
}

// A complete JSON object without a trailing comma, so it can be set in wherever a policy value
// belongs: as the default, under a profile or in a device. Its window has no "ruleID", which is
// the one window key that may be missing.
const char* const policy =
    R"({"blockedDomains":[{"domain":"ads.example.com","ruleID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}],)"
    R"("allowedDomains":[],"blockedCategories":[{"category":"games"}],"allowListMode":false,)"
    R"("schedules":[{"days":[2,3],"startMinutes":0,"endMinutes":60,"action":"block","name":"w"}]})";

// A valid document with `extra` members (a trailing comma allowed) after all of its own: those
// of the same key replace its own, as the tree decoder reads a repeated key.
std::string document(std::string extra = "", const std::string& device = "") {
  // A given device text replaces the only element of "devices". It goes in as it is, so it may be
  // malformed on purpose.
  const std::string deviceEntry = device.empty() ? std::string(R"({"id":")") + deviceText +
                                                       R"(","macs":["3c:22:fb:01:a0:7e"],"isBlocked":false,"policy":)" +
                                                       policy + "}"
                                                 : device;
  // The comma is taken off because extra ends up last in the object, where JSON allows none.
  // Callers can therefore write a member with or without it.
  if (!extra.empty() && extra.back() == ',') extra.pop_back();
  // The separating comma is written only when extra has content; otherwise the plain document
  // would end in a stray one. Placing extra last is what lets a case override a member:
  // "dnsEnabled":"yes" comes after the valid true and is the value that counts.
  return std::string(R"({"schemaVersion":1,"generatedAt":760000000.25,"dnsEnabled":true,)") +
         R"("upstreamResolver":"1.1.1.1","defaultPolicy":)" + policy + R"(,"profiles":{")" + profileText + R"(":)" +
         policy + R"(},"devices":[)" + deviceEntry + R"(],"failMode":"open")" + (extra.empty() ? "" : ",") + extra +
         "}";
}

std::string withTail(const std::string& extra) { return document(extra); }

// The streaming decoder against the tree's: on every shape of document, valid or not, both give
// the same configuration or the same failure, including which of several failures comes first.
TEST(ConfigurationReader, DecodesEveryDocumentAsTheTreeDecoderDoes) {
  // Forty levels, plus the object around them, stay below the 64 that the reading limits allow, so
  // this member is skipped as unknown and not refused for its depth.
  const std::string bigNesting = R"("ignored":)" + std::string(40, '[') + std::string(40, ']') + ",";
  // Each row is a label and a text, with no expected result. Repeated keys are the hard part for a
  // streaming decoder: "schemaVersion" is read as 1, then "one", then 1 again, so the failure of
  // the middle value must be held back until it is known that no later value replaces it. Missing
  // members and failures in several places test the same delay, because the failure to report is
  // not always the first one met in the text.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"valid", document()},
      {"unknown keys at every level, with containers",
       document(bigNesting + R"("x":{"y":[1,{"z":null}]},)",
                std::string(R"({"junk":[[1]],"id":")") + deviceText +
                    R"(","macs":[],"isBlocked":true,"policy":{"q":{},"blockedDomains":[{"domain":"a.b","x":[[[]]]}],)"
                    R"("allowedDomains":[],"blockedCategories":[],"allowListMode":true}})")},
      {"null optional members read as absent",
       document(
           R"("fallbackResolver":null,"timeZone":null,"failMode":null,"preventSleep":null,"blocklistSources":null,)")},
      {"a repeated key: the last wins", document(R"("schemaVersion":"one","schemaVersion":1,)")},
      {"a repeated key: the last fails", withTail(R"("dnsEnabled":"x")")},
      {"a repeated policy: the last wins", withTail(std::string(R"("defaultPolicy":)") + policy)},
      {"a repeated list: the last fails", withTail(R"("devices":[2])")},
      {"missing required member", R"({"schemaVersion":1})"},
      {"null required member", withTail(R"("defaultPolicy":null)")},
      {"wrong scalar type", document(R"("dnsEnabled":"yes",)")},
      {"a list where a string belongs", document(R"("upstreamResolver":[1,2,[3]],)")},
      {"an object where a number belongs", document(R"("generatedAt":{"a":[1]},)")},
      {"a fractional schema version", document(R"("schemaVersion":1.5,)")},
      {"a huge integer", document(R"("schemaVersion":123456789012345678901234567890,)")},
      {"the policy is a list", document(R"("defaultPolicy":[{"allowListMode":true}],)")},
      {"the profiles are a list", document(R"("profiles":[1],)")},
      {"the profiles are a string", document(R"("profiles":"x",)")},
      {"the profiles are null", document(R"("profiles":null,)")},
      {"an invalid profile id", document(std::string(R"("profiles":{"nope":)") + policy + "},")},
      {"a profile that is not an object", document(std::string(R"("profiles":{")") + profileText + R"(":null},)")},
      {"one profile id in two cases", document(std::string(R"("profiles":{"e621e1f8-c36c-495a-93fc-0c247a3e6e5f":)") +
                                               policy + ",\"" + profileText + "\":" + policy + "},")},
      {"a repeated profile key",
       document(std::string(R"("profiles":{")") + profileText + R"(":1,")" + profileText + "\":" + policy + "},")},
      {"the devices are an object", document(R"("devices":{"a":1},)")},
      {"a device that is a number", document(R"("devices":[1],)")},
      {"a device that is null", document(R"("devices":[null],)")},
      {"a device without its policy",
       document("", std::string(R"({"id":")") + deviceText + R"(","macs":[],"isBlocked":false})")},
      {"a MAC list holding a list",
       document("", std::string(R"({"id":")") + deviceText +
                        R"(","macs":[["3c:22:fb:01:a0:7e"]],"isBlocked":false,"policy":)" + policy + "}")},
      {"a MAC list that is a string",
       document("", std::string(R"({"id":")") + deviceText +
                        R"(","macs":"3c:22:fb:01:a0:7e","isBlocked":false,"policy":)" + policy + "}")},
      {"a bad MAC", document("", std::string(R"({"id":")") + deviceText +
                                     R"(","macs":["zz"],"isBlocked":false,"policy":)" + policy + "}")},
      {"a bad device id",
       document("", std::string(R"({"id":"x","macs":[],"isBlocked":false,"policy":)") + policy + "}")},
      {"the rules are an object",
       document(
           R"("defaultPolicy":{"blockedDomains":{},"allowedDomains":[],"blockedCategories":[],"allowListMode":false},)")},
      {"a rule that is null",
       document(
           R"("defaultPolicy":{"blockedDomains":[null],"allowedDomains":[],"blockedCategories":[],"allowListMode":false},)")},
      {"the first of two failing rules is reported",
       document(R"("defaultPolicy":{"blockedDomains":[{"domain":1},{"ruleID":"x"}],"allowedDomains":[],)"
                R"("blockedCategories":[],"allowListMode":false},)")},
      {"a rule's domain is a list",
       document(R"("defaultPolicy":{"blockedDomains":[{"domain":["a",["b"]]}],"allowedDomains":[],)"
                R"("blockedCategories":[],"allowListMode":false},)")},
      {"an unknown category",
       document(R"("defaultPolicy":{"blockedDomains":[],"allowedDomains":[],"blockedCategories":[{"category":"x"}],)"
                R"("allowListMode":false},)")},
      {"a window whose days hold a list",
       document(
           R"("defaultPolicy":{"blockedDomains":[],"allowedDomains":[],"blockedCategories":[],"allowListMode":false,)"
           R"("schedules":[{"days":[1,[2]],"startMinutes":0,"endMinutes":1,"action":"block","name":"n"}]},)")},
      {"a window whose days are an object",
       document(
           R"("defaultPolicy":{"blockedDomains":[],"allowedDomains":[],"blockedCategories":[],"allowListMode":false,)"
           R"("schedules":[{"days":{"a":1},"startMinutes":0,"endMinutes":1,"action":"block","name":"n"}]},)")},
      {"a window whose name is an object",
       document(
           R"("defaultPolicy":{"blockedDomains":[],"allowedDomains":[],"blockedCategories":[],"allowListMode":false,)"
           R"("schedules":[{"days":[1],"startMinutes":0,"endMinutes":1,"action":"block","name":{"n":[1]}}]},)")},
      {"a list source with a bad URL", document(R"("blocklistSources":[{"category":"games","url":"ftp://x"}],)")},
      {"a list source that is a list", document(R"("blocklistSources":[[{"category":"ads"}]],)")},
      // The tree decoder meets the devices first: the later failure in the text is the one it reports.
      {"failures resolved in the decoder's order, not the text's",
       R"({"timeZone":5,"devices":[1],"dnsEnabled":"x","schemaVersion":1,"generatedAt":1})"},
      {"a failure of the text after a failing member", document(R"("dnsEnabled":"x",)") + "x"},
      {"cut short after a failing member", R"({"schemaVersion":"x","generatedAt":)"},
      {"an array at the top", "[1,2]"},
      {"null at the top", "null"},
      {"a string at the top", R"("x")"},
      {"empty", ""},
  };
  const DocumentLimits plain;
  // Every row runs under the default limits and under those used for real configurations, since a
  // limit could change which failure is met first. Pointers keep the list from copying the limits.
  for (const DocumentLimits* limits : {&plain, &FilterConfiguration::readingLimits()}) {
    for (const auto& [name, text] : cases) {
      // The expectation is computed from the same text and limits, so a new row needs no answer
      // written by hand.
      const Outcome expected = built(text, *limits);
      const Outcome actual = streamed(text, *limits);
      EXPECT_EQ(actual.configuration, expected.configuration) << name;
      EXPECT_EQ(actual.kind, expected.kind) << name;
      // The kind alone could agree while the decoders complain about different members; the
      // message tells these apart.
      EXPECT_EQ(actual.message, expected.message) << name;
    }
  }
  // The table reaches both answers.
  EXPECT_TRUE(streamed(document(), plain).configuration);
  // Two decoders that refused everything with one message would agree on all rows. One text that
  // must succeed and one that must fail rule that out.
  EXPECT_FALSE(streamed(document(R"("dnsEnabled":"yes",)"), plain).configuration);
}

// Refusals of the text itself come from the same reader as the tree's, at the same byte, before
// any decoding failure; the reading limits' bounds hold for the members the decoder streams.
TEST(ConfigurationReader, RefusesByTheReadingLimitsWithTheirMessages) {
  const auto& limits = FilterConfiguration::readingLimits();
  // Day 1 is listed twice, so a set would hold only seven days. The limit counts the values as
  // written, and eight are too many.
  std::string eightDays = R"("defaultPolicy":{"blockedDomains":[],"allowedDomains":[],"blockedCategories":[],)"
                          R"("allowListMode":false,"schedules":[{"days":[1,2,3,4,5,6,7,1],"startMinutes":0,)"
                          R"("endMinutes":1,"action":"block","name":"n"}]},)";
  std::string tooManySources = R"("blocklistSources":[)";
  // The loop includes its upper bound and so writes one value more than allowed, 65 for a limit of
  // 64. The numbers are not valid sources either, so the expected message also shows that the
  // count is refused before any element is decoded.
  for (int i = 0; i <= FilterConfiguration::maxBlocklistSources; ++i) tooManySources += "1,";
  // Turns the comma after the last value into the closing bracket.
  tooManySources.back() = ']';
  // The key is unknown to the decoder, so this shows that the depth limit also holds inside values
  // that are skipped.
  const std::string deep = R"("x":)" + std::string(70, '[') + std::string(70, ']') + ",";
  // At 70,000 characters the string is past the 65,536 bytes that a single value may take.
  const std::string longName = R"("timeZone":")" + std::string(70'000, 'a') + R"(",)";
  // The byte in the last message is the zero-based offset of the value's opening quote. It is
  // searched for in the finished text, so changes to the template do not upset it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {document(eightDays), "The given data was not read: more than 7 values at key \"days\"."},
      {document(tooManySources + ","), "The given data was not read: more than 64 values at key \"blocklistSources\"."},
      {document(deep), "The given data was not valid JSON. It is nested more than 64 levels deep."},
      {document(longName), "The given data was not read: the value at byte " +
                               std::to_string(document(longName).find('"' + std::string(70'000, 'a'))) +
                               " is longer than 65536 bytes."},
  };
  for (const auto& [text, message] : cases) {
    const Outcome actual = streamed(text, limits);
    EXPECT_EQ(actual.kind, DecodingErrorKind::dataCorrupted) << message;
    EXPECT_EQ(actual.message, message);
    // Both decoders are measured against the literal text, so they cannot drift to a new wording
    // together unnoticed.
    EXPECT_EQ(built(text, limits).message, message);
  }
  // The memory allowance is counted the tree's way: a document of tiny members past it is refused
  // by both, though the streaming decoder would never build them.
  DocumentLimits small;
  // This is 1,048,576 bytes, the 1 MiB named in the message below. Other limits keep their
  // defaults.
  small.maxBuiltBytes = std::size_t{1} << 20;
  std::string tiny = R"({"x":[)";
  // Each empty list costs three characters, so the whole text is about 300,000 bytes and well
  // under the allowance. Only the memory counted for the built values can exceed it.
  for (int i = 0; i < 100'000; ++i) tiny += "[],";
  // Ends with one more empty list, as a comma directly before the closing bracket would be a
  // syntax error and give a different message.
  tiny += "[]]}";
  EXPECT_EQ(streamed(tiny, small).message,
            "The given data was not read: its values would take more than 1 MiB of memory.");
  // Compares the decoders with each other, the wording having been pinned just above.
  EXPECT_EQ(built(tiny, small).message, streamed(tiny, small).message);
}

}  // namespace
}  // namespace hearthwall
