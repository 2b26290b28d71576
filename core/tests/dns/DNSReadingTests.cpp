/*
 * Feeds hand-built byte sequences to the reading half of the DNS codec and checks the values or
 * the typed error that come back. The tests climb from the fixed 12-byte header through whole
 * queries to single names and records, with MessageWriter laying out the bytes so that the offsets
 * in the expectations can be counted by hand. Query parsing is strict up to the end of the
 * question and lenient after it, and tests on both sides of that line pin it down. The name tests
 * cover the rules that keep reading finite: a length limit, pointers that must go strictly
 * backwards, and a cap on how many are followed. No state is shared, so the tests can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "core/DNSMessage.h"
#include "dns/DNSFixtures.h"

namespace hearthwall {
namespace {

using testing::MessageWriter;
using testing::pointerTo;
using testing::simpleQuery;

DNSParseError errorOf(const DNSParseResult<DNSQuery>& result) {
  EXPECT_FALSE(result.ok());
  return result.ok() ? DNSParseError::truncated() : result.error();
}

TEST(DNSHeader, ReadsFieldsAndFlagViews) {
  // 0xFBB3 is 1 1111 0 1 1 1 0 1 1 0011 in bits: QR set, opcode 15, AA clear, TC, RD and RA set, Z
  // clear, AD and CD set, rcode 3. The clear bits between set ones expose a mask that is off by
  // one. The extra 0xFF shows that bytes behind the header do not disturb it.
  const DNSBytes bytes = MessageWriter().header(0xBEEF, 0xFBB3, 1, 2, 3, 4).raw({0xFF}).bytes();
  const auto header = DNSHeader::parse(bytes);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(*header, (DNSHeader{0xBEEF, 0xFBB3, 1, 2, 3, 4}));
  EXPECT_TRUE(header->isResponse());
  EXPECT_EQ(header->opcode(), 15);
  EXPECT_TRUE(header->isTruncated());
  EXPECT_TRUE(header->recursionDesired());
  EXPECT_TRUE(header->checkingDisabled());
  EXPECT_EQ(header->rcode(), 3);
}

TEST(DNSReading, ElevenBytesAreTruncatedEverywhere) {
  // One byte short of the 12-byte header. Each entry point has its own way to refuse: a typed
  // error, an empty optional from questionSection, and the unchanged input from capTTLs.
  const DNSBytes bytes(11, 0);
  EXPECT_EQ(DNSHeader::parse(bytes).error(), DNSParseError::truncated());
  EXPECT_EQ(DNSQuery::parse(bytes).error(), DNSParseError::truncated());
  EXPECT_EQ(DNSResponseReader::answers(bytes, 1).error(), DNSParseError::truncated());
  EXPECT_FALSE(DNSResponseReader::questionSection(bytes));
  EXPECT_EQ(DNSResponseReader::capTTLs(bytes, 60), bytes);
  // value() on a failed result throws the stored error, so a caller that skips the ok() check gets
  // an exception rather than an invented header.
  EXPECT_THROW((void)DNSHeader::parse(bytes).value(), DNSParseError);
}

TEST(DNSQueryParse, KeepsClientCaseInQuestionAndLowercasesName) {
  // 0x0110 sets RD and CD, which must come through in the header unchanged.
  const DNSBytes bytes = simpleQuery("WWW.Example.COM", 28, std::nullopt, 0x4242, 0x0110);
  const auto query = DNSQuery::parse(bytes);
  ASSERT_TRUE(query.ok()) << query.error().what();
  EXPECT_EQ(query->name, "www.example.com");
  EXPECT_EQ(query->type, 28);
  EXPECT_EQ(query->qclass, 1);
  EXPECT_EQ(query->header.id, 0x4242);
  EXPECT_EQ(query->header.flags, 0x0110);
  // Without an OPT record the question runs from offset 12 to the end. It is kept byte for byte,
  // in the client's letter case, while the name field is the lowercased text.
  EXPECT_EQ(query->questionBytes, DNSBytes(bytes.begin() + 12, bytes.end()));
  // Index 0 holds the length byte 3, so the first letter is at index 1.
  EXPECT_EQ(query->questionBytes[1], 'W');
  EXPECT_EQ(query->raw, bytes);
  EXPECT_FALSE(query->hasEDNS);
  // A query without EDNS gets the classic 512-byte limit.
  EXPECT_EQ(query->ednsUDPSize, 512);
  EXPECT_EQ(query->udpResponseLimit(), 512u);
}

TEST(DNSQueryParse, DecodesLabelTextAsLowercaseUTF8) {
  struct Case {
    DNSBytes label;
    std::string text;
  };
  // Some expected strings are split in two because a hex escape swallows every hex digit after it:
  // "\xA4b" would be read as one escape. The NUL case passes a length, since building a string
  // from a plain literal would stop at the NUL.
  const std::vector<Case> cases = {
      {{}, ""},  // root
      {{0xC3, 0x84, 'B'},
       "\xC3\xA4"
       "b"},  // "ÄB"
      {{'a', 0xFF, 'b'},
       "a\xEF\xBF\xBD"
       "b"},                                       // invalid byte -> U+FFFD
      {{0xCE, 0xA3}, "\xCF\x83"},                  // capital sigma
      {{'x', 0x00, 'Y'}, std::string("x\0y", 3)},  // NUL kept as is
  };
  for (const auto& c : cases) {
    MessageWriter w;
    w.header(1, 0, 1);
    // The root has no label at all. Writing a length of 0 for it would already end the name, and
    // the terminator below would then be read as the first byte of the type.
    if (!c.label.empty()) w.raw({static_cast<std::uint8_t>(c.label.size())}).raw(c.label);
    w.raw({0}).u16(1).u16(1);
    const auto query = DNSQuery::parse(w.bytes());
    ASSERT_TRUE(query.ok());
    EXPECT_EQ(query->name, c.text);
  }
  // Labels are joined with a dot and no trailing one.
  EXPECT_EQ(DNSName::text({{'A', 'b'}, {0xC3, 0x84}}), "ab.\xC3\xA4");
  // Labels handed in directly may be longer than any wire label.
  DNSBytes longLabel;
  std::string longText;
  for (int i = 0; i < 100; ++i) {
    // Each round adds two bytes of input and three of expected output, so 200 bytes become 300.
    // Lowercasing can therefore lengthen a label, and an output buffer sized by the input would be
    // too small.
    longLabel.insert(longLabel.end(), {0xC4, 0xB0});  // İ lowercases to two code points
    longText += "i\xCC\x87";
  }
  EXPECT_EQ(DNSName::text({longLabel}), longText);
}

TEST(DNSQueryParse, ReportsTheFirstFailureInOrder) {
  struct Case {
    const char* what;
    DNSBytes bytes;
    DNSParseError error;
  };
  // Several cases break more than one rule, and the error shows which check runs first: QR before
  // the question count, and the count before the question's bytes. Length bytes starting with bits
  // 01 or 10 are neither a label nor a pointer, hence badLabel. In "pointer forwards" the name
  // starts at 12, its pointer sits at 14 and aims at 16, which is not below the start.
  const std::vector<Case> cases = {
      {"QR with no question", MessageWriter().header(1, 0x8000, 0).bytes(), DNSParseError::notAQuery()},
      {"QR with two questions", MessageWriter().header(1, 0x8100, 2).question("a", 1).question("b", 1).bytes(),
       DNSParseError::notAQuery()},
      {"no question", MessageWriter().header(1, 0x0100, 0).bytes(), DNSParseError::unsupportedQuestionCount(0)},
      {"two questions", MessageWriter().header(1, 0, 2).question("a", 1).question("b", 1).bytes(),
       DNSParseError::unsupportedQuestionCount(2)},
      {"header only", MessageWriter().header(1, 0, 1).bytes(), DNSParseError::truncated()},
      {"name without type and class", MessageWriter().header(1, 0, 1).name("example.com").bytes(),
       DNSParseError::truncated()},
      {"class cut short", MessageWriter().header(1, 0, 1).name("a").u16(1).raw({0}).bytes(),
       DNSParseError::truncated()},
      {"label past the end", MessageWriter().header(1, 0, 1).raw({5, 'a', 'b'}).bytes(), DNSParseError::truncated()},
      {"no root byte", MessageWriter().header(1, 0, 1).raw({1, 'a'}).bytes(), DNSParseError::truncated()},
      {"length byte 0x40", MessageWriter().header(1, 0, 1).raw({0x40, 0}).u16(1).u16(1).bytes(),
       DNSParseError::badLabel()},
      {"length byte 0x80", MessageWriter().header(1, 0, 1).raw({0x80, 0}).u16(1).u16(1).bytes(),
       DNSParseError::badLabel()},
      {"pointer to itself", MessageWriter().header(1, 0, 1).raw(pointerTo(12)).u16(1).u16(1).bytes(),
       DNSParseError::pointerLoop()},
      {"pointer forwards",
       MessageWriter().header(1, 0, 1).raw({1, 'a'}).raw(pointerTo(16)).raw({0}).u16(1).u16(1).bytes(),
       DNSParseError::pointerLoop()},
      {"pointer cut in half", MessageWriter().header(1, 0, 1).raw({0xC0}).bytes(), DNSParseError::truncated()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(DNSQuery::parse(c.bytes)), c.error) << c.what;
  }
}

TEST(DNSQueryParse, FollowsBackwardPointerIntoHeaderBytes) {
  // A pointer may land anywhere below the name, header included: id 0x0161 and flags 0 read as
  // the label "a" and the root.
  const DNSBytes bytes = MessageWriter().header(0x0161, 0x0000, 1).raw(pointerTo(0)).u16(1).u16(1).bytes();
  // Offset 0 holds 01 61 00: a length of 1, the letter "a" and the root byte.
  const auto query = DNSQuery::parse(bytes);
  ASSERT_TRUE(query.ok()) << query.error().what();
  EXPECT_EQ(query->name, "a");
  // The question keeps the pointer as it was sent and is not expanded, so it is 6 bytes long here:
  // two for the pointer, two each for type and class.
  EXPECT_EQ(query->questionBytes, (DNSBytes{0xC0, 0x00, 0, 1, 0, 1}));
}

TEST(DNSQueryParse, FindsEDNSInAnySectionAndClampsItsSize) {
  // An ASSERT returns without a value and cannot be used in a lambda that returns a query, so this
  // uses EXPECT. If the parse did fail, value() would throw and end the test.
  const auto parse = [](const DNSBytes& bytes) {
    auto query = DNSQuery::parse(bytes);
    EXPECT_TRUE(query.ok());
    return std::move(query).value();
  };
  // The advertised 100 is raised to 512 in the stored size itself.
  const auto small = parse(simpleQuery("a.example", 1, 100));
  EXPECT_TRUE(small.hasEDNS);
  EXPECT_EQ(small.ednsUDPSize, 512);
  EXPECT_EQ(small.udpResponseLimit(), 512u);

  // The upper bound works differently from the lower one: the stored size stays 8192 as sent, and
  // udpResponseLimit() caps it at 4096.
  const auto big = parse(simpleQuery("a.example", 1, 8192));
  EXPECT_EQ(big.ednsUDPSize, 8192);
  EXPECT_EQ(big.udpResponseLimit(), 4096u);
  EXPECT_EQ(parse(simpleQuery("a.example", 1, 1400)).udpResponseLimit(), 1400u);

  // The OPT record stands in the answer section here and in the authority section below. The scan
  // covers all three record sections and does not insist on the additional one.
  const auto inAnswer = parse(MessageWriter().header(1, 0, 1, 1).question("a", 1).opt(2048).bytes());
  EXPECT_TRUE(inAnswer.hasEDNS);
  EXPECT_EQ(inAnswer.ednsUDPSize, 2048);

  const auto inAuthority = parse(MessageWriter().header(1, 0, 1, 0, 1).question("a", 1).opt(1024).bytes());
  EXPECT_EQ(inAuthority.ednsUDPSize, 1024);

  // With two OPT records the later one wins, 1232 over 4096, and the count of 2 lets a caller
  // notice the duplicate.
  const auto twice = parse(MessageWriter().header(1, 0, 1, 0, 0, 2).question("a", 1).opt(4096).opt(1232).bytes());
  EXPECT_EQ(twice.ednsUDPSize, 1232);
  EXPECT_EQ(twice.optRecordCount, 2);
}

TEST(DNSQueryParse, ReadsTheEDNSVersionAndCountsOPTRecords) {
  struct Case {
    const char* name;
    DNSBytes message;
    std::uint8_t version;
    std::uint16_t optRecords;
  };
  // In the last case the first OPT has version 0 and the second version 2. The result is 2, so the
  // version follows the later record just as the size does. Version 255 shows that the whole byte
  // is read.
  const Case cases[] = {
      {"no OPT", simpleQuery("a", 1), 0, 0},
      {"version 0", MessageWriter().header(1, 0, 1, 0, 0, 1).question("a", 1).opt(1232).bytes(), 0, 1},
      {"version 1", MessageWriter().header(1, 0, 1, 0, 0, 1).question("a", 1).opt(1232, 1).bytes(), 1, 1},
      {"version 255", MessageWriter().header(1, 0, 1, 0, 0, 1).question("a", 1).opt(1232, 255).bytes(), 255, 1},
      {"one in the answer, one additional",
       MessageWriter().header(1, 0, 1, 1, 0, 1).question("a", 1).opt(1232).opt(1232, 2).bytes(), 2, 2},
  };
  for (const auto& c : cases) {
    const auto query = DNSQuery::parse(c.message);
    ASSERT_TRUE(query.ok()) << c.name;
    EXPECT_EQ(query->ednsVersion, c.version) << c.name;
    EXPECT_EQ(query->optRecordCount, c.optRecords) << c.name;
  }
}

TEST(DNSQueryParse, DamagedRecordsAfterTheQuestionOnlyStopTheScan) {
  // The additional section is cut before the OPT record: parses without EDNS.
  DNSBytes cutBefore = MessageWriter()
                           .header(1, 0, 1, 0, 0, 2)
                           .question("a", 1)
                           .record(DNSBytes{0}, 1, 1, 5, {1, 2, 3, 4})
                           .opt(4096)
                           .bytes();
  // An OPT without options takes 11 bytes: 1 owner, 2 type, 2 class, 4 TTL and 2 RDLENGTH. Two
  // more bytes off leave the A record with half of the four RDATA bytes it announces.
  cutBefore.resize(cutBefore.size() - 11 - 2);  // drop OPT and the tail of the A record
  const auto before = DNSQuery::parse(cutBefore);
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(before->hasEDNS);
  EXPECT_EQ(before->ednsUDPSize, 512);
  EXPECT_EQ(before->raw, cutBefore);

  // OPT first, then garbage and counts that promise more: EDNS found, parse succeeds.
  const DNSBytes cutAfter =
      MessageWriter().header(1, 0, 1, 0, 0, 0xFFFF).question("a", 1).opt(1500).raw({0x40, 0, 0}).bytes();
  // The byte 0x40 is a bad label and ends the scan long before the 65535 announced records are
  // used up. What was found up to there is kept.
  const auto after = DNSQuery::parse(cutAfter);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->hasEDNS);
  EXPECT_EQ(after->ednsUDPSize, 1500);
}

TEST(DNSNameRead, WireLengthLimitIs255) {
  const std::string l63(63, 'a');
  const auto messageWithName = [&](std::size_t lastLabel) {
    return MessageWriter().name(l63 + "." + l63 + "." + l63 + "." + std::string(lastLabel, 'b')).bytes();
  };
  // The three full labels take 64 bytes each with their length bytes, the last one 62, and the
  // root byte closes the name. The size check below guards the test's own arithmetic.
  const DNSBytes exact = messageWithName(61);  // 3 * 64 + 62 + 1 = 255
  ASSERT_EQ(exact.size(), 255u);
  const auto labels = DNSName::readLabels(exact, 0);
  ASSERT_TRUE(labels.ok());
  EXPECT_EQ(labels->labels.size(), 4u);
  EXPECT_EQ(labels->end, 255u);

  // One letter more makes 256 bytes. The builder writes such a name without complaint; the limit
  // is enforced on reading.
  EXPECT_EQ(DNSName::readLabels(messageWithName(62), 0).error(), DNSParseError::nameTooLong());

  // The limit counts bytes reached through pointers as well.
  const DNSBytes viaPointer =
      MessageWriter().name(l63 + "." + l63 + "." + l63).raw({62}).raw(DNSBytes(62, 'b')).raw(pointerTo(0)).bytes();
  // The first name fills 193 bytes, so the second starts at 193. Its own label adds 63 bytes and
  // the part reached at offset 0 another 193: 256 in total, although the name takes just 65 bytes
  // where it stands.
  EXPECT_EQ(DNSName::readLabels(viaPointer, 193).error(), DNSParseError::nameTooLong());
}

// Offset 0 holds "a"; a pointer at 3 + 2k points to the one before it, so reading the pointer at
// the last slot follows `count` pointers.
DNSBytes pointerChain(int count) {
  // For 32 pointers the result is 3 + 64 = 67 bytes, with the last slot at 65. The first pointer
  // is written outside the loop, so the smallest meaningful count is 1.
  MessageWriter w;
  w.raw({1, 'a', 0});
  w.raw(pointerTo(0));
  for (int i = 1; i < count; ++i) w.raw(pointerTo(static_cast<std::uint16_t>(3 + 2 * (i - 1))));
  return w.bytes();
}

TEST(DNSNameRead, PointerChainsAreBounded) {
  // 32 pointers are followed and the 33rd is refused. Every pointer in the chain goes backwards,
  // so it would end by itself; the cap bounds the work one name can cause.
  const DNSBytes chain32 = pointerChain(32);
  const auto followed = DNSName::readLabels(chain32, chain32.size() - 2);
  ASSERT_TRUE(followed.ok()) << followed.error().what();
  EXPECT_EQ(followed->labels, std::vector<DNSBytes>{{'a'}});
  // The end is the position behind the first pointer met, wherever the jumps lead afterwards. Here
  // that pointer is the last two bytes.
  EXPECT_EQ(followed->end, chain32.size());

  const DNSBytes chain33 = pointerChain(33);
  EXPECT_EQ(DNSName::readLabels(chain33, chain33.size() - 2).error(), DNSParseError::pointerLoop());

  // A pointer back into the labels it ends would loop.
  const DNSBytes loop = MessageWriter().raw({1, 'a', 1, 'b'}).raw(pointerTo(2)).bytes();
  // The name starts at 0 and the pointer aims at 2, inside the name. Targets must lie below the
  // start of the name, not merely below the pointer.
  EXPECT_EQ(DNSName::readLabels(loop, 0).error(), DNSParseError::pointerLoop());
  // Jumping back into the name's own start re-reads its labels: refused before the length grows.
  const DNSBytes selfStart = MessageWriter().raw({63}).raw(DNSBytes(63, 'x')).raw(pointerTo(0)).bytes();
  // Each lap would add 64 bytes and pass 255 on the fourth. The error is pointerLoop and not
  // nameTooLong, so the target is checked before the jump.
  EXPECT_EQ(DNSName::readLabels(selfStart, 0).error(), DNSParseError::pointerLoop());
  // A later pointer must also land below the previous target, not just below the name's start.
  const DNSBytes upAgain =
      MessageWriter().raw({0, 0, 0, 0}).raw(pointerTo(6)).raw({1, 'a', 0, 0}).raw(pointerTo(4)).bytes();
  // Reading starts at 10 and jumps to 4, which is allowed. The pointer there aims at 6: below 10
  // but above 4, so it is refused. Requiring each target to be lower than the last one is what
  // rules out cycles.
  EXPECT_EQ(DNSName::readLabels(upAgain, 10).error(), DNSParseError::pointerLoop());
  // Two pointers bouncing between each other.
  const DNSBytes bounce = MessageWriter().raw({1, 'a'}).raw(pointerTo(4)).raw({1, 'b'}).raw(pointerTo(0)).bytes();
  // From 4 the name reads "b", jumps to 0 and reads "a". The next pointer aims at 4 again, above
  // the previous target 0.
  EXPECT_EQ(DNSName::readLabels(bounce, 4).error(), DNSParseError::pointerLoop());
}

TEST(DNSNameRead, LabelThenPointerEndsBehindThePointer) {
  const DNSBytes bytes = MessageWriter().name("com").raw({3, 'w', 'w', 'w'}).raw(pointerTo(0)).raw({0xAA}).bytes();
  const auto labels = DNSName::readLabels(bytes, 5);
  ASSERT_TRUE(labels.ok());
  EXPECT_EQ(labels->labels, (std::vector<DNSBytes>{{'w', 'w', 'w'}, {'c', 'o', 'm'}}));
  // "com" fills offsets 0 to 4, the label "www" 5 to 8 and the pointer 9 and 10. Reading goes on
  // at 11, the 0xAA byte, and skip must agree with readLabels on that position.
  EXPECT_EQ(labels->end, 11u);
  EXPECT_EQ(DNSName::skip(bytes, 5).value(), 11u);
  // An offset equal to the size is reported as truncated, so a caller may pass the end of the
  // previous item without checking it first.
  EXPECT_EQ(DNSName::readLabels(bytes, bytes.size()).error(), DNSParseError::truncated());
}

// The byte at 3 starts a pointer, and skip returns 5 although the buffer has 4 bytes. The position
// it returns can thus lie past the end and must be compared with the size before anything is read
// there.
TEST(DNSNameSkip, DoesNotFollowPointersButRefusesExtendedLabels) {
  // The pointer's target is garbage and its second byte lies past the end: skip does not care.
  EXPECT_EQ(DNSName::skip(DNSBytes{2, 'a', 'b', 0xFF}, 0).value(), 5u);
  EXPECT_EQ(DNSName::skip(DNSBytes{0}, 0).value(), 1u);
  EXPECT_EQ(DNSName::skip(DNSBytes{1, 'a', 0x40}, 0).error(), DNSParseError::badLabel());
  EXPECT_EQ(DNSName::skip(DNSBytes{0x80}, 0).error(), DNSParseError::badLabel());
  EXPECT_EQ(DNSName::readLabels(DNSBytes{0x80}, 0).error(), DNSParseError::badLabel());
  EXPECT_EQ(DNSName::skip(DNSBytes{3, 'a'}, 0).error(), DNSParseError::truncated());
  // No length limit applies to skipping.
  const DNSBytes longName = MessageWriter()
                                .name(std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                      "." + std::string(63, 'd'))
                                .bytes();
  // Four labels of 64 bytes and the root byte make 257, which readLabels would refuse as too long.
  EXPECT_EQ(DNSName::skip(longName, 0).value(), longName.size());
}

TEST(DNSNameRead, RecordBoundsAreChecked) {
  // The owner is a pointer to itself, which would be a loop if it were followed. The record still
  // reads well, because the owner is skipped and not decoded.
  const DNSBytes record = MessageWriter().raw(pointerTo(0)).u16(5).u16(1).u32(0x01020304).u16(3).raw({9, 8, 7}).bytes();
  const auto info = DNSName::readRecord(record, 0);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->type, 5);
  EXPECT_EQ(info->rclass, 1);
  EXPECT_EQ(info->ttl, 0x01020304u);
  // The owner takes 2 bytes and the fixed fields 10, so RDATA covers 12 up to but not including
  // 15. The range holds offsets into the whole message.
  EXPECT_EQ(info->rdata, (DNSName::RecordInfo::Range{12, 15}));
  EXPECT_EQ(info->end, 15u);

  // Tries each proper prefix from 1 to 14 bytes, so a cut inside the owner, a fixed field or the
  // RDATA gives the same error.
  for (std::size_t cut = 1; cut < record.size(); ++cut) {
    const DNSBytes shorter(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(DNSName::readRecord(shorter, 0).error(), DNSParseError::truncated()) << cut;
  }
}

}  // namespace
}  // namespace hearthwall
