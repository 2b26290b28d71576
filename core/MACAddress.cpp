#include "core/MACAddress.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/IPv4.h"
#include "base/Json.h"

namespace hearthwall {

namespace {

// Blanks are tab and the Unicode space separators (Zs); line breaks are not blanks.
bool isBlank(UChar32 c) { return c == ' ' || c == '\t' || (c > 0x7F && u_charType(c) == U_SPACE_SEPARATOR); }

std::string_view trimBlanks(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (!isBlank(c)) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (!isBlank(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::optional<std::uint8_t> hexOctet(std::string_view piece) {
  if (piece.empty() || piece.size() > 2) return std::nullopt;
  return parseOctet(piece, 16);
}

constexpr char lowerHex[] = "0123456789abcdef";
constexpr char upperHex[] = "0123456789ABCDEF";

// Two digits per octet, with `separator` between octets unless it is '\0'.
std::string hexText(std::span<const std::uint8_t> octets, const char* digits, char separator) {
  std::string text;
  text.reserve(octets.size() * 3);
  for (const auto octet : octets) {
    if (separator != '\0' && !text.empty()) text += separator;
    text += digits[octet >> 4];
    text += digits[octet & 0x0F];
  }
  return text;
}

}  // namespace

std::optional<MACAddress> MACAddress::parse(std::string_view text) {
  text = trimBlanks(text);
  // Past the trim only ASCII can form an address; every non-ASCII piece fails the octet conversion.
  MACAddress address;
  if (text.find_first_of(":-") != std::string_view::npos) {
    std::size_t count = 0;
    std::size_t position = 0;
    while (position <= text.size()) {
      const auto separator = std::min(text.find_first_of(":-", position), text.size());
      const auto piece = text.substr(position, separator - position);
      position = separator + 1;
      if (piece.empty()) continue;
      if (count == 6) return std::nullopt;
      const auto octet = hexOctet(piece);
      if (!octet) return std::nullopt;
      address.bytes[count++] = *octet;
    }
    if (count != 6) return std::nullopt;
    return address;
  }
  if (text.size() != 12) return std::nullopt;
  for (std::size_t i = 0; i < 6; ++i) {
    const auto octet = hexOctet(text.substr(i * 2, 2));
    if (!octet) return std::nullopt;
    address.bytes[i] = *octet;
  }
  return address;
}

std::optional<MACAddress> MACAddress::fromBytes(std::span<const std::uint8_t> octets) {
  if (octets.size() != 6) return std::nullopt;
  MACAddress address;
  std::copy(octets.begin(), octets.end(), address.bytes.begin());
  return address;
}

std::string MACAddress::description() const { return hexText(bytes, lowerHex, ':'); }

std::string MACAddress::ouiPrefix() const { return hexText(std::span(bytes).first(3), upperHex, '\0'); }

void to_json(Json& json, const MACAddress& address) { json = address.description(); }

void from_json(const Json& json, MACAddress& address) {
  if (!json.is_string()) throwTypeMismatch("", "Expected a MAC address string");
  const auto& text = json.get_ref<const std::string&>();
  const auto parsed = MACAddress::parse(text);
  if (!parsed) throwDataCorrupted("Invalid MAC address: " + text);
  address = *parsed;
}

}  // namespace hearthwall

std::size_t std::hash<hearthwall::MACAddress>::operator()(const hearthwall::MACAddress& address) const noexcept {
  std::uint64_t packed = 0;
  for (const auto octet : address.bytes) packed = (packed << 8) | octet;
  return std::hash<std::uint64_t>{}(packed);
}
