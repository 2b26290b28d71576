#include "HearthwallDiscovery/MDNSMessage.h"

#include <algorithm>

#include "core/DNSMessage.h"

namespace hearthwall::MDNS {
namespace {

constexpr std::uint16_t classIN = 1;
constexpr std::uint16_t cacheFlushBit = 0x8000;

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

void append16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

std::optional<Labels> readName(std::span<const std::uint8_t> message, std::size_t offset) {
  const auto read = DNSName::readLabels(message, offset);
  if (!read) return std::nullopt;
  Labels labels;
  labels.reserve(read->labels.size());
  for (const auto& label : read->labels) labels.emplace_back(label.begin(), label.end());
  return labels;
}

// The data of one record, or nothing when it does not parse as its type.
std::optional<Record> readData(std::span<const std::uint8_t> message, const DNSName::RecordInfo& info, Labels owner) {
  const auto data = message.subspan(info.rdata.begin, info.rdata.end - info.rdata.begin);
  Record record{std::move(owner), info.type, {}};
  switch (info.type) {
    case typeA:
      if (data.size() != 4) return std::nullopt;
      record.data = IPv4::fromOctets(data[0], data[1], data[2], data[3]);
      return record;
    case typePTR: {
      auto target = readName(message, info.rdata.begin);
      if (!target) return std::nullopt;
      record.data = std::move(*target);
      return record;
    }
    case typeSRV: {
      if (data.size() < 7) return std::nullopt;
      auto target = readName(message, info.rdata.begin + 6);
      if (!target) return std::nullopt;
      record.data = Service{read16(data, 4), std::move(*target)};
      return record;
    }
    case typeTXT: {
      std::vector<std::string> strings;
      for (std::size_t offset = 0; offset < data.size();) {
        const std::size_t length = data[offset];
        if (offset + 1 + length > data.size()) return std::nullopt;
        strings.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(offset + 1),
                             data.begin() + static_cast<std::ptrdiff_t>(offset + 1 + length));
        offset += 1 + length;
      }
      record.data = TextStrings{std::move(strings)};
      return record;
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::vector<std::uint8_t> query(std::uint16_t id, const Labels& name, std::uint16_t type) {
  std::vector<std::uint8_t> out;
  append16(out, id);
  append16(out, 0);  // a standard query, no flags
  append16(out, 1);
  append16(out, 0);
  append16(out, 0);
  append16(out, 0);
  for (const auto& label : name) {
    const std::size_t length = std::min<std::size_t>(label.size(), 63);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), label.begin(), label.begin() + static_cast<std::ptrdiff_t>(length));
  }
  out.push_back(0);
  append16(out, type);
  append16(out, classIN);
  return out;
}

std::optional<Response> parseResponse(std::span<const std::uint8_t> message) {
  const auto header = DNSHeader::parse(message);
  if (!header || !header->isResponse() || header->opcode() != 0 || header->rcode() != 0) return std::nullopt;

  Response response{header->id, {}};
  std::size_t offset = 12;
  for (std::uint16_t i = 0; i < header->questionCount; ++i) {
    const auto end = DNSName::skip(message, offset);
    if (!end || *end + 4 > message.size()) return response;
    offset = *end + 4;
  }
  const std::size_t recordCount = std::size_t{header->answerCount} + header->authorityCount + header->additionalCount;
  for (std::size_t i = 0; i < recordCount && i < maxRecords; ++i) {
    const std::size_t start = offset;
    const auto info = DNSName::readRecord(message, start);
    if (!info) break;
    offset = info->end;
    if ((info->rclass & ~cacheFlushBit) != classIN) continue;
    auto owner = readName(message, start);
    if (!owner) continue;
    if (auto record = readData(message, *info, std::move(*owner))) response.records.push_back(std::move(*record));
  }
  return response;
}

std::string foldCase(std::string_view label) {
  std::string folded(label);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return folded;
}

bool sameName(const Labels& a, const Labels& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

}  // namespace hearthwall::MDNS
