#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "router/JSONValue.h"

namespace hearthwall {
namespace {

TEST(JSONValueTest, SubscriptsGiveAbsentForWrongCasesAndMissingPlaces) {
  const JSONValue object = JSONValue::object({{"a", JSONValue::null()}});
  ASSERT_NE(object.member("a"), nullptr);
  EXPECT_EQ(object.member("a")->kind(), JSONValue::Case::null);
  EXPECT_EQ(object.member("b"), nullptr);
  EXPECT_EQ(object.element(0), nullptr);

  const JSONValue array = JSONValue::array({10, 20});
  ASSERT_NE(array.element(1), nullptr);
  EXPECT_EQ(*array.element(1), JSONValue(20));
  EXPECT_EQ(array.element(-1), nullptr);
  EXPECT_EQ(array.element(2), nullptr);
  EXPECT_EQ(array.member("a"), nullptr);
  EXPECT_EQ(JSONValue("text").member("a"), nullptr);
}

TEST(JSONValueTest, ViewsNeverConvertBetweenCases) {
  EXPECT_EQ(JSONValue::number(1.5).intValue(), 1);
  EXPECT_EQ(JSONValue::number(-1.5).intValue(), -1);
  EXPECT_EQ(JSONValue::number(2.9).intValue(), 2);
  EXPECT_EQ(JSONValue::number(-2.9).intValue(), -2);
  EXPECT_EQ(JSONValue("1").intValue(), std::nullopt);
  EXPECT_EQ(JSONValue(true).intValue(), std::nullopt);
  EXPECT_EQ(JSONValue(1).stringValue(), nullptr);
  EXPECT_EQ(JSONValue(1).boolValue(), std::nullopt);
  EXPECT_EQ(JSONValue("x").objectValue(), nullptr);
  EXPECT_EQ(JSONValue::null().arrayValue(), nullptr);
  // Beyond the 64-bit range the nearest end, never a crash.
  EXPECT_EQ(JSONValue::number(1e300).intValue(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(JSONValue::number(-1e300).intValue(), std::numeric_limits<std::int64_t>::min());
}

TEST(JSONValueTest, ALaterPairReplacesAnEarlierOne) {
  const JSONValue value = JSONValue::object({{"x", 1}, {"x", 2}});
  EXPECT_EQ(value.objectValue()->size(), 1u);
  EXPECT_EQ(*value.member("x"), JSONValue(2));
  // The same when read: the later member wins.
  EXPECT_EQ(*JSONValue::parse(R"({"x":1,"x":2})").member("x"), JSONValue(2));
}

TEST(JSONValueTest, ReadingKeepsEveryFormInItsOwnCase) {
  struct Case {
    std::string text;
    JSONValue expected;
  };
  for (const auto& c : std::vector<Case>{
           {"1", JSONValue::number(1.0)},
           {"1.5", JSONValue::number(1.5)},
           {"true", JSONValue(true)},
           {"\"1\"", JSONValue("1")},
           {"\"true\"", JSONValue("true")},
           {"null", JSONValue::null()},
           {"[1,\"a\",[]]", JSONValue::array({1, "a", JSONArray{}})},
           {"{\"a\":{\"b\":null}}", JSONValue::object({{"a", JSONValue::object({{"b", JSONValue::null()}})}})},
           {"18446744073709551615", JSONValue::number(18446744073709551615.0)},
       }) {
    EXPECT_EQ(JSONValue::parse(c.text), c.expected) << c.text;
  }
  EXPECT_NE(JSONValue::parse("1"), JSONValue(true));
  EXPECT_NE(JSONValue::parse("true"), JSONValue(1));
}

TEST(JSONValueTest, ReadingRefusesWhatIsNoJSONValue) {
  using namespace std::string_literals;
  for (const std::string& text : {""s, "{"s, "[1,]"s, "tru"s, "{\"a\" 1}"s, "1 2"s, "\"\xff\""s, "NaN"s, "1e400"s,
                                  "{}\0garbage"s, "[1]\0"s, "\0"s}) {
    try {
      JSONValue::parse(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const JSONValueError& error) {
      EXPECT_EQ(error.kind(), JSONValueErrorKind::invalidJSON) << text;
    }
  }
}

TEST(JSONValueTest, NestingIsCappedWhileReading) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(JSONValue::parse(nested(64)));
  try {
    // Far deeper than the stack could bear if the reader recursed without a cap.
    JSONValue::parse(nested(1'000'000));
    ADD_FAILURE() << "accepted";
  } catch (const JSONValueError& error) {
    EXPECT_EQ(error.kind(), JSONValueErrorKind::tooDeep);
  }
  EXPECT_THROW(JSONValue::parse(nested(5), 4), JSONValueError);
  EXPECT_NO_THROW(JSONValue::parse(nested(4), 4));
}

TEST(JSONValueTest, WritingGivesWholeNumbersWithoutAFraction) {
  struct Case {
    JSONValue value;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {JSONValue::number(7.0), "7"},
           {JSONValue::number(0.5), "0.5"},
           {JSONValue::number(-0.0), "0"},
           {JSONValue::number(-12.0), "-12"},
           {JSONValue::number(0.1), "0.1"},
           {JSONValue::number(1e300), "1e+300"},
           {JSONValue(std::int64_t{9007199254740993}), "9007199254740992"},
           {JSONValue("a\"b\n"), "\"a\\\"b\\n\""},
           {JSONValue::array({true, JSONValue::null()}), "[true,null]"},
           {JSONValue::object({{"id", 7}, {"jsonrpc", "2.0"}}), "{\"id\":7,\"jsonrpc\":\"2.0\"}"},
       }) {
    EXPECT_EQ(c.value.serialized(), c.text);
    EXPECT_EQ(JSONValue::parse(c.text), c.value) << c.text;
  }
}

TEST(JSONValueTest, WritingRefusesNumbersJSONCannotHold) {
  for (const double number :
       {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    try {
      JSONValue::array({JSONValue::number(number)}).serialized();
      ADD_FAILURE() << "wrote " << number;
    } catch (const JSONValueError& error) {
      EXPECT_EQ(error.kind(), JSONValueErrorKind::notFinite);
    }
  }
  EXPECT_THROW(JSONValue(std::string("\xff")).serialized(), JSONValueError);
}

TEST(JSONValueTest, EqualityByCaseAndPayload) {
  EXPECT_NE(JSONValue::number(std::nan("")), JSONValue::number(std::nan("")));
  EXPECT_EQ(JSONValue::number(0.0), JSONValue::number(-0.0));
  EXPECT_NE(JSONValue::array({1, 2}), JSONValue::array({2, 1}));
  EXPECT_EQ(JSONValue::object({{"a", 1}, {"b", 2}}), JSONValue::object({{"b", 2}, {"a", 1}}));
  EXPECT_NE(JSONValue::object({{"a", 1}}), JSONValue::object({{"a", 1}, {"b", 2}}));
  EXPECT_NE(JSONValue(1), JSONValue(true));
  EXPECT_NE(JSONValue::null(), JSONValue(0));
  EXPECT_NE(JSONValue::null(), JSONValue(""));
  EXPECT_NE(JSONValue::null(), JSONValue(JSONObject{}));
}

TEST(JSONValueTest, TextsCompareUnderCanonicalEquivalence) {
  const std::string composed = "Andr\xc3\xa9";     // é as one code point
  const std::string decomposed = "Andre\xcc\x81";  // e and a combining acute accent
  EXPECT_EQ(JSONValue(composed), JSONValue(decomposed));
  EXPECT_NE(JSONValue(composed), JSONValue("Andre"));
  // Inside member maps too: a rule whose name came back decomposed still matches.
  const JSONObject read{{"name", decomposed}};
  const JSONObject wanted{{"name", composed}};
  EXPECT_EQ(read, wanted);
  // Keys are exact.
  EXPECT_EQ(JSONValue::object({{composed, 1}}).member(decomposed), nullptr);
  // Text that is not UTF-8 compares byte for byte.
  EXPECT_NE(JSONValue(std::string("\xff")), JSONValue(std::string("\xfe")));
  EXPECT_EQ(JSONValue(std::string("\xff")), JSONValue(std::string("\xff")));
}

}  // namespace
}  // namespace hearthwall
