#pragma once
// The DNS wire format on plain byte arrays: headers, names with compression pointers, questions,
// resource records and the EDNS OPT record. Stateless pure functions over immutable values, so any
// thread may call them; the daemon's responder runs them on every datagram it receives.
//
// Reading operations never throw on bad input: they return a DNSParseResult that holds either the
// value or the DNSParseError that stopped the read (value() rethrows that error for callers that
// prefer exceptions). Every read is bounded by the message length and the pointer rules below, so
// hostile bytes end in an error, never a crash or an endless loop.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace hearthwall {

using DNSBytes = std::vector<std::uint8_t>;
using DNSByteView = std::span<const std::uint8_t>;

// Response codes the system sends; other raw values are not represented.
// How a client's message reached the server; only UDP answers are fitted to a size limit.
enum class DNSTransport { udp, tcp };

enum class DNSResponseCode : std::uint8_t {
  noError = 0,
  formatError = 1,
  serverFailure = 2,
  nameError = 3,
  notImplemented = 4,
  refused = 5,
};

// Nothing for raw values outside 0-5.
std::optional<DNSResponseCode> dnsResponseCode(std::uint8_t raw);

enum class DNSParseErrorKind : std::uint8_t {
  unsupportedQuestionCount,  // a query's QDCOUNT is not 1 (questionCount() holds it)
  truncated,                 // the message ends before a field or name that must be read
  badLabel,                  // a length byte with top bits 01 or 10
  pointerLoop,               // more than 32 pointers, or one that does not point backwards
  nameTooLong,               // a name's wire length exceeds 255 bytes
  notAQuery,                 // QR set in a message given to the query parser
};

// Why a message could not be read. A small value (no message text, no allocation) that is also
// throwable, so the hot path can return it and other callers can throw it.
class DNSParseError : public std::exception {
 public:
  explicit DNSParseError(DNSParseErrorKind kind, std::uint16_t questionCount = 0) noexcept
      : kind_(kind), questionCount_(questionCount) {}

  static DNSParseError unsupportedQuestionCount(std::uint16_t count) noexcept {
    return DNSParseError(DNSParseErrorKind::unsupportedQuestionCount, count);
  }
  static DNSParseError truncated() noexcept { return DNSParseError(DNSParseErrorKind::truncated); }
  static DNSParseError badLabel() noexcept { return DNSParseError(DNSParseErrorKind::badLabel); }
  static DNSParseError pointerLoop() noexcept { return DNSParseError(DNSParseErrorKind::pointerLoop); }
  static DNSParseError nameTooLong() noexcept { return DNSParseError(DNSParseErrorKind::nameTooLong); }
  static DNSParseError notAQuery() noexcept { return DNSParseError(DNSParseErrorKind::notAQuery); }

  DNSParseErrorKind kind() const noexcept { return kind_; }
  // The offending QDCOUNT for unsupportedQuestionCount; 0 for every other kind.
  std::uint16_t questionCount() const noexcept { return questionCount_; }
  // The case name, e.g. "truncated"; for diagnostics only.
  const char* what() const noexcept override;

  friend bool operator==(const DNSParseError& a, const DNSParseError& b) noexcept {
    return a.kind_ == b.kind_ && a.questionCount_ == b.questionCount_;
  }

 private:
  DNSParseErrorKind kind_;
  std::uint16_t questionCount_;
};

// Either a value or the error that prevented reading it.
template <class T>
class DNSParseResult {
 public:
  DNSParseResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}   // NOLINT: implicit by design
  DNSParseResult(DNSParseError error) : state_(std::in_place_index<1>, error) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // The value; throws the DNSParseError when the read failed.
  const T& value() const& {
    if (!ok()) throw std::get<1>(state_);
    return std::get<0>(state_);
  }
  T value() && {
    if (!ok()) throw std::get<1>(state_);
    return std::get<0>(std::move(state_));
  }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }

  // Precondition: !ok().
  const DNSParseError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, DNSParseError> state_;
};

