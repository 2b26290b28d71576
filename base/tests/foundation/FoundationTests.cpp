#include <string>

#include <gtest/gtest.h>

#include "base/Json.h"
#include "base/Moment.h"
#include "base/UUID.h"

namespace hearthwall {
namespace {

TEST(Moment, ConvertsBetweenUnixAndReferenceEpochs) {
  EXPECT_EQ(Moment::fromUnix(978307200.0).sinceReference, 0.0);
  EXPECT_EQ(Moment{10.0}.unixSeconds(), 978307210.0);
  EXPECT_LT(Moment::distantPast(), Moment{0});
  EXPECT_GT(Moment::distantFuture(), Moment::now());
}

TEST(Moment, JsonRoundTripIsBitExact) {
  const Moment moment{786543210.123456789};
  const auto text = Json(moment).dump();
  EXPECT_EQ(Json::parse(text).get<Moment>(), moment);
}

TEST(UUID, ParsesEitherCaseAndPrintsUpperCase) {
  const auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->description(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), lower);
  for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                          "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", " E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}) {
    EXPECT_FALSE(UUID::parse(bad)) << bad;
  }
}

TEST(UUID, RandomIdsAreVersionFourAndDistinct) {
  const auto a = UUID::random();
  const auto b = UUID::random();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.description()[14], '4');
  EXPECT_EQ(UUID::parse(a.description()), a);
}

TEST(Json, AbsentAndNullReadAsNothingOrDefault) {
  const auto object = Json::parse(R"({"a": null, "b": 3})");
  EXPECT_FALSE(decodeOptional<int>(object, "a"));
  EXPECT_FALSE(decodeOptional<int>(object, "missing"));
  EXPECT_EQ(decodeOr<int>(object, "a", 7), 7);
  EXPECT_EQ(decodeOr<int>(object, "b", 7), 3);
  EXPECT_THROW(decodeRequired<int>(object, "a"), DecodingError);
}

TEST(Json, IntegersAreStrict) {
  const auto object = Json::parse(R"({"whole": 2.0, "fraction": 1.5, "text": "1", "big": 300, "negative": -1})");
  EXPECT_EQ(decodeRequired<int>(object, "whole"), 2);
  EXPECT_THROW(decodeRequired<int>(object, "fraction"), DecodingError);
  EXPECT_THROW(decodeRequired<int>(object, "text"), DecodingError);
  EXPECT_THROW(decodeRequired<std::uint8_t>(object, "big"), DecodingError);
  EXPECT_THROW(decodeRequired<unsigned>(object, "negative"), DecodingError);
}

TEST(Json, WholeFloatsAtTheEdgeOfTheRangeAreRefusedNotWrapped) {
  // 2^63 as a double is one past the largest 64-bit integer; a cast would be undefined.
  const auto object = Json::parse(
      R"({"edge": 9223372036854775808.0, "inside": 9007199254740992.0, "low": -9223372036854775808.0})");
  EXPECT_THROW(decodeRequired<std::int64_t>(object, "edge"), DecodingError);
  EXPECT_EQ(decodeRequired<std::int64_t>(object, "inside"), 9007199254740992);
  EXPECT_EQ(decodeRequired<std::int64_t>(object, "low"), std::numeric_limits<std::int64_t>::min());
  EXPECT_THROW(decodeRequired<std::uint8_t>(Json::parse(R"({"x": 256.0})"), "x"), DecodingError);
}

TEST(Json, EmptyOptionalIsNotWritten) {
  Json object = Json::object();
  encodeOptional(object, "gone", std::optional<int>{});
  encodeOptional(object, "here", std::optional<int>{5});
  EXPECT_EQ(object.dump(), R"({"here":5})");
}

TEST(Json, DocumentErrorsAreTyped) {
  EXPECT_THROW(decodeDocument<UUID>("not json"), DecodingError);
  EXPECT_THROW(decodeDocument<UUID>("\"nope\""), DecodingError);
  EXPECT_THROW(decodeDocument<Moment>("\"12\""), DecodingError);
  EXPECT_EQ(decodeDocument<Moment>("12.5").sinceReference, 12.5);
}

