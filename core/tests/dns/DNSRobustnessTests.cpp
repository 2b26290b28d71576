/*
 * Runs the codec over thousands of damaged DNS messages and checks that each call returns normally
 * and that its results stay within the message. The seeds are valid messages; one test edits
 * copies of them at random, the other runs them unedited and can also save them to disk. Both pass
 * their bytes through the same check, which parses a query, builds and cuts a response from it
 * where that works, and then tries the readers for replies, names and records.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/Constants.h"
#include "core/DNSMessage.h"
#include "dns/DNSFixtures.h"

namespace hearthwall {
namespace {

using testing::MessageWriter;
using testing::pointerTo;
using testing::simpleQuery;

// Real-looking messages of every shape the codec reads: plain and EDNS queries, compressed
// replies with several sections, and a header-only refusal.
std::vector<std::pair<std::string, DNSBytes>> seedMessages() {
  const DNSBytes cname = DNSName::encode("safe.example");
  // The first member of each pair becomes a file name in the corpus test, so it has to be unique
  // and valid as one. In "reply-cname-a" the question name starts at 12 and "example.com" at 16,
  // so the owner ending in C0 10 reads as "xyz.example.com": a label followed by a pointer.
  return {
      {"query-a", simpleQuery("www.example.com", DNSRecordType::a)},
      {"query-aaaa-edns", simpleQuery("Mail.Example.ORG", DNSRecordType::aaaa, 4096)},
      {"query-https-edns-small", simpleQuery("cdn.example.net", DNSRecordType::https, 100)},
      {"query-root", MessageWriter().header(7, 0x0100, 1).raw({0}).u16(2).u16(1).bytes()},
      {"reply-cname-a", MessageWriter()
                            .header(9, 0x8180, 1, 3, 1, 1)
                            .question("www.example.com", DNSRecordType::a)
                            .record(pointerTo(12), DNSRecordType::cname, 1, 300, cname)
                            .record(cname, DNSRecordType::a, 1, 60, {1, 2, 3, 4})
                            .record({3, 'x', 'y', 'z', 0xC0, 0x10}, DNSRecordType::a, 1, 30, {5, 6, 7, 8})
                            .record(pointerTo(16), 6, 1, 900, DNSBytes(22, 1))
                            .opt(1232)
                            .bytes()},
      {"reply-nxdomain", MessageWriter().header(10, 0x8183, 1).question("nothing.example", 1).bytes()},
      {"error-header", DNSMessageBuilder::errorHeader(11, 0x0100, DNSResponseCode::refused)},
  };
}

// Every reading operation on arbitrary bytes ends in a value or a typed error, and what the
// operations return stays inside the message.
void exercise(const DNSBytes& bytes) {
  // A failing ASSERT leaves this function but not its caller, so a caller that wants to stop must
  // ask for the fatal failure itself.
  const auto query = DNSQuery::parse(bytes);
  if (query.ok()) {
    ASSERT_EQ(query->raw, bytes);
    // The question lies behind the 12 header bytes, so the two together cannot exceed the input.
    ASSERT_LE(query->questionBytes.size() + 12, bytes.size());
    ASSERT_GE(query->ednsUDPSize, 512);
    // Whatever was accepted as a query must also be good enough to answer, and the answer must be
    // readable by the codec's own reader.
    const DNSBytes response = DNSMessageBuilder::response(
        *query, DNSResponseCode::noError, {{DNSResourceRecord::questionNamePointer(), 1, 5, {1, 2, 3, 4}}});
    ASSERT_TRUE(DNSResponseReader::answers(response, 1).ok());
    const DNSBytes truncated = DNSMessageBuilder::truncate(response, *query, 512);
    // The bound is not 512: the header and question are kept even when they alone are longer than
    // the client's size.
    ASSERT_LE(truncated.size(), std::max<std::size_t>(response.size(), 12 + query->questionBytes.size()));
  }
  (void)DNSResponseReader::answers(bytes, DNSRecordType::a);
  const DNSBytes capped = DNSResponseReader::capTTLs(bytes, 60);
  ASSERT_EQ(capped.size(), bytes.size());
  if (const auto section = DNSResponseReader::questionSection(bytes)) {
    ASSERT_GE(section->data(), bytes.data());
    ASSERT_LE(section->data() + section->size(), bytes.data() + bytes.size());
  }
  // Starts at every seventh offset, so names and records are also read from the middle of fields.
  // The results are dropped; what counts is that the calls return.
  for (std::size_t offset = 0; offset < bytes.size(); offset += 7) {
    (void)DNSName::readLabels(bytes, offset);
    (void)DNSName::readRecord(bytes, offset);
  }
}

TEST(DNSRobustness, MutatedMessagesNeverEscapeTheBuffer) {
  // With a fixed seed the generator yields the same numbers on every platform, so a failing round
  // can be repeated. Plain remainders keep it that way, since the standard leaves the results of
  // its distributions open.
  std::mt19937 random(20240611);
  const auto seeds = seedMessages();
  for (int round = 0; round < 6000; ++round) {
    DNSBytes bytes = seeds[random() % seeds.size()].second;
    const int edits = 1 + static_cast<int>(random() % 4);
    // A cut at position 0 empties the message, and the next edit would take a remainder by zero,
    // hence the check in the loop condition.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 5) {
        case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
        // The low two bits become the high part of the offset, so the targets range from 0 to
        // 1023, inside and beyond these short messages.
        case 1: bytes[at] = static_cast<std::uint8_t>(0xC0 | (random() % 4)); break;  // a pointer
        case 2: bytes.resize(at); break;                                              // cut
        case 3:
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random()));
          break;
        default: bytes[at] = static_cast<std::uint8_t>(random() % 64); break;  // a label length
      }
    }
    exercise(bytes);
    // Without this the loop would go on after a failure and bury the first one under later rounds.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Writes the seeds as files for the fuzzer's corpus when HEARTHWALL_DNS_CORPUS names a directory.
TEST(DNSRobustness, WritesSeedCorpusOnRequest) {
  const char* directory = std::getenv("HEARTHWALL_DNS_CORPUS");
  for (const auto& [name, bytes] : seedMessages()) {
    // Runs even when no directory is given, so the unedited seeds are checked in every test run.
    exercise(bytes);
    if (directory == nullptr) continue;
    std::filesystem::create_directories(directory);
    // Binary mode matters on platforms that translate line ends: a byte 0x0A would otherwise be
    // written as two.
    std::ofstream(std::filesystem::path(directory) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace
}  // namespace hearthwall
