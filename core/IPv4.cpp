/*
 * Converts IPv4 addresses between dotted text, a host-order number and the network-order word, and
 * lists the hosts of a subnet. Parsing splits the text at its dots and hands each piece to
 * parseOctet, which also serves base 16. The arithmetic works on the host-order number, where
 * neighbouring addresses differ by one; only the two network-order functions swap bytes.
 */
#include "core/IPv4.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace hearthwall {

std::optional<std::uint8_t> parseOctet(std::string_view text, int radix) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'z') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'Z') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Letters count from 10, so "a" fails in base 10 and "g", being 16, fails in base 16.
    if (digit >= radix) return std::nullopt;
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
    // Testing after every digit keeps the value small enough never to overflow, however long the
    // text; leading zeros pass.
    if (value > 255) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::optional<IPv4> IPv4::parse(std::string_view text) {
  std::uint32_t value = 0;
  int pieces = 0;
  while (true) {
    const auto dot = text.find('.');
    const auto piece = text.substr(0, dot);
    // The length limit includes the sign: "+12" passes, "+123" does not. A trailing dot leaves an
    // empty piece, which is refused.
    if (++pieces > 4 || piece.empty() || piece.size() > 3) return std::nullopt;
    const auto octet = parseOctet(piece, 10);
    if (!octet) return std::nullopt;
    value = (value << 8) | *octet;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (pieces != 4) return std::nullopt;
  return IPv4{value};
}

std::string IPv4::description() const {
  std::string text;
  text.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) text += '.';
    text += std::to_string((value >> shift) & 0xFF);
  }
  return text;
}

std::uint32_t IPv4::networkOrder() const {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(value);
  return value;
}

IPv4 IPv4::fromNetworkOrder(std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) return IPv4{__builtin_bswap32(word)};
  return IPv4{word};
}

int IPv4Subnet::prefixLength() const { return std::popcount(mask.value); }

std::vector<IPv4> IPv4Subnet::hosts(IPv4 around, int maxPrefix) const {
  std::uint32_t base = network.value;
  int prefix = prefixLength();
  if (maxPrefix > prefix) {
    if (maxPrefix > 32) throw std::invalid_argument("maxPrefix above 32");
    const std::uint32_t narrowed = maxPrefix == 0 ? 0 : ~std::uint32_t{0} << (32 - maxPrefix);
    base = around.value & narrowed;
    prefix = maxPrefix;
  }
  // For a /32 the count below would be 1 - 2 and wrap to a huge number.
  if (prefix >= 31) return {};
  const std::uint64_t count = (std::uint64_t{1} << (32 - prefix)) - 2;
  // A non-contiguous mask can put the range past the top of the address space; stop there.
  const std::uint64_t last = std::min<std::uint64_t>(std::uint64_t{base} + count, 0xFFFFFFFFu);
  std::vector<IPv4> result;
  result.reserve(static_cast<std::size_t>(last - base));
  for (std::uint64_t address = std::uint64_t{base} + 1; address <= last; ++address) {
    result.push_back(IPv4{static_cast<std::uint32_t>(address)});
  }
  return result;
}

}  // namespace hearthwall
