// Feeds arbitrary bytes to every DNS reading operation, and what parses back through the writers.
// Any crash, sanitizer report or broken invariant (a trap) is a finding.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "core/DNSMessage.h"

using namespace hearthwall;
using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const DNSByteView bytes(data, size);

  if (const auto query = DNSQuery::parse(bytes)) {
    check(query->raw.size() == size);
    check(query->questionBytes.size() + 12 <= size);
    check(query->ednsUDPSize >= 512 && query->udpResponseLimit() <= 4096);
    const DNSResourceRecord answer{DNSResourceRecord::questionNamePointer(), query->type, 300, {192, 0, 2, 53}};
    const DNSBytes response = DNSMessageBuilder::response(*query, DNSResponseCode::noError, {answer});
    const auto section = DNSResponseReader::questionSection(response);
    check(section && section->size() == query->questionBytes.size());
    check(DNSResponseReader::answers(response, query->type).ok());
    const DNSBytes truncated = DNSMessageBuilder::truncate(response, *query, 12 + query->questionBytes.size());
    check(DNSHeader::parse(truncated).ok());
    (void)DNSMessageBuilder::errorHeader(query->header.id, query->header.flags, DNSResponseCode::formatError);
  }

  const std::uint16_t type = size > 0 ? data[0] : 1;
  if (const auto answers = DNSResponseReader::answers(bytes, type)) {
    for (const auto& record : answers->records) check(record.data.size() <= size);
  }
  const DNSBytes capped = DNSResponseReader::capTTLs(DNSBytes(bytes.begin(), bytes.end()), 60);
  check(capped.size() == size);
  if (const auto section = DNSResponseReader::questionSection(bytes)) {
    check(section->data() >= data && section->data() + section->size() <= data + size);
  }

  for (std::size_t offset = 0; offset < size && offset < 64; ++offset) {
    if (const auto labels = DNSName::readLabels(bytes, offset)) {
      check(labels->end <= size);
      (void)DNSName::text(labels->labels);
    }
    if (const auto record = DNSName::readRecord(bytes, offset)) check(record->end <= size);
  }
  return 0;
}
