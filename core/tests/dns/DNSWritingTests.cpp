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

DNSQuery parsed(const DNSBytes& bytes) { return DNSQuery::parse(bytes).value(); }

TEST(DNSNameEncode, DropsEmptyPiecesAndCutsLongLabels) {
  struct Case {
    std::string name;
    DNSBytes wire;
  };
  std::string cutInsideCharacter(62, 'x');
  cutInsideCharacter += "\xC3\xA9";  // the 63-byte cut splits the two-byte character
  DNSBytes cutWire{63};
  cutWire.insert(cutWire.end(), 62, 'x');
  cutWire.push_back(0xC3);
  cutWire.push_back(0);
  DNSBytes seventyWire{63};
  seventyWire.insert(seventyWire.end(), 63, 'q');
  seventyWire.push_back(0);

  const std::vector<Case> cases = {
      {"a..b.", {1, 'a', 1, 'b', 0}},      {".A.b", {1, 'A', 1, 'b', 0}}, {"", {0}}, {".", {0}}, {"...", {0}},
      {std::string(70, 'q'), seventyWire}, {cutInsideCharacter, cutWire},
  };
  for (const auto& c : cases) EXPECT_EQ(DNSName::encode(c.name), c.wire) << c.name;
}

TEST(DNSResourceRecordWrite, SerializesWithClassIN) {
  const DNSResourceRecord record{
      DNSResourceRecord::questionNamePointer(), DNSRecordType::a, 0x00010203, {192, 0, 2, 53}};
  EXPECT_EQ(record.serialize(),
            (DNSBytes{0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x02, 0x03, 0x00, 0x04, 192, 0, 2, 53}));
  const DNSResourceRecord oversized{DNSBytes{0}, DNSRecordType::a, 0, DNSBytes(65536, 0)};
  EXPECT_THROW((void)oversized.serialize(), std::length_error);
  const DNSResourceRecord largest{DNSBytes{0}, DNSRecordType::a, 0, DNSBytes(65535, 0)};
  EXPECT_EQ(largest.serialize().size(), 1u + 10u + 65535u);
}

TEST(DNSMessageBuilderQuery, WritesRecursionDesiredQueryWithoutOPT) {
  EXPECT_EQ(DNSMessageBuilder::query(0xABCD, "Ex.com.", DNSRecordType::aaaa),
            (DNSBytes{0xAB, 0xCD, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 2, 'E', 'x', 3, 'c', 'o', 'm', 0, 0, 28, 0, 1}));
}

TEST(DNSMessageBuilderResponse, MasksFlagsAndEchoesTheQuestion) {
  struct Case {
    std::uint16_t queryFlags;
    DNSResponseCode code;
    std::uint16_t responseFlags;
  };
  const std::vector<Case> cases = {
      {0x0130, DNSResponseCode::noError, 0x8190},        // RD, AD, CD: AD dropped
      {0x0000, DNSResponseCode::nameError, 0x8083},      // RA always set
      {0x7FFF, DNSResponseCode::serverFailure, 0xF992},  // opcode, RD, CD kept; AA, TC, Z, AD, rcode cleared
      {0x0500, DNSResponseCode::refused, 0x8185},        // AA dropped
  };
  for (const auto& c : cases) {
    const auto query = parsed(simpleQuery("MiXed.example", DNSRecordType::a, std::nullopt, 0x7777, c.queryFlags));
    const DNSBytes response = DNSMessageBuilder::response(query, c.code, {});
    const DNSBytes expected = MessageWriter().header(0x7777, c.responseFlags, 1).raw(query.questionBytes).bytes();
    EXPECT_EQ(response, expected) << std::hex << c.queryFlags;
  }
}

TEST(DNSMessageBuilderResponse, BadVersionCarriesTheExtendedCodeInAnOPTOfVersionZero) {
  const auto query = parsed(
      MessageWriter().header(0x1234, 0x0100, 1, 0, 0, 1).question("a.example", 1).opt(4096, 3).bytes());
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
  EXPECT_EQ(DNSMessageBuilder::errorHeader(0x0102, 0x0110, DNSResponseCode::refused),
            (DNSBytes{0x01, 0x02, 0x81, 0x85, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(DNSMessageBuilder::errorHeader(0xFFFF, 0xFFFF, DNSResponseCode::formatError),
            (DNSBytes{0xFF, 0xFF, 0xF9, 0x81, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(DNSMessageBuilder::errorHeader(0, 0x2000, DNSResponseCode::notImplemented),
            (DNSBytes{0, 0, 0xA0, 0x84, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DNSMessageBuilderTruncate, KeepsHeaderAndQuestionOnly) {
  const auto query = parsed(simpleQuery("Many.Example", DNSRecordType::a, 4096, 0x5151));
  std::vector<DNSResourceRecord> answers;
  for (std::uint8_t i = 0; i < 40; ++i) {
    answers.push_back({DNSResourceRecord::questionNamePointer(), DNSRecordType::a, 300, {10, 0, 0, i}});
  }
  DNSBytes response = DNSMessageBuilder::response(query, DNSResponseCode::nameError, answers);
  ASSERT_GT(response.size(), 600u);

  const DNSBytes truncated = DNSMessageBuilder::truncate(response, query, 512);
  const DNSBytes expected = MessageWriter().header(0x5151, 0x8383, 1).raw(query.questionBytes).bytes();
  EXPECT_EQ(truncated, expected);  // id, rcode and RD kept; TC set; no records, no OPT
  const auto header = DNSHeader::parse(truncated).value();
  EXPECT_TRUE(header.isTruncated());
  EXPECT_EQ(header.rcode(), 3);

  // Fits exactly: unchanged. Shorter than a header: unchanged.
  EXPECT_EQ(DNSMessageBuilder::truncate(response, query, response.size()), response);
  const DNSBytes stub{1, 2, 3};
  EXPECT_EQ(DNSMessageBuilder::truncate(stub, query, 2), stub);
}

TEST(DNSResponseCode, RawValues) {
  EXPECT_EQ(dnsResponseCode(0), DNSResponseCode::noError);
  EXPECT_EQ(dnsResponseCode(5), DNSResponseCode::refused);
  EXPECT_FALSE(dnsResponseCode(6));
  EXPECT_FALSE(dnsResponseCode(255));
}

}  // namespace
}  // namespace hearthwall
