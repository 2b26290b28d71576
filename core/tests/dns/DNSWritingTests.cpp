/*
 * Compares the output of the DNS writer byte for byte with messages assembled by hand. It covers
 * the encoding of names and records, complete queries and responses, bare error headers, and
 * cutting a response to the client's size. Most responses are built from a parsed query, since the
 * id, the question bytes, some of the flags and the EDNS state are taken from it. Whether a
 * response carries an OPT record depends on whether the query had one, and cutting must keep that
 * record. One test reads a built response back to show that both halves of the codec agree.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/Constants.h"
#include "core/DNSMessage.h"
#include "dns/DNSFixtures.h"

namespace hearthwall {
namespace {

using testing::MessageWriter;
using testing::pointerTo;
using testing::simpleQuery;

// For queries that must be valid: value() throws on a parse error, which fails the calling test at
// once.
DNSQuery parsed(const DNSBytes& bytes) { return DNSQuery::parse(bytes).value(); }

TEST(DNSNameEncode, DropsEmptyPiecesAndCutsLongLabels) {
  struct Case {
    std::string name;
    DNSBytes wire;
  };
  // 62 letters and a two-byte character make 64 bytes, one over the longest label. The cut counts
  // bytes and not characters, so the lone first byte 0xC3 stays at the end.
  std::string cutInsideCharacter(62, 'x');
  cutInsideCharacter += "\xC3\xA9";  // the 63-byte cut splits the two-byte character
  DNSBytes cutWire{63};
  cutWire.insert(cutWire.end(), 62, 'x');
  cutWire.push_back(0xC3);
  cutWire.push_back(0);
  DNSBytes seventyWire{63};
  seventyWire.insert(seventyWire.end(), 63, 'q');
  seventyWire.push_back(0);

  // Empty pieces from leading, trailing or doubled dots must vanish, because a zero length byte in
  // the middle would end the name there. Names made of nothing but dots come out as the root.
  const std::vector<Case> cases = {
      {"a..b.", {1, 'a', 1, 'b', 0}},      {".A.b", {1, 'A', 1, 'b', 0}}, {"", {0}}, {".", {0}}, {"...", {0}},
      {std::string(70, 'q'), seventyWire}, {cutInsideCharacter, cutWire},
  };
  for (const auto& c : cases) EXPECT_EQ(DNSName::encode(c.name), c.wire) << c.name;
}

TEST(DNSResourceRecordWrite, SerializesWithClassIN) {
  // The TTL has a different value in each byte, so a wrong byte order would be visible. C0 0C is
  // the pointer to offset 12, where the question name starts.
  const DNSResourceRecord record{
      DNSResourceRecord::questionNamePointer(), DNSRecordType::a, 0x00010203, {192, 0, 2, 53}};
  EXPECT_EQ(record.serialize(),
            (DNSBytes{0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x02, 0x03, 0x00, 0x04, 192, 0, 2, 53}));
  // RDLENGTH has 16 bits. 65536 bytes would be announced as 0 and the reader would take the data
  // for further records, so the writer throws instead. 65535 is the largest size that still goes
  // through.
  const DNSResourceRecord oversized{DNSBytes{0}, DNSRecordType::a, 0, DNSBytes(65536, 0)};
  EXPECT_THROW((void)oversized.serialize(), std::length_error);
  const DNSResourceRecord largest{DNSBytes{0}, DNSRecordType::a, 0, DNSBytes(65535, 0)};
  // One byte for the root owner, ten for type, class, TTL and RDLENGTH, then the data.
  EXPECT_EQ(largest.serialize().size(), 1u + 10u + 65535u);
}

TEST(DNSMessageBuilderQuery, WritesRecursionDesiredQueryWithoutOPT) {
  // 0x0100 is RD alone, the letter case is kept, and the trailing dot adds no second root byte.
  // All counts but QDCOUNT are 0.
  EXPECT_EQ(DNSMessageBuilder::query(0xABCD, "Ex.com.", DNSRecordType::aaaa),
            (DNSBytes{0xAB, 0xCD, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 2, 'E', 'x', 3, 'c', 'o', 'm', 0, 0, 28, 0, 1}));
}

TEST(DNSMessageBuilderResponse, MasksFlagsAndEchoesTheQuestion) {
  struct Case {
    std::uint16_t queryFlags;
    DNSResponseCode code;
    std::uint16_t responseFlags;
  };
  // The expected flags equal 0x8080 (QR and RA) | (query flags & 0x7910) | rcode, where 0x7910
  // keeps the opcode, RD and CD. For 0x7FFF that gives 0x7910, then 0xF990, and with rcode 2
  // 0xF992. QR is clear in every query value, or parsing would refuse it.
  const std::vector<Case> cases = {
      {0x0130, DNSResponseCode::noError, 0x8190},        // RD, AD, CD: AD dropped
      {0x0000, DNSResponseCode::nameError, 0x8083},      // RA always set
      {0x7FFF, DNSResponseCode::serverFailure, 0xF992},  // opcode, RD, CD kept; AA, TC, Z, AD, rcode cleared
      {0x0500, DNSResponseCode::refused, 0x8185},        // AA dropped
  };
  for (const auto& c : cases) {
    const auto query = parsed(simpleQuery("MiXed.example", DNSRecordType::a, std::nullopt, 0x7777, c.queryFlags));
    const DNSBytes response = DNSMessageBuilder::response(query, c.code, {});
    // The echoed question has the client's mixed case, so a response built from the lowercased
    // name would not match.
    const DNSBytes expected = MessageWriter().header(0x7777, c.responseFlags, 1).raw(query.questionBytes).bytes();
    EXPECT_EQ(response, expected) << std::hex << c.queryFlags;
  }
}

TEST(DNSMessageBuilderResponse, BadVersionCarriesTheExtendedCodeInAnOPTOfVersionZero) {
  const auto query = parsed(
      MessageWriter().header(0x1234, 0x0100, 1, 0, 0, 1).question("a.example", 1).opt(4096, 3).bytes());
  // The code is 16 and does not fit the header's four bits: the header carries the low part 0, and
  // the first TTL byte of the OPT the high part 1, so 1 * 16 + 0. The query's version 3 is not
  // echoed; the byte after it is 0.
  const DNSBytes expected = MessageWriter()
                                .header(0x1234, 0x8180, 1, 0, 0, 1)
                                .raw(query.questionBytes)
                                .raw({0x00, 0x00, 0x29, 0x04, 0xD0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00})
                                .bytes();
  EXPECT_EQ(DNSMessageBuilder::badVersionResponse(query), expected);
}

TEST(DNSMessageBuilderResponse, AnswersEDNSQueriesWithItsOwnOPT) {
  const auto query = parsed(simpleQuery("probe.example", DNSRecordType::a, 4096));
  const DNSResourceRecord answer{DNSResourceRecord::questionNamePointer(), DNSRecordType::a, 0, {192, 0, 2, 53}};
  const DNSBytes response = DNSMessageBuilder::response(query, DNSResponseCode::noError, {answer, answer});

  // The OPT follows both answers and is counted in ARCOUNT. It advertises 0x04D0 = 1232 as the
  // server's own size and does not repeat the client's 4096.
  const DNSBytes expected = MessageWriter()
                                .header(0x1234, 0x8180, 1, 2, 0, 1)
                                .raw(query.questionBytes)
                                .raw(answer.serialize())
                                .raw(answer.serialize())
                                .raw({0x00, 0x00, 0x29, 0x04, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})
                                .bytes();
  EXPECT_EQ(response, expected);
  EXPECT_EQ(DNSMessageBuilder::optRecord().size(), 11u);

  // What we write, we read back.
  const auto read = DNSResponseReader::answers(response, DNSRecordType::a);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->rcode, 0);
  EXPECT_EQ(read->records, (std::vector<DNSResponseReader::Answer>{{{192, 0, 2, 53}, 0}, {{192, 0, 2, 53}, 0}}));
  EXPECT_EQ(DNSResponseReader::questionSection(response).value().size(), query.questionBytes.size());
}

TEST(DNSMessageBuilderErrorHeader, KeepsOnlyOpcodeAndRecursionDesired) {
  // The bare header has RA set as well, but unlike a full response it drops CD: 0x0110 gives
  // 0x8185, not 0x8195. All four counts are 0 because no question is echoed.
  EXPECT_EQ(DNSMessageBuilder::errorHeader(0x0102, 0x0110, DNSResponseCode::refused),
            (DNSBytes{0x01, 0x02, 0x81, 0x85, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Of 0xFFFF the opcode and RD remain, 0x7900; with QR, RA and rcode 1 that is 0xF981.
  EXPECT_EQ(DNSMessageBuilder::errorHeader(0xFFFF, 0xFFFF, DNSResponseCode::formatError),
            (DNSBytes{0xFF, 0xFF, 0xF9, 0x81, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(DNSMessageBuilder::errorHeader(0, 0x2000, DNSResponseCode::notImplemented),
            (DNSBytes{0, 0, 0xA0, 0x84, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The DO bit of the query comes back in every built answer (RFC 3225), and an answer cut to the
// client's size keeps its OPT record (RFC 6891): a client must not take a cut answer for one from a
// server without EDNS.
TEST(DNSMessageBuilderTruncate, KeepsHeaderQuestionAndOPT) {
  // The two differ in one bit: the low half of the TTL field is 0x8000 when DO is set.
  const DNSBytes optClear{0x00, 0x00, 0x29, 0x04, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const DNSBytes optDO{0x00, 0x00, 0x29, 0x04, 0xD0, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00};
  struct Case {
    const char* name;
    DNSBytes query;
    DNSBytes opt;  // the OPT record of the built answer, whole and cut; empty: none
  };
  // The last query sets 0xC001 and must get back 0x8000 alone, so unknown flags are not copied.
  // Its size of 512 is not copied into the answer's OPT either.
  const std::vector<Case> cases = {
      {"no EDNS", simpleQuery("Many.Example", DNSRecordType::a, std::nullopt, 0x5151), {}},
      {"EDNS, DO clear",
       MessageWriter().header(0x5151, 0x0100, 1, 0, 0, 1).question("Many.Example", 1).opt(4096).bytes(), optClear},
      {"EDNS, DO set",
       MessageWriter().header(0x5151, 0x0100, 1, 0, 0, 1).question("Many.Example", 1).opt(1400, 0, 0x8000).bytes(),
       optDO},
      {"EDNS, DO and an unknown flag",
       MessageWriter().header(0x5151, 0x0100, 1, 0, 0, 1).question("Many.Example", 1).opt(512, 0, 0xC001).bytes(),
       optDO},
  };
  // Each record takes 16 bytes, so 40 of them make 640 and the response cannot fit into 512.
  std::vector<DNSResourceRecord> answers;
  for (std::uint8_t i = 0; i < 40; ++i) {
    answers.push_back({DNSResourceRecord::questionNamePointer(), DNSRecordType::a, 300, {10, 0, 0, i}});
  }
  for (const auto& c : cases) {
    const auto query = parsed(c.query);
    const std::uint16_t additional = c.opt.empty() ? 0 : 1;
    const DNSBytes response = DNSMessageBuilder::response(query, DNSResponseCode::nameError, answers);
    MessageWriter whole;
    whole.header(0x5151, 0x8183, 1, 40, 0, additional).raw(query.questionBytes);
    for (const auto& answer : answers) whole.raw(answer.serialize());
    // raw() changes the writer, so the OPT is appended last, after the answers, in the place where
    // the response has it.
    EXPECT_EQ(response, whole.raw(c.opt).bytes()) << c.name;

    // id, rcode and RD kept; TC set; no records but the OPT
    const DNSBytes truncated = DNSMessageBuilder::truncate(response, query, 512);
    // 0x8183 becomes 0x8383 by adding TC, 0x0200, while rcode 3 survives. ANCOUNT drops from 40 to
    // 0 because the records are gone.
    EXPECT_EQ(truncated,
              MessageWriter().header(0x5151, 0x8383, 1, 0, 0, additional).raw(query.questionBytes).raw(c.opt).bytes())
        << c.name;
    // Fits exactly: unchanged.
    EXPECT_EQ(DNSMessageBuilder::truncate(response, query, response.size()), response) << c.name;
  }
  const DNSBytes stub{1, 2, 3};
  // Three bytes hold no header to set TC in, so the input comes back as it is, even though it is
  // over the limit of 2.
  EXPECT_EQ(DNSMessageBuilder::truncate(stub, parsed(cases[1].query), 2), stub);
}

// A forwarded answer is cut with the upstream's own OPT record: its size, extended RCODE and flags
// as sent, its options while they fit the client's size.
TEST(DNSMessageBuilderTruncate, KeepsTheUpstreamsOPTAndDropsOptionsThatDoNotFit) {
  const auto query = parsed(
      MessageWriter().header(0x0A0B, 0x0100, 1, 0, 0, 1).question("big.example", 16).opt(1232, 0, 0x8000).bytes());
  const DNSBytes cookie{0x00, 0x0A, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
  // The length field 0x01F4 is 500, and the four bytes of code and length bring the option to 504.
  const DNSBytes padding = [] {
    DNSBytes option{0x00, 0x0C, 0x01, 0xF4};  // 500 bytes of padding
    option.resize(4 + 500, 0);
    return option;
  }();
  struct Case {
    const char* name;
    DNSBytes options;
    DNSBytes keptOptions;
  };
  // The header takes 12 bytes, the question 17 and an OPT without options 11, together 40. The
  // first option adds 12 and gives 52, which fits; the padding would give 544, which is over 512.
  const std::vector<Case> cases = {
      {"small option kept", cookie, cookie},
      {"options past the size dropped", padding, {}},
  };
  for (const auto& c : cases) {
    const DNSBytes upstream = MessageWriter()
                                  .header(0x0A0B, 0x8180, 1, 1, 0, 1)
                                  .raw(query.questionBytes)
                                  .record(DNSResourceRecord::questionNamePointer(), 16, 1, 60, DNSBytes(900, 'x'))
                                  .opt(4096, 0, 0x8000, c.options)
                                  .bytes();
    // An extended RCODE in the upstream's OPT must survive the cut with the header's low bits.
    DNSBytes reply = upstream;
    // The OPT is the last record, so it starts 11 bytes plus its options before the end. Its first
    // TTL byte comes after 1 owner, 2 type and 2 class bytes, hence the 5.
    reply[reply.size() - 11 - c.options.size() + 5] = 0x01;
    const DNSBytes truncated = DNSMessageBuilder::truncate(reply, query, 512);
    // The OPT keeps the upstream's size 4096, not the codec's own 1232, and 0x01008000 combines
    // the extended code with DO. When the options are dropped, its RDLENGTH has to become 0 as
    // well, or a reader would look for data that is no longer there.
    const DNSBytes expected = MessageWriter()
                                  .header(0x0A0B, 0x8380, 1, 0, 0, 1)
                                  .raw(query.questionBytes)
                                  .record(DNSBytes{0}, 41, 4096, 0x01008000, c.keptOptions)
                                  .bytes();
    EXPECT_EQ(truncated, expected) << c.name;
    EXPECT_LE(truncated.size(), 512u) << c.name;
  }
}

}  // namespace
}  // namespace hearthwall
