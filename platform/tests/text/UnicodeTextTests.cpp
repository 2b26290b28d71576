/*
 * Checks how UnicodeText trims and compares: a table of texts runs through both trimming functions
 * side by side, and pairs of spellings show that equality looks past case and composition but not
 * past a different letter or an extra blank.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/UnicodeText.h"

namespace hearthwall {
namespace {

TEST(UnicodeText, TrimsTheTwoBlankSets) {
  struct Case {
    std::string text, withNewlines, blanksOnly;
  };
  // The two results differ where a line break stands at an edge: "\n Anna\r\n" becomes "Anna" in
  // the first, but stays whole in the second, since the break shields the blank behind it.
  const Case cases[] = {
      {"  Anna \t", "Anna", "Anna"},
      {"\n Anna\r\n", "Anna", "\n Anna\r\n"},
      {"\u00A0Anna Lee\u3000", "Anna Lee", "Anna Lee"},
      {"\u2028Anna\u0085", "Anna", "\u2028Anna\u0085"},
      {"   ", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnicodeText::trimmingWhitespaceAndNewlines(c.text), c.withNewlines) << c.text;
    EXPECT_EQ(UnicodeText::trimmingWhitespace(c.text), c.blanksOnly) << c.text;
  }
}

TEST(UnicodeText, ComparesUnderCaseFoldingAndCanonicalEquivalence) {
  EXPECT_TRUE(UnicodeText::equalIgnoringCase("anna", "ANNA"));
  // Folding can change the length: "ß" folds to "ss", so a comparison letter by letter would fail
  // here.
  EXPECT_TRUE(UnicodeText::equalIgnoringCase("Straße", "STRASSE"));
  EXPECT_TRUE(UnicodeText::equalIgnoringCase("ÉLODIE", "élodie"));
  EXPECT_TRUE(UnicodeText::equalIgnoringCase("Σοφία", "ΣΟΦΊΑ"));
  // One accented letter against the letter and a combining accent, in either case.
  EXPECT_TRUE(UnicodeText::equalIgnoringCase("Zo\u00E9", "Zoe\u0301"));
  EXPECT_TRUE(UnicodeText::equalIgnoringCase("ZO\u00C9", "zoe\u0301"));
  EXPECT_FALSE(UnicodeText::equalIgnoringCase("Zo\u00E9", "Zoe"));
  EXPECT_FALSE(UnicodeText::equalIgnoringCase("Anna", "Anne"));
  // Comparing does not trim: the trailing blank alone makes these differ.
  EXPECT_FALSE(UnicodeText::equalIgnoringCase("Anna", "Anna "));
  // Two different ill-formed texts are not made equal by replacement characters.
  EXPECT_FALSE(UnicodeText::equalIgnoringCase("\xFF", "\xFE"));
}

}  // namespace
}  // namespace hearthwall
