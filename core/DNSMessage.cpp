/*
 * Reads and writes DNS messages as raw bytes: it parses queries, builds and shortens responses,
 * and extracts or rewrites records in answers that were received. DNSQuery::parse turns a message
 * into a name, a type, its EDNS settings and a byte copy of the question; the response builders
 * then put that copy right behind a new header. Names are handled in two ways: walkName follows
 * compression pointers to get at the labels, while DNSName::skip only finds where a name ends,
 * which is enough for stepping through records. Damaged input comes back as a DNSParseError or an
 * empty result, while exceptions are kept for records or answer lists too large for their 16-bit
 * fields. The functions keep no state between calls.
 */
#include "core/DNSMessage.h"

#include <stdexcept>
#include <string>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "core/Constants.h"

namespace hearthwall {
namespace {

constexpr std::size_t headerSize = 12;
constexpr std::uint16_t classIN = 1;

// DNS numbers are big-endian: the bytes 0x01 0x00 give 256. Nothing is checked here, so the caller
// must know that `at + 1` lies inside the message.
std::uint16_t read16(DNSByteView bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::uint32_t read32(DNSByteView bytes, std::size_t at) {
  // Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

void append16(DNSBytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void append32(DNSBytes& out, std::uint32_t value) {
  append16(out, static_cast<std::uint16_t>(value >> 16));
  append16(out, static_cast<std::uint16_t>(value));
}

void write16(DNSBytes& bytes, std::size_t at, std::uint16_t value) {
  // Overwrites in place, so both bytes must exist already, unlike append16, which grows the
  // message.
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

void write32(DNSBytes& bytes, std::size_t at, std::uint32_t value) {
  write16(bytes, at, static_cast<std::uint16_t>(value >> 16));
  write16(bytes, at + 2, static_cast<std::uint16_t>(value));
}

void appendHeader(DNSBytes& out, const DNSHeader& header) {
  append16(out, header.id);
  append16(out, header.flags);
  append16(out, header.questionCount);
  append16(out, header.answerCount);
  append16(out, header.authorityCount);
  append16(out, header.additionalCount);
}

// Walks the labels of the name at `start`, handing each to `onLabel` as a view into the message,
// and gives the offset behind the name. Every pointer must land strictly below the start of the
// run of labels it ends, so each jump goes lower than the last and the walk always terminates.
template <class OnLabel>
DNSParseResult<std::size_t> walkName(DNSByteView message, std::size_t start, OnLabel&& onLabel) {
  const std::size_t size = message.size();
  if (start >= size) return DNSParseError::truncated();
  std::size_t position = start;
  // For a name starting at 30, the first pointer must aim below 30. If it aims at 12, a pointer
  // met in the labels from there must aim below 12. A pointer to itself or forward fails at once.
  std::size_t pointerLimit = start;
  int pointers = 0;
  // Counts the name as if written out without pointers: "a.bc" gives 1 + 2 + 3 = 6. Pointer bytes
  // add nothing, so a short message can't unfold into a name beyond the limit.
  std::size_t wireLength = 1;  // the final zero byte
  std::size_t end = 0;         // 0: no pointer followed yet (a name never ends at offset 0)
  for (;;) {
    const std::uint8_t length = message[position];
    switch (length & 0xC0) {
      case 0xC0: {
        if (position + 1 >= size) return DNSParseError::truncated();
        if (++pointers > DNSName::maxPointers) return DNSParseError::pointerLoop();
        // The target is the lower 14 bits of the two bytes: 0xC0 0x0C gives 12, 0xC1 0x02 gives
        // 258.
        const std::size_t target = (std::size_t{length & 0x3Fu} << 8) | message[position + 1];
        if (target >= pointerLimit) return DNSParseError::pointerLoop();
        // Only the first pointer sets the end, since later ones lie elsewhere in the message. A
        // name at 30 with a three-letter label and then a pointer at 34 ends at 36, wherever the
        // pointer leads.
        if (end == 0) end = position + 2;
        position = target;
        pointerLimit = target;
        break;
      }
      case 0x40:
      case 0x80: return DNSParseError::badLabel();
      default: {
        if (length == 0) return end != 0 ? end : position + 1;
        // The two upper bits are clear here, so a label has at most 63 bytes.
        if (position + 1 + length > size) return DNSParseError::truncated();
        wireLength += std::size_t{length} + 1;
        if (wireLength > DNSName::maxWireLength) return DNSParseError::nameTooLong();
        // Labels are handed over before the rest of the name is checked. When a later byte fails,
        // the caller holds a partial name and must discard it, as both callers here do by
        // returning the error.
        onLabel(message.subspan(position + 1, length));
        position += std::size_t{length} + 1;
        break;
      }
    }
    // Keeps the read at the top of the loop inside the message when the last label ends exactly at
    // its end without a final zero byte.
    if (position >= size) return DNSParseError::truncated();
  }
}

// Appends one label decoded as UTF-8 (bad sequences become U+FFFD) and lowercased with the
// locale-independent Unicode mapping. Plain ASCII, by far the common case, skips ICU.
void appendLabelText(std::string& out, DNSByteView label) {
  bool ascii = true;
  for (const std::uint8_t byte : label) ascii = ascii && byte < 0x80;
  if (ascii) {
    for (const std::uint8_t byte : label) {
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
    }
    return;
  }
  // UTF-8 never needs more UTF-16 units than bytes, and a lowercase mapping at most triples a unit.
  const auto units = static_cast<int32_t>(label.size());
  std::u16string decoded(label.size(), u'\0');
  int32_t decodedLength = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(decoded.data(), units, &decodedLength, reinterpret_cast<const char*>(label.data()), units,
                       0xFFFD, nullptr, &status);
  // A result that fills the buffer exactly leaves no room for a terminator. ICU reports that as a
  // warning, which U_FAILURE doesn't count, and the lengths it returns are used instead of a
  // terminator.
  if (U_FAILURE(status)) return;
  std::u16string lowered(label.size() * 3, u'\0');
  status = U_ZERO_ERROR;
  const int32_t loweredLength = u_strToLower(lowered.data(), units * 3, decoded.data(), decodedLength, "", &status);
  if (U_FAILURE(status)) return;
  // One UTF-16 unit becomes at most three UTF-8 bytes; a surrogate pair becomes four, which is
  // less than the six reserved for its two units.
  std::string utf8(static_cast<std::size_t>(loweredLength) * 3, '\0');
  int32_t utf8Length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), loweredLength * 3, &utf8Length, lowered.data(), loweredLength, &status);
  if (U_FAILURE(status)) return;
  out.append(utf8.data(), static_cast<std::size_t>(utf8Length));
}

// Offset behind the questions of a message whose header reads, or the first error.
DNSParseResult<std::size_t> skipQuestions(DNSByteView message, std::uint16_t count) {
  // With a count of 0 the result is 12, directly behind the header.
  std::size_t position = headerSize;
  for (std::uint16_t i = 0; i < count; ++i) {
    const auto end = DNSName::skip(message, position);
    if (!end) return end.error();
    position = *end + 4;  // QTYPE and QCLASS; their presence is checked by the next read
  }
  return position;
}

}  // namespace

std::optional<DNSResponseCode> dnsResponseCode(std::uint8_t raw) {
  // Rejecting larger values before the cast keeps codes beyond `refused` from turning into enum
  // values without a name.
  if (raw > static_cast<std::uint8_t>(DNSResponseCode::refused)) return std::nullopt;
  return static_cast<DNSResponseCode>(raw);
}

const char* DNSParseError::what() const noexcept {
  switch (kind_) {
    case DNSParseErrorKind::unsupportedQuestionCount: return "unsupportedQuestionCount";
    case DNSParseErrorKind::truncated: return "truncated";
    case DNSParseErrorKind::badLabel: return "badLabel";
    case DNSParseErrorKind::pointerLoop: return "pointerLoop";
    case DNSParseErrorKind::nameTooLong: return "nameTooLong";
    case DNSParseErrorKind::notAQuery: return "notAQuery";
  }
  return "DNSParseError";
}

DNSParseResult<DNSHeader> DNSHeader::parse(DNSByteView bytes) {
  // Only the 12 header bytes are required. The counts are taken as the sender claims them and
  // prove true or false only when the sections are walked.
  if (bytes.size() < headerSize) return DNSParseError::truncated();
  return DNSHeader{read16(bytes, 0), read16(bytes, 2), read16(bytes, 4),
                   read16(bytes, 6), read16(bytes, 8), read16(bytes, 10)};
}

DNSParseResult<DNSQuery> DNSQuery::parse(DNSByteView bytes) {
  const auto header = DNSHeader::parse(bytes);
  if (!header) return header.error();
  if (header->isResponse()) return DNSParseError::notAQuery();
  // The rest of the parse and the response builders assume exactly one question.
  if (header->questionCount != 1) return DNSParseError::unsupportedQuestionCount(header->questionCount);

  DNSQuery query;
  query.header = *header;
  // Separators go before every label but the first, so the root name, which has no labels, stays
  // an empty string.
  bool first = true;
  const auto nameEnd = walkName(bytes, headerSize, [&](DNSByteView label) {
    if (!first) query.name.push_back('.');
    first = false;
    appendLabelText(query.name, label);
  });
  if (!nameEnd) return nameEnd.error();
  const std::size_t questionEnd = *nameEnd + 4;
  if (questionEnd > bytes.size()) return DNSParseError::truncated();
  query.type = read16(bytes, *nameEnd);
  query.qclass = read16(bytes, *nameEnd + 2);
  // The question is kept byte for byte, with the sender's upper and lower case, while `name` is
  // lower-cased for comparing. Responses repeat these bytes.
  query.questionBytes.assign(bytes.begin() + headerSize, bytes.begin() + static_cast<std::ptrdiff_t>(questionEnd));

  // OPT may sit in any section; a damaged record only ends the scan, never the parse.
  const std::size_t records = std::size_t{header->answerCount} + header->authorityCount + header->additionalCount;
  std::size_t position = questionEnd;
  for (std::size_t i = 0; i < records; ++i) {
    const auto record = DNSName::readRecord(bytes, position);
    if (!record) break;
    if (record->type == DNSRecordType::opt) {
      query.hasEDNS = true;
      // OPT reuses the class field for the sender's UDP size. Values below 512, the least every
      // DNS peer must accept, are raised: 0 becomes 512, while 1232 stays.
      query.ednsUDPSize = record->rclass < 512 ? std::uint16_t{512} : record->rclass;
      // OPT also reuses the TTL: the second byte is the EDNS version and bit 15 is DO. A TTL of
      // 0x00018000 means version 1 with DO set.
      query.ednsVersion = static_cast<std::uint8_t>((record->ttl >> 16) & 0xFF);
      query.dnssecOK = (record->ttl & 0x8000) != 0;
      // When there are several OPT records, the fields above hold the values of the last one, and
      // the count lets the caller notice the repetition.
      ++query.optRecordCount;
    }
    position = record->end;
  }
  query.raw.assign(bytes.begin(), bytes.end());
  return query;
}

namespace DNSName {

DNSParseResult<Labels> readLabels(DNSByteView message, std::size_t offset) {
  Labels result;
  // The labels are copied with their case unchanged, so they outlive the message. `end` is the
  // offset behind the name as it stands at `offset`, not behind a pointer's target.
  const auto end = walkName(message, offset,
                            [&](DNSByteView label) { result.labels.emplace_back(label.begin(), label.end()); });
  if (!end) return end.error();
  result.end = *end;
  return result;
}

std::string text(const std::vector<DNSBytes>& labels) {
  std::string result;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) result.push_back('.');
    appendLabelText(result, labels[i]);
  }
  return result;
}

DNSParseResult<std::size_t> skip(DNSByteView message, std::size_t offset) {
  std::size_t position = offset;
  for (;;) {
    if (position >= message.size()) return DNSParseError::truncated();
    const std::uint8_t length = message[position];
    switch (length & 0xC0) {
      // A pointer always ends a name, so its target is neither followed nor checked. If its second
      // byte is missing, the result is one past the message; callers must compare it with the size
      // before they read there.
      case 0xC0: return position + 2;
      case 0x40:
      case 0x80: return DNSParseError::badLabel();
      default:
        if (length == 0) return position + 1;
        position += std::size_t{length} + 1;
    }
  }
}

DNSParseResult<RecordInfo> readRecord(DNSByteView message, std::size_t offset) {
  const auto nameEnd = skip(message, offset);
  if (!nameEnd) return nameEnd.error();
  const std::size_t fields = *nameEnd;
  // Behind the name come ten fixed bytes: type 2, class 2, TTL 4 and data length 2. With the name
  // ending at 30, the TTL is at 34, the length at 38 and the data starts at 40.
  if (fields + 10 > message.size()) return DNSParseError::truncated();
  RecordInfo info;
  info.type = read16(message, fields);
  info.rclass = read16(message, fields + 2);
  info.ttl = read32(message, fields + 4);
  info.rdata.begin = fields + 10;
  info.rdata.end = info.rdata.begin + read16(message, fields + 8);
  // From here on callers may slice the message by `rdata` without a check of their own, since both
  // offsets lie within it.
  if (info.rdata.end > message.size()) return DNSParseError::truncated();
  info.end = info.rdata.end;
  return info;
}

DNSBytes encode(std::string_view name) {
  DNSBytes out;
  // One length byte per label replaces the dots, plus one for the first label and the final zero:
  // "a.bc" takes 6 bytes.
  out.reserve(name.size() + 2);
  std::size_t position = 0;
  while (position <= name.size()) {
    const std::size_t dot = std::min(name.find('.', position), name.size());
    // A label is cut at 63 bytes because the two upper bits of its length byte have another
    // meaning; a length of 192 would read as a pointer. Empty pieces, as after a trailing dot, are
    // dropped below, since a zero length would end the name early.
    const std::string_view piece = name.substr(position, dot - position).substr(0, 63);
    if (!piece.empty()) {
      out.push_back(static_cast<std::uint8_t>(piece.size()));
      out.insert(out.end(), piece.begin(), piece.end());
    }
    position = dot + 1;
  }
  out.push_back(0);
  return out;
}

}  // namespace DNSName

const DNSBytes& DNSResourceRecord::questionNamePointer() {
  // Read as walkName reads it, this points to offset 12, where the question's name starts. As an
  // owner it fits only messages whose question directly follows the header.
  static const DNSBytes pointer{0xC0, 0x0C};
  return pointer;
}

void DNSResourceRecord::appendTo(DNSBytes& message) const {
  // Checked before anything is appended, so a throw leaves the message as it was, and the cast of
  // the length below loses nothing.
  if (rdata.size() > 0xFFFF) throw std::length_error("DNS record data longer than 65535 bytes");
  message.insert(message.end(), owner.begin(), owner.end());
  append16(message, type);
  append16(message, classIN);
  append32(message, ttl);
  append16(message, static_cast<std::uint16_t>(rdata.size()));
  message.insert(message.end(), rdata.begin(), rdata.end());
}

DNSBytes DNSResourceRecord::serialize() const {
  DNSBytes out;
  out.reserve(owner.size() + 10 + rdata.size());
  appendTo(out);
  return out;
}

namespace DNSMessageBuilder {

const DNSBytes& optRecord() {
  // Shared by all responses; bits that belong to a single response are set in the copy inside that
  // message, never here.
  static const DNSBytes record{0x00, 0x00, 0x29, 0x04, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  return record;
}

DNSBytes query(std::uint16_t id, std::string_view name, std::uint16_t type) {
  DNSBytes out;
  // The encoded name takes up to two bytes more than its text, and type and class take four:
  // together the 6.
  out.reserve(headerSize + name.size() + 6);
  // 0x0100 sets only RD, which asks the server to resolve recursively.
  appendHeader(out, DNSHeader{id, 0x0100, 1, 0, 0, 0});
  const DNSBytes encoded = DNSName::encode(name);
  out.insert(out.end(), encoded.begin(), encoded.end());
  append16(out, type);
  append16(out, classIN);
  return out;
}

namespace {

// `response` with the given upper eight bits of a 12-bit extended RCODE in the OPT record.
DNSBytes responseWithExtendedCode(const DNSQuery& query, std::uint8_t headerCode, std::uint8_t extendedCode,
                                  const std::vector<DNSResourceRecord>& answers) {
  if (answers.size() > 0xFFFF) throw std::length_error("more than 65535 DNS answers");
  std::size_t size = headerSize + query.questionBytes.size() + (query.hasEDNS ? optRecord().size() : 0);
  for (const auto& answer : answers) size += answer.owner.size() + 10 + answer.rdata.size();
  DNSBytes out;
  out.reserve(size);
  // Keeps the opcode, RD and CD of the query and sets QR and RA; the other flags are cleared. A
  // query with 0x0120 answered with code 3 gives 0x0100 | 0x8080 | 3 = 0x8183.
  const auto flags = static_cast<std::uint16_t>((query.header.flags & 0x7910) | 0x8080 | (headerCode & 0x0F));
  appendHeader(out, DNSHeader{query.header.id, flags, 1, static_cast<std::uint16_t>(answers.size()), 0,
                              static_cast<std::uint16_t>(query.hasEDNS ? 1 : 0)});
  // The question must come first: answers owned by questionNamePointer rely on its name being at
  // offset 12.
  out.insert(out.end(), query.questionBytes.begin(), query.questionBytes.end());
  for (const auto& answer : answers) answer.appendTo(out);
  // An OPT record goes only to clients that sent one, and the additional count in the header above
  // depends on the same condition.
  if (query.hasEDNS) {
    const std::size_t opt = out.size();
    out.insert(out.end(), optRecord().begin(), optRecord().end());
    out[opt + 5] = extendedCode;               // the TTL's first byte
    if (query.dnssecOK) out[opt + 7] |= 0x80;  // DO, the top bit of the TTL's flags half
  }
  return out;
}

}  // namespace

DNSBytes response(const DNSQuery& query, DNSResponseCode code, const std::vector<DNSResourceRecord>& answers) {
  return responseWithExtendedCode(query, static_cast<std::uint8_t>(code), 0, answers);
}

DNSBytes badVersionResponse(const DNSQuery& query) {
  // The header has room for four bits of the code, and the rest goes into OPT; 16 would split into
  // 0 and 1. The query must have EDNS, because without an OPT record the upper part would be lost.
  return responseWithExtendedCode(query, badVersion & 0x0F, static_cast<std::uint8_t>(badVersion >> 4), {});
}

DNSBytes errorHeader(std::uint16_t id, std::uint16_t flags, DNSResponseCode code) {
  DNSBytes out;
  out.reserve(headerSize);
  // Needs only the id and flags, so it can answer a message whose question couldn't be parsed. All
  // counts are 0 as no section follows. Flags of 0x0100 with code 1 become 0x8181.
  appendHeader(
      out, DNSHeader{id, static_cast<std::uint16_t>((flags & 0x7900) | 0x8080 | static_cast<std::uint16_t>(code)), 0, 0,
                     0, 0});
  return out;
}

namespace {

// The first OPT record of `response`, written anew with a root owner, its options dropped when the
// whole record would pass `room` bytes; empty when it has none or a record before it is unreadable.
DNSBytes optRecordOf(DNSByteView response, std::size_t room) {
  const auto header = DNSHeader::parse(response);
  if (!header) return {};
  const auto start = skipQuestions(response, header->questionCount);
  if (!start) return {};
  const std::size_t records = std::size_t{header->answerCount} + header->authorityCount + header->additionalCount;
  std::size_t position = *start;
  for (std::size_t i = 0; i < records; ++i) {
    const auto record = DNSName::readRecord(response, position);
    if (!record) return {};
    if (record->type == DNSRecordType::opt) {
      std::size_t options = record->rdata.end - record->rdata.begin;
      // The 11 bytes are the root owner and the ten fixed fields. With 30 bytes of room, 24 bytes
      // of options would make 35, so they are dropped as a whole; cutting them could leave half an
      // option.
      if (11 + options > room) options = 0;
      // The new root owner replaces whatever the record had, since a compressed owner could point
      // into bytes that truncate removes.
      DNSBytes opt{0};
      opt.reserve(11 + options);
      append16(opt, DNSRecordType::opt);
      append16(opt, record->rclass);
      append32(opt, record->ttl);
      append16(opt, static_cast<std::uint16_t>(options));
      const auto data = response.begin() + static_cast<std::ptrdiff_t>(record->rdata.begin);
      opt.insert(opt.end(), data, data + static_cast<std::ptrdiff_t>(options));
      return opt;
    }
    position = record->end;
  }
  return {};
}

}  // namespace

DNSBytes truncate(DNSBytes response, const DNSQuery& query, std::size_t limit) {
  // A response that fits is returned untouched, and one shorter than a header has no flags to
  // change.
  if (response.size() <= limit || response.size() < headerSize) return response;
  const std::size_t kept = headerSize + query.questionBytes.size();
  // Must run before the resize, which throws away the record it reads. With a limit of 512 and a
  // question of 30 bytes, the room is 512 - 42 = 470.
  const DNSBytes opt = query.hasEDNS ? optRecordOf(response, limit > kept ? limit - kept : 0) : DNSBytes{};
  response.resize(headerSize);
  // Sets TC, which tells the client to ask again over TCP. The id, the response code and the other
  // flags remain.
  write16(response, 2, static_cast<std::uint16_t>(read16(response, 2) | 0x0200));
  // The question is taken from the query, so the count is 1 whatever the response claimed.
  write16(response, 4, 1);
  write16(response, 6, 0);
  write16(response, 8, 0);
  write16(response, 10, opt.empty() ? 0 : 1);
  response.insert(response.end(), query.questionBytes.begin(), query.questionBytes.end());
  response.insert(response.end(), opt.begin(), opt.end());
  return response;
}

}  // namespace DNSMessageBuilder

namespace DNSResponseReader {

DNSParseResult<Answers> answers(DNSByteView response, std::uint16_t type) {
  const auto header = DNSHeader::parse(response);
  if (!header) return header.error();
  auto position = skipQuestions(response, header->questionCount);
  if (!position) return position.error();
  Answers result;
  // Set even when no record matches, so the caller can tell an empty answer from an error code
  // sent by the server.
  result.rcode = header->rcode();
  std::size_t offset = *position;
  for (std::uint16_t i = 0; i < header->answerCount; ++i) {
    const auto record = DNSName::readRecord(response, offset);
    // An unreadable record fails the whole call, even after earlier matches, so a partial list
    // never passes for a complete one. The other sections aren't read.
    if (!record) return record.error();
    if (record->type == type && record->rclass == classIN) {
      result.records.push_back(Answer{DNSBytes(response.begin() + static_cast<std::ptrdiff_t>(record->rdata.begin),
                                               response.begin() + static_cast<std::ptrdiff_t>(record->rdata.end)),
                                      record->ttl});
    }
    offset = record->end;
  }
  return result;
}

std::optional<DNSByteView> questionSection(DNSByteView message) {
  const auto header = DNSHeader::parse(message);
  if (!header || header->questionCount != 1) return std::nullopt;
  const auto nameEnd = DNSName::skip(message, headerSize);
  if (!nameEnd || *nameEnd + 4 > message.size()) return std::nullopt;
  // The result is a view, valid only while the message's bytes stay in place. With the name ending
  // at 29, it covers offsets 12 to 32, 21 bytes including type and class.
  return message.subspan(headerSize, *nameEnd + 4 - headerSize);
}

DNSBytes capTTLs(DNSBytes response, std::uint32_t cap) {
  const auto header = DNSHeader::parse(response);
  if (!header) return response;
  const auto start = skipQuestions(response, header->questionCount);
  if (!start) return response;
  const std::size_t records = std::size_t{header->answerCount} + header->authorityCount + header->additionalCount;

  // Validate every record first so that a damaged one leaves the message exactly as it came.
  bool rewrite = false;
  std::size_t offset = *start;
  for (std::size_t i = 0; i < records; ++i) {
    const auto record = DNSName::readRecord(response, offset);
    if (!record) return response;
    // OPT is left out because its TTL field holds version and flags, which a cap would corrupt.
    rewrite = rewrite || (record->type != DNSRecordType::opt && record->ttl > cap);
    offset = record->end;
  }
  if (!rewrite) return response;

  offset = *start;
  for (std::size_t i = 0; i < records; ++i) {
    // value() can't fail here: the first pass read the same records, and the rewriting changes
    // neither their lengths nor their offsets.
    const auto record = DNSName::readRecord(response, offset).value();
    // The TTL starts six bytes before the data, ahead of the 2-byte length: with data at 40 it is
    // at 34. A cap of 300 turns 3600 into 300 and leaves 60 alone.
    if (record.type != DNSRecordType::opt && record.ttl > cap) write32(response, record.rdata.begin - 6, cap);
    offset = record.end;
  }
  return response;
}

}  // namespace DNSResponseReader

}  // namespace hearthwall
