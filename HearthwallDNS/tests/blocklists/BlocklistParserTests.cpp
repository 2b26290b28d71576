/*
 * Feeds the list parser small and large texts and compares the names that come out. The short
 * inputs go through parse and a set, which checks only which names appear. The larger ones go
 * through two callback readers: forEachName, given text that was decoded first, and consumeNames,
 * given the raw bytes of a body it takes over. Both collect into vectors and must agree in order
 * and repeats, so a change to how one reader splits, measures or skips lines has to be made in the
 * other as well.
 */
#include "HearthwallDNS/BlocklistParser.h"
#include "base/UTF8.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace hearthwall {
namespace {

// The set folds away order and repeats, so a test that depends on either collects from forEachName
// or consumeNames into a vector instead. The result of parse stays in a local because both
// iterators must come from the same object.
std::set<std::string> parsed(std::string_view text) {
  const auto names = BlocklistParser::parse(text);
  return {names.begin(), names.end()};
}

// One row of the table below. An empty expected set means that the text must give no name at all,
// and the text is an owned string so that a row can be put together from pieces at run time.
struct LineCase {
  const char* what;
  std::string text;
  std::set<std::string> expected;
};

class ParserLines : public ::testing::TestWithParam<LineCase> {};

// The whole set is compared, so a surplus name fails a row just as a missing one does. The row's
// description is printed on failure.
TEST_P(ParserLines, GiveTheExpectedNames) {
  EXPECT_EQ(parsed(GetParam().text), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParserLines,
    ::testing::Values(
        // Hosts-file lines: the four marker addresses, blank or tab, and only the first name.
        LineCase{"zero address", "0.0.0.0 ads.example.com", {"ads.example.com"}},
        LineCase{"loopback address", "127.0.0.1 ads.example.com", {"ads.example.com"}},
        LineCase{"IPv6 any", ":: ads.example.com", {"ads.example.com"}},
        LineCase{"IPv6 loopback with tab", "::1\tads.example.com", {"ads.example.com"}},
        LineCase{
            "several names after the address", "0.0.0.0 first.example.com second.example.com", {"first.example.com"}},
        LineCase{"address alone is local", "0.0.0.0", {}},
        LineCase{"localhost entries", "127.0.0.1 localhost\n::1 ip6-loopback\n0.0.0.0 0.0.0.0", {}},
        LineCase{"other addresses are names", "255.255.255.255 broadcasthost", {"255.255.255.255"}},
        // Plain names.
        LineCase{"bare name", "tracker.example.net", {"tracker.example.net"}},
        LineCase{"name with further words", "tracker.example.net some note", {"tracker.example.net"}},
        LineCase{"surrounding blanks", "  \t tracker.example.net \t ", {"tracker.example.net"}},
        LineCase{"no-break spaces trimmed", "\xC2\xA0tracker.example.net\xE3\x80\x80", {"tracker.example.net"}},
        // Adblock rules.
        LineCase{"adblock rule", "||ads.example.org^", {"ads.example.org"}},
        LineCase{"adblock rule with options", "||ads.example.org^$third-party", {"ads.example.org"}},
        LineCase{"adblock rule without caret", "||ads.example.org", {"ads.example.org"}},
        LineCase{"caret without bars", "ads.example.org^", {}}, LineCase{"exception rule", "@@||ads.example.org^", {}},
        // Comments.
        LineCase{"hash comment", "# 0.0.0.0 ads.example.com", {}}, LineCase{"bang comment", "! Title: some list", {}},
        LineCase{"indented comment", "   # ads.example.com", {}},
        LineCase{"inline comment with blank", "ads.example.com # note", {"ads.example.com"}},
        LineCase{"inline comment without blank", "ads.example.com#note", {"ads.example.com"}},
        LineCase{"hosts line with inline comment", "0.0.0.0 ads.example.com#x", {"ads.example.com"}},
        LineCase{"blank lines", "\n\n   \n\t\n", {}},
        // Normalization.
        LineCase{"upper case", "ADS.Example.COM", {"ads.example.com"}},
        LineCase{"wildcard, trailing dot, URL",
                 "*.a.example.com\nb.example.com.\nhttps://c.example.com/path",
                 {"a.example.com", "b.example.com", "c.example.com"}},
        LineCase{"one name in two forms", "0.0.0.0 Ads.Example.com\n||ads.example.com^", {"ads.example.com"}},
        LineCase{"single label refused", "intranet", {}},
        // Line breaks.
        LineCase{"CRLF", "a.example.com\r\nb.example.com\r\n", {"a.example.com", "b.example.com"}},
        LineCase{"old Mac and form feed",
                 "a.example.com\rb.example.com\fc.example.com\vd.example.com",
                 {"a.example.com", "b.example.com", "c.example.com", "d.example.com"}},
        LineCase{"Unicode line breaks",
                 "a.example.com\xC2\x85"
                 "b.example.com\xE2\x80\xA8"
                 "c.example.com\xE2\x80\xA9",
                 {"a.example.com", "b.example.com", "c.example.com"}},
        // Delimiters that carry a combining mark are not delimiters (one user-perceived character).
        LineCase{"combining mark on the hash", "#\xCC\x81 ads.example.com", {}},
        LineCase{"combining mark on the comment hash", "ads.example.com #\xCC\x81 note", {"ads.example.com"}},
        LineCase{"empty text", "", {}},
        // A name written in more bytes than any name needs is left out before any Unicode work
        // (here normalizing would have cut the path off); a long note does not count, and the
        // next line still does.
        LineCase{"overlong name",
                 "0.0.0.0 https://ads.example.com/" + std::string(4100, 'x') + "\nb.example.com",
                 {"b.example.com"}},
        LineCase{"long note", "ads.example.com # " + std::string(5000, 'x'), {"ads.example.com"}},
        LineCase{"overlong name of another script",
                 "0.0.0.0 " +
                     [] {
                       // Each letter takes two bytes, so 3000 of them make 6000 bytes: past 4 KiB
                       // when counted in bytes, though not when counted in letters. The lambda is
                       // called on the spot because a loop can't stand inside the table.
                       std::string letters;
                       for (int i = 0; i < 3000; ++i) letters += "\xC3\xA9";
                       return letters;
                     }() +
                     ".example.com\nc.example.com",
                 {"c.example.com"}}));

TEST(BlocklistParser, MixedListKeepsEveryFormAndDropsDuplicates) {
  const std::string text =
      "# Title\n"
      "! adblock header\n"
      "0.0.0.0 one.example.com\n"
      "127.0.0.1\ttwo.example.com # old\n"
      "||three.example.com^$important\n"
      "four.example.com\n"
      "ONE.EXAMPLE.COM\n"
      "@@||five.example.com^\n"
      "127.0.0.1 localhost\n";
  // Nine lines give four names: the two headers, the exception rule and localhost give none, and
  // ONE.EXAMPLE.COM is lowered to a name already there.
  EXPECT_EQ(parsed(text),
            (std::set<std::string>{"one.example.com", "two.example.com", "three.example.com", "four.example.com"}));
}

// A count of 0 gives an empty string.
std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// The expectation that goes with repeated(): one entry for each copy of the line, as the readers
// keep repeats.
std::vector<std::string> repeatedNames(const std::string& name, std::size_t count) {
  return std::vector<std::string>(count, name);
}

// The callback receives each name as an rvalue, so it can move the string into its own container
// without a copy.
TEST(BlocklistParser, ForEachNameHandsOverNamesInLineOrderWithRepeats) {
  std::vector<std::string> seen;
  BlocklistParser::forEachName("b.example.com\na.example.com\n0.0.0.0 b.example.com",
                               [&](std::string&& name) { seen.push_back(std::move(name)); });
  EXPECT_EQ(seen, (std::vector<std::string>{"b.example.com", "a.example.com", "b.example.com"}));
}

TEST(BlocklistParser, ConsumingABodyGivesWhatOnePassOverItsDecodedTextGives) {
  // Well over a mebibyte, so the body is read in several pieces: CRLF and Unicode breaks,
  // ill-formed bytes and comments spread all over it.
  std::string body;
  for (std::size_t i = 0; body.size() < 2'300'000; ++i) {
    // The endings matter as much as the names. If U+2028 did not end the comment of case 3, the
    // plain name of case 4 would be swallowed by it. The cut-off four-byte sequence in case 4
    // stands after the "#", so it must not cost the line its name.
    switch (i % 5) {
      case 0: body += "0.0.0.0 host" + std::to_string(i) + ".example.com\r\n"; break;
      case 1: body += "||ad" + std::to_string(i) + ".example.org^\xC2\x85"; break;
      case 2: body += "bad\xFF" + std::to_string(i) + ".example.net\n"; break;
      case 3: body += "# note " + std::to_string(i) + "\xE2\x80\xA8"; break;
      default: body += "plain" + std::to_string(i) + ".example.com #\xF0\x9F\x98 x\n"; break;
    }
  }
  // This pass has to come first, because consumeNames below is given the body by move and nothing
  // may read it afterwards.
  std::vector<std::string> expected;
  BlocklistParser::forEachName(UTF8::decodeLossy(body),
                               [&](std::string&& name) { expected.push_back(std::move(name)); });
  std::vector<std::string> consumed;
  BlocklistParser::consumeNames(std::move(body), [&](std::string&& name) { consumed.push_back(std::move(name)); });
  // Keeps the comparison from passing on two empty or nearly empty results. A round of five lines
  // is about 122 bytes, so the body holds some 18,800 rounds, and the host, ad and plain lines
  // alone give about 56,000 names.
  EXPECT_GT(expected.size(), 50'000u);
  EXPECT_EQ(consumed, expected);
}

// A line past 4 KiB offers its name only when it is that long for a note after "#"; anything else
// in it is left out by its bytes, valid UTF-8 or not, and both ways of reading agree.
TEST(BlocklistParser, LongLinesAreLeftOutUnlessOnlyTheirNoteIsLong) {
  const std::string note(10'000, 'n');
  // The limit is inclusive: "near.example.com " is 17 bytes, and 4079 more make exactly 4096,
  // which is still read. Leading blanks count towards it, although they are trimmed from a short
  // line. The last case is 15,000 bytes without a line feed, so a reader that measured only up to
  // "\n" would drop all 1000 names.
  const struct {
    const char* what;
    std::string line;
    std::vector<std::string> names;
  } cases[] = {
      {"a long note", "0.0.0.0 kept.example.com #" + note, {"kept.example.com"}},
      {"a long note in bad bytes", "kept.example.com #\xFF" + std::string(10'000, '\xFF'), {"kept.example.com"}},
      {"bad bytes", "bad.example.com " + std::string(10'000, '\xFF'), {}},
      {"words after the name", "long.example.com " + note, {}},
      {"blanks before the name", std::string(5'000, ' ') + "far.example.com", {}},
      {"just within", "near.example.com " + std::string(4096 - 17, 'x'), {"near.example.com"}},
      {"short lines ended by carriage returns", repeated("cr.example.com\r", 1000),
       repeatedNames("cr.example.com", 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The neighbours show that leaving out a long line neither swallows the next one nor loses the
    // one before.
    std::string body = "first.example.com\n" + c.line + "\nlast.example.com\n";
    std::vector<std::string> expected{"first.example.com"};
    expected.insert(expected.end(), c.names.begin(), c.names.end());
    expected.push_back("last.example.com");
    std::vector<std::string> passed;
    BlocklistParser::forEachName(UTF8::decodeLossy(body),
                                 [&](std::string&& name) { passed.push_back(std::move(name)); });
    EXPECT_EQ(passed, expected);
    std::vector<std::string> consumed;
    BlocklistParser::consumeNames(std::move(body), [&](std::string&& name) { consumed.push_back(std::move(name)); });
    EXPECT_EQ(consumed, expected);
  }
}

// A line of megabytes that is not UTF-8 at all is skipped by its bytes, never decoded (which took
// seconds and several times its size), with the lines around it read as usual.
TEST(BlocklistParser, AHugeLineOfBadBytesIsSkippedUndecoded) {
  // At 4 MiB this one line is longer than the whole body that is read in pieces above, so the
  // skipping has to last from one piece to the next. The last name has no line break after it and
  // must still be handed over at the end of the body.
  std::string body = "first.example.com\n" + std::string(std::size_t{4} << 20, '\xFF') + "\nlast.example.com";
  std::vector<std::string> consumed;
  BlocklistParser::consumeNames(std::move(body), [&](std::string&& name) { consumed.push_back(std::move(name)); });
  EXPECT_EQ(consumed, (std::vector<std::string>{"first.example.com", "last.example.com"}));
}

// The count is pinned, so adding or removing a local name means changing this test too. A name is
// compared whole: localhost.example.com merely begins with a local name and stays an ordinary one.
TEST(BlocklistParser, LocalNamesAreTheSevenFixedOnes) {
  EXPECT_EQ(BlocklistParser::localNames().size(), 7u);
  for (const auto name : BlocklistParser::localNames()) EXPECT_TRUE(BlocklistParser::isLocalName(name));
  EXPECT_FALSE(BlocklistParser::isLocalName("localhost.example.com"));
}

// Decoding replaces the bad bytes but keeps the line feeds around them, so the damage stays within
// its own line, whose name is then refused.
TEST(BlocklistParser, DecodedGarbageDoesNotSpoilTheOtherLines) {
  const std::string body = UTF8::decodeLossy("ok.example.com\n\xFF\xFE.example.com\nfine.example.com");
  EXPECT_EQ(parsed(body), (std::set<std::string>{"ok.example.com", "fine.example.com"}));
}

}  // namespace
}  // namespace hearthwall