// Nesting is counted over arrays and objects alike and refused at the first level too many, however
// deep the text goes on; a syntax error keeps the reader's own description behind the prefix.
TEST(Json, DocumentsNestAtMostTheLimitDeep) {
  const auto nested = [](int depth, bool objects) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += objects && i % 2 == 1 ? "{\"k\":" : "[";
    text += "1";
    for (int i = depth - 1; i >= 0; --i) text += objects && i % 2 == 1 ? "}" : "]";
    return text;
  };
  const std::string tooDeep = "The given data was not valid JSON. It is nested more than 64 levels deep.";
  const std::string syntax = "The given data was not valid JSON. [json.exception.parse_error.101] ";
  struct Case {
    std::string text;
    std::string failure;  // empty: parses; else how the message starts
  };
  const Case cases[] = {
      {nested(maxDocumentDepth, false), ""},
      {nested(maxDocumentDepth, true), ""},
      {nested(maxDocumentDepth + 1, false), tooDeep},
      {nested(maxDocumentDepth + 1, true), tooDeep},
      {std::string(maxDocumentDepth + 1, '['), tooDeep},
      {std::string(100000, '['), tooDeep},
      {"[1,2", syntax},
      {"{} x", syntax},
      {"", syntax},
      // Only whitespace may follow a document: a NUL byte ends the parser's input, not the check.
      {"{} \n\t", ""},
      {std::string("{}\0garbage", 10), "The given data was not valid JSON. It holds a NUL byte at byte 2."},
      {std::string("{}\0", 3), "The given data was not valid JSON. It holds a NUL byte at byte 2."},
      {std::string("{\"a\":\0}", 7), "The given data was not valid JSON. It holds a NUL byte at byte 5."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    if (c.failure.empty()) {
      EXPECT_NO_THROW(parseDocument(c.text));
      continue;
    }
    try {
      parseDocument(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const DecodingError& error) {
      EXPECT_EQ(error.kind(), DecodingErrorKind::dataCorrupted);
      EXPECT_TRUE(error.message().starts_with(c.failure)) << error.message();
    }
  }
}

// A document is refused at the first value whose built form would take it past its allowance, or
// at its first byte when it must be an object and is not, before the rest is read: the cases end
// in text that is not JSON, which a reader that went on would report instead.
TEST(Json, DocumentsAreRefusedAtTheFirstValueTheirLimitsDoNotAllow) {
  DocumentLimits small;
  small.maxBuiltBytes = std::size_t{1} << 20;
  DocumentLimits object = small;
  object.objectOnly = true;
  DocumentLimits longTokens = small;
  longTokens.maxTokenBytes = std::size_t{4} << 20;
  // A list bounded by the member that holds it, in any document.
  static constexpr std::pair<std::string_view, std::size_t> bounds[] = {{"days", 7}};
  DocumentLimits bounded = small;
  bounded.memberBounds = bounds;
  const auto repeated = [](std::string_view open, std::string_view piece, int count) {
    std::string text(open);
    for (int i = 0; i < count; ++i) text += piece;
    return text + " and then no JSON at all";
  };
  const auto members = [](int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += "\"" + std::to_string(i) + "\":0,";
    return text + " and then no JSON at all";
  };
  const std::string tooLarge = "The given data was not read: its values would take more than 1 MiB of memory.";
  struct Case {
    const char* what;
    std::string text;
    DocumentLimits limits;
    DecodingErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"empty arrays", repeated("[", "[],", 100000), small, DecodingErrorKind::dataCorrupted, tooLarge},
      {"empty objects", repeated("[", "{},", 100000), small, DecodingErrorKind::dataCorrupted, tooLarge},
      {"numbers", repeated("[", "0,", 100000), small, DecodingErrorKind::dataCorrupted, tooLarge},
      {"small members", members(100000), small, DecodingErrorKind::dataCorrupted, tooLarge},
      {"one long string", "[\"" + std::string(2 << 20, 'x') + "\", no JSON", longTokens,
       DecodingErrorKind::dataCorrupted, tooLarge},
      // Before the parser keeps the token whole, or quotes it in its message.
      {"a string past the longest value", "[\"" + std::string(100000, 'x') + "\x01\", no JSON", small,
       DecodingErrorKind::dataCorrupted,
       "The given data was not read: the value at byte 1 is longer than 65536 bytes."},
      {"a number past the longest value", "[0," + std::string(100000, '9') + " no JSON", small,
       DecodingErrorKind::dataCorrupted,
       "The given data was not read: the value at byte 3 is longer than 65536 bytes."},
      {"a list past its member's bound", "{\"a\":{\"days\":[1,2,3,4,5,6,7,1 no JSON", bounded,
       DecodingErrorKind::dataCorrupted, "The given data was not read: more than 7 values at key \"days\"."},
      {"an object past its member's bound",
       "{\"days\":{\"1\":1,\"2\":2,\"3\":3,\"4\":4,\"5\":5,\"6\":6,\"7\":7,\"8\" no", bounded,
       DecodingErrorKind::dataCorrupted, "The given data was not read: more than 7 values at key \"days\"."},
      {"an array where an object must be", "[no JSON", object, DecodingErrorKind::typeMismatch,
       "Expected a JSON object."},
      {"a string where an object must be", "\"x\" no JSON", object, DecodingErrorKind::typeMismatch,
       "Expected a JSON object."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      parseDocument(c.text, c.limits);
      ADD_FAILURE() << "parsed";
    } catch (const DecodingError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.message(), c.message);
    }
  }
  // Within the allowance every shape is read.
  std::string zeros = "[0";
  for (int i = 0; i < 1000; ++i) zeros += ",0";
  EXPECT_NO_THROW(parseDocument(zeros + "]", small));
  EXPECT_NO_THROW(parseDocument("{\"a\":[[],{},\"" + std::string(1000, 'x') + "\"]}", object));
  // A bound holds only for the member it names, and exactly the bound is read.
  EXPECT_NO_THROW(parseDocument("{\"days\":[1,2,3,4,5,6,7],\"other\":[1,2,3,4,5,6,7,8,[1,2,3,4,5,6,7,8]]}", bounded));
}

