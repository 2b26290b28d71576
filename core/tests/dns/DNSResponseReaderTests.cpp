/*
 * Checks what is read from, or rewritten in, the reply of a DNS server: the records of one type,
 * the raw question, and a copy with capped TTLs. Reading answers stops at the end of the answer
 * section, whereas capping has to walk every section and so reacts to damage anywhere in the
 * message. Failure looks different for each operation: a typed error, an empty optional, or the
 * input unchanged. The replies are built by hand, and the CNAME target below is shared by several
 * of them.
 */
#include <gtest/gtest.h>

#include "core/Constants.h"
#include "core/DNSMessage.h"
#include "dns/DNSFixtures.h"

namespace hearthwall {
namespace {

using testing::MessageWriter;
using testing::pointerTo;
using Answer = DNSResponseReader::Answer;

// Serves both as RDATA of a CNAME and as an owner name, so it is kept in its uncompressed wire
// form.
const DNSBytes target = DNSName::encode("safe.example");

TEST(DNSResponseReaderAnswers, ReturnsRecordsOfTheTypeInMessageOrder) {
  // The class CH record stands between two matching ones: it has to be stepped over without ending
  // the scan. Each answer carries the TTL of its own record; the CNAME's 300 has no influence on
  // them.
  const DNSBytes reply = MessageWriter()
                             .header(9, 0x8180, 1, 4, 1, 0)
                             .question("www.example", DNSRecordType::a)
                             .record(pointerTo(12), DNSRecordType::cname, 1, 300, target)
                             .record(target, DNSRecordType::a, 1, 60, {1, 2, 3, 4})
                             .record(target, DNSRecordType::a, 3, 60, {9, 9, 9, 9})  // class CH: skipped
                             .record(pointerTo(12), DNSRecordType::a, 1, 30, {5, 6, 7, 8})
                             .raw({0x40})  // the authority section is never read
                             .bytes();
  const auto read = DNSResponseReader::answers(reply, DNSRecordType::a);
  ASSERT_TRUE(read.ok()) << read.error().what();
  EXPECT_EQ(read->rcode, 0);
  EXPECT_EQ(read->records, (std::vector<Answer>{{{1, 2, 3, 4}, 60}, {{5, 6, 7, 8}, 30}}));

  // The RDATA of a CNAME is returned as raw wire bytes, not as dotted text.
  const auto cnames = DNSResponseReader::answers(reply, DNSRecordType::cname).value();
  EXPECT_EQ(cnames.records, (std::vector<Answer>{{target, 300}}));
}

TEST(DNSResponseReaderAnswers, ErrorsAndEmptyReplies) {
  const auto nx = DNSResponseReader::answers(MessageWriter().header(9, 0x8183, 1).question("x", 1).bytes(), 1);
  ASSERT_TRUE(nx.ok());
  EXPECT_EQ(nx->rcode, 3);
  EXPECT_TRUE(nx->records.empty());

  // Cut inside its only question but with no answers to read: still the rcode.
  const auto cutQuestion = DNSResponseReader::answers(MessageWriter().header(9, 0x8182, 1).name("x").bytes(), 1);
  // The missing type and class are tolerated because ANCOUNT is 0. A cut question in front of real
  // answers would leave their position unknown.
  ASSERT_TRUE(cutQuestion.ok());
  EXPECT_EQ(cutQuestion->rcode, 2);

  DNSBytes cutAnswer =
      MessageWriter().header(9, 0x8180, 1, 1).question("x", 1).record(pointerTo(12), 1, 1, 60, {1, 2, 3, 4}).bytes();
  cutAnswer.pop_back();
  // One missing RDATA byte fails the whole read; no partial list is returned.
  EXPECT_EQ(DNSResponseReader::answers(cutAnswer, 1).error(), DNSParseError::truncated());
  const DNSBytes badQuestion = MessageWriter().header(9, 0x8180, 1).raw({0x80, 0, 0, 1, 0, 1}).bytes();
  // ANCOUNT is 0 here too, but a malformed label is reported where a merely cut question is not.
  EXPECT_EQ(DNSResponseReader::answers(badQuestion, 1).error(), DNSParseError::badLabel());
}

TEST(DNSResponseReaderQuestionSection, OnlyASingleCompleteQuestion) {
  const DNSBytes reply = MessageWriter().header(9, 0x8180, 1, 0).question("Www.Example", 1).raw({0xFF}).bytes();
  const auto section = DNSResponseReader::questionSection(reply);
  ASSERT_TRUE(section);
  // The section points into the reply's own buffer, so the reply must outlive it and must not be
  // resized meanwhile.
  EXPECT_EQ(section->data(), reply.data() + 12);  // a view, not a copy
  EXPECT_EQ(DNSBytes(section->begin(), section->end()), DNSBytes(reply.begin() + 12, reply.end() - 1));

  // Two questions, no question and a question without its class each give an empty result.
  EXPECT_FALSE(DNSResponseReader::questionSection(
      MessageWriter().header(9, 0x8180, 2).question("a", 1).question("b", 1).bytes()));
  EXPECT_FALSE(DNSResponseReader::questionSection(MessageWriter().header(9, 0x8180, 0).bytes()));
  EXPECT_FALSE(DNSResponseReader::questionSection(MessageWriter().header(9, 0, 1).name("a").u16(1).bytes()));
}

// Answers TTL 300 and 61, authority 60, additional 10 and an OPT whose TTL field holds the DO bit.
DNSBytes replyWithTTLs(std::uint32_t a1, std::uint32_t a2, std::uint32_t ns, std::uint32_t ar) {
  // The counts 1, 2, 1, 2 must match the records written below, or the walk over the sections
  // would fail. The OPT's TTL field reads as 32768, above the caps in use, so treating it as a
  // real TTL would show up in the comparison.
  return MessageWriter()
      .header(9, 0x8180, 1, 2, 1, 2)
      .question("www.example", 1)
      .record(pointerTo(12), DNSRecordType::a, 1, a1, {1, 1, 1, 1})
      .record(pointerTo(12), DNSRecordType::a, 1, a2, {2, 2, 2, 2})
      .record(DNSName::encode("example"), 6, 1, ns, DNSBytes(22, 0))
      .record(target, DNSRecordType::a, 1, ar, {3, 3, 3, 3})
      .record(DNSBytes{0}, DNSRecordType::opt, 1232, 0x00008000, {})
      .bytes();
}

TEST(DNSResponseReaderCapTTLs, CapsEverySectionButOPT) {
  // 300 and 61 come down to 60, while 60 and 10 stay: the cap lowers values and never raises them.
  // The next line adds the largest 32-bit value and a cap of 0.
  EXPECT_EQ(DNSResponseReader::capTTLs(replyWithTTLs(300, 61, 60, 10), 60), replyWithTTLs(60, 60, 60, 10));
  EXPECT_EQ(DNSResponseReader::capTTLs(replyWithTTLs(0xFFFFFFFF, 1, 86400, 61), 0), replyWithTTLs(0, 0, 0, 0));
  const DNSBytes alreadyLow = replyWithTTLs(1, 2, 3, 4);
  EXPECT_EQ(DNSResponseReader::capTTLs(alreadyLow, 60), alreadyLow);
}

TEST(DNSResponseReaderCapTTLs, DamagedRepliesComeBackUntouched) {
  DNSBytes cutLast = replyWithTTLs(300, 61, 600, 10);
  cutLast.pop_back();  // the OPT record loses its last RDLENGTH byte
  // The damage is in the last record, after TTLs of 300, 61 and 600 that are above the cap. None
  // of them may be changed in the result, so capping is all or nothing.
  EXPECT_EQ(DNSResponseReader::capTTLs(cutLast, 60), cutLast);

  DNSBytes moreThanPresent = replyWithTTLs(300, 300, 300, 300);
  // ARCOUNT fills bytes 10 and 11, high byte first, and its low byte goes from 2 to 3.
  moreThanPresent[11] = 3;  // ARCOUNT promises a record that is not there
  EXPECT_EQ(DNSResponseReader::capTTLs(moreThanPresent, 60), moreThanPresent);

  const DNSBytes badQuestion = MessageWriter().header(9, 0x8180, 1, 1).raw({0x40}).bytes();
  EXPECT_EQ(DNSResponseReader::capTTLs(badQuestion, 60), badQuestion);
}

}  // namespace
}  // namespace hearthwall
