#include "base/UTF8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hearthwall {
namespace {

struct Utf8Case {
  std::string bytes;
  bool valid;
  std::string decoded;
};

TEST(UTF8, CheckAndLossyDecoding) {
  const std::vector<Utf8Case> cases = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      // A lone continuation byte, a truncated sequence before ASCII, an overlong form, a surrogate
      // and a value past U+10FFFF: one replacement per maximal ill-formed part.
      {"a\x80z", false, "a\xEF\xBF\xBDz"},
      {"a\xE2\x82z", false, "a\xEF\xBF\xBDz"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"end\xF0\x9F\x98", false, "end\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UTF8::isValid(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(UTF8::decodeLossy(c.bytes), c.decoded) << c.bytes;
  }
}

TEST(UTF8, TruncatedCutsAtACharacterAndMarksTheCut) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"abcdefghijkl", 10, "abcdefg\xE2\x80\xA6"},
      // "é" is two bytes: the cut never splits it.
      {"abcdef\xC3\xA9xyz", 9, "abcdef\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    const auto cut = UTF8::truncated(c.text, c.limit);
    EXPECT_EQ(cut, c.expected) << c.text;
    EXPECT_LE(cut.size(), c.limit);
    EXPECT_TRUE(UTF8::isValid(cut));
  }
}

}  // namespace
}  // namespace hearthwall