// The tree built from what the reader hands on is the one nlohmann's own parser builds, for every
// kind of value, at the top and nested, with a repeated key keeping its later value; the builder
// can be driven by nlohmann's SAX parser too.
TEST(Json, TheTreeBuiltAsTheTextIsReadIsTheParsersTree) {
  const std::string texts[] = {
      "null",
      "true",
      "-12",
      "18446744073709551615",
      "2.5e-3",
      R"("caf\u00e9 \\ \"quoted\"")",
      "[]",
      "{}",
      "[1, -1, 1.5, \"two\", null, false, [], {}, [[[]]]]",
      "{\"a\": {\"b\": [1, {\"c\": null}], \"d\": {}}, \"e\": [[1, 2], [3]], \"f\": \"g\"}",
      "{\"a\": 1, \"b\": [2], \"a\": {\"c\": 3}}",
      "[{\"x\": [1]}, {\"x\": [2, {\"y\": [3]}]}, 4]",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const Json expected = Json::parse(text);
    const Json read = parseDocument(text);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(read.dump(), expected.dump()) << "the same kinds of number, in the same order";
    Json driven;
    JsonTreeBuilder builder(driven);
    EXPECT_TRUE(Json::sax_parse(text, &builder));
    EXPECT_EQ(driven.dump(), expected.dump());
  }
}

// The size of the largest configuration the daemon accepts: a long flat list of small objects
// comes back whole and in order.
TEST(Json, ALongListOfObjectsIsReadWhole) {
  constexpr int count = 200000;
  std::string text = "{\"rules\":[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += "{\"domain\":\"d" + std::to_string(i) + ".example\"}";
  }
  text += "]}";
  const Json document = parseDocument(text);
  const auto& rules = document.at("rules");
  ASSERT_EQ(rules.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(rules.front().at("domain"), "d0.example");
  EXPECT_EQ(rules.back().at("domain"), "d199999.example");
}

}  // namespace
}  // namespace hearthwall