// The 12-byte message header.
struct DNSHeader {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::uint16_t questionCount = 0;
  std::uint16_t answerCount = 0;
  std::uint16_t authorityCount = 0;
  std::uint16_t additionalCount = 0;

  // Reads the first 12 bytes; fewer fail with truncated. Later bytes are not looked at.
  static DNSParseResult<DNSHeader> parse(DNSByteView bytes);

  bool isResponse() const { return (flags & 0x8000) != 0; }
  std::uint8_t opcode() const { return static_cast<std::uint8_t>((flags >> 11) & 0x0F); }
  bool isTruncated() const { return (flags & 0x0200) != 0; }
  bool recursionDesired() const { return (flags & 0x0100) != 0; }
  bool checkingDisabled() const { return (flags & 0x0010) != 0; }
  std::uint8_t rcode() const { return static_cast<std::uint8_t>(flags & 0x000F); }

  friend bool operator==(const DNSHeader&, const DNSHeader&) = default;
};

// A parsed query: the header, its single question and what its OPT record announced.
struct DNSQuery {
  DNSHeader header;  // as read; questionCount is 1
  // The question name: labels decoded as UTF-8 (bad sequences become U+FFFD), lowercased,
  // joined by "."; no trailing dot; the root name is "".
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t qclass = 0;
  // The question exactly as received (offset 12 through QCLASS), letter case and pointers kept.
  DNSBytes questionBytes;
  bool hasEDNS = false;
  // UDP payload size announced by the OPT record in bytes, never below 512; 512 without one.
  std::uint16_t ednsUDPSize = 512;
  // The EDNS version the OPT record asks for (the second byte of its TTL); 0 without one.
  std::uint8_t ednsVersion = 0;
  // The OPT record's DO bit (the top bit of its flags): the client takes DNSSEC records. An answer
  // must carry it back as it came (RFC 3225).
  bool dnssecOK = false;
  // How many OPT records the scan found: a message may carry at most one.
  std::uint16_t optRecordCount = 0;
  DNSBytes raw;  // the whole message that was parsed

  // Header, QR clear, QDCOUNT 1, the question; then a scan of every later record for OPT that
  // stops quietly at the first record it cannot read.
  static DNSParseResult<DNSQuery> parse(DNSByteView bytes);

  // The largest UDP answer the client accepts, in bytes: 512 without EDNS, else the announced
  // size capped at 4096.
  std::size_t udpResponseLimit() const { return hasEDNS ? (ednsUDPSize > 4096 ? 4096 : ednsUDPSize) : 512; }

  friend bool operator==(const DNSQuery&, const DNSQuery&) = default;
};

namespace DNSName {

// The most compression pointers followed while reading one name.
inline constexpr int maxPointers = 32;
// The longest wire form of a name, in bytes (length bytes, label bytes and the final zero).
inline constexpr std::size_t maxWireLength = 255;

// Where one resource record lies within a message (byte offsets from the message start).
struct RecordInfo {
  std::uint16_t type = 0;
  std::uint16_t rclass = 0;
  std::uint32_t ttl = 0;  // seconds
  // Half-open range of the record data: [begin, end).
  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const Range&, const Range&) = default;
  } rdata;
  std::size_t end = 0;  // just behind the record

  friend bool operator==(const RecordInfo&, const RecordInfo&) = default;
};

struct Labels {
  std::vector<DNSBytes> labels;  // in order, root excluded
  std::size_t end = 0;           // just behind the name (behind its first pointer when it has one)

  friend bool operator==(const Labels&, const Labels&) = default;
};

// The labels of the name starting at `offset`, following pointers that must each point strictly
// below where the run of labels they end began.
DNSParseResult<Labels> readLabels(DNSByteView message, std::size_t offset);

// The text form DNSQuery::name holds.
std::string text(const std::vector<DNSBytes>& labels);

// The offset just behind the name starting at `offset`, without following pointers.
DNSParseResult<std::size_t> skip(DNSByteView message, std::size_t offset);

// The resource record starting at `offset`.
DNSParseResult<RecordInfo> readRecord(DNSByteView message, std::size_t offset);

// Wire form of a dotted name: empty pieces dropped, each label cut to its first 63 bytes, letter
// case kept, no overall length limit. "" and "." give the root (a single zero byte).
DNSBytes encode(std::string_view name);

}  // namespace DNSName

// A record of class IN to write into a response.
struct DNSResourceRecord {
  DNSBytes owner;  // owner name already in wire form
  std::uint16_t type = 0;
  std::uint32_t ttl = 0;  // seconds
  DNSBytes rdata;         // at most 65535 bytes

  // C0 0C: a pointer to the question name, which every message carries at offset 12.
  static const DNSBytes& questionNamePointer();

  // Owner, TYPE, class IN, TTL, RDLENGTH, data. Throws std::length_error for data over 65535 bytes.
  DNSBytes serialize() const;
  void appendTo(DNSBytes& message) const;

  friend bool operator==(const DNSResourceRecord&, const DNSResourceRecord&) = default;
};

namespace DNSMessageBuilder {

// The OPT record appended to answers of EDNS queries: root owner, TYPE 41, UDP size 1232,
// extended RCODE 0, version 0, no flags, no data. An answer sets the DO flag in it when its query
// did.
const DNSBytes& optRecord();

// The extended response code BADVERS (16): its upper eight bits go into the OPT record's TTL,
// its lower four (0) into the header.
inline constexpr std::uint16_t badVersion = 16;

// A query with RD set and no OPT record.
DNSBytes query(std::uint16_t id, std::string_view name, std::uint16_t type);

// The response to `query`: its id, opcode, RD and CD with QR and RA set; the question as received;
// the answers in order; the OPT record when the query had EDNS, with the query's DO bit. Throws std::length_error for
// more than 65535 answers.
DNSBytes response(const DNSQuery& query, DNSResponseCode code, const std::vector<DNSResourceRecord>& answers);

// The answer to an EDNS query of a version this server does not speak: `response` with no record
// and BADVERS, header RCODE 0 and the OPT record's extended RCODE 1, the OPT record of version 0.
// For a query with EDNS: without an OPT record there is no place for the extended code.
DNSBytes badVersionResponse(const DNSQuery& query);

// A header-only response for a message that cannot or must not be parsed: keeps opcode and RD of
// `flags`, sets QR and RA, all counts 0.
DNSBytes errorHeader(std::uint16_t id, std::uint16_t flags, DNSResponseCode code);

// `response` unchanged when it fits `limit` bytes (or is shorter than a header); else its header
// with TC set and one question (the query's own bytes), followed, for a query with EDNS, by the
// response's own OPT record (RFC 6891: a client must still see the server's EDNS size, flags and
// extended RCODE in a cut answer); the record's options go when they would not fit the limit.
DNSBytes truncate(DNSBytes response, const DNSQuery& query, std::size_t limit);

}  // namespace DNSMessageBuilder

namespace DNSResponseReader {

struct Answer {
  DNSBytes data;
  std::uint32_t ttl = 0;  // seconds

  friend bool operator==(const Answer&, const Answer&) = default;
};

struct Answers {
  std::uint8_t rcode = 0;
  std::vector<Answer> records;  // message order

  friend bool operator==(const Answers&, const Answers&) = default;
};

// The RCODE and every answer-section record of `type` and class IN. No owner is compared and no
// CNAME chain is followed; authority and additional records are not read.
DNSParseResult<Answers> answers(DNSByteView response, std::uint16_t type);

// The single question (offset 12 through QCLASS) as a view into `message`; nothing when the
// header does not read, QDCOUNT is not 1 or the question is cut short.
std::optional<DNSByteView> questionSection(DNSByteView message);

// `response` with every TTL above `cap` (seconds) lowered to it, OPT records untouched. Returns the
// message as given when any record cannot be read.
DNSBytes capTTLs(DNSBytes response, std::uint32_t cap);

}  // namespace DNSResponseReader

}  // namespace hearthwall
