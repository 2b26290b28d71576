#include "base/UTF8.h"

#include <cstdint>
#include <cstring>

namespace hearthwall::UTF8 {

namespace {

using Byte = unsigned char;

Byte byteAt(std::string_view text, std::size_t i) { return static_cast<Byte>(text[i]); }

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t wordAt(std::string_view text, std::size_t i) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + i, sizeof word);
  return word;
}

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the maximal
// ill-formed subpart to replace (at least 1).
std::size_t sequenceLength(std::string_view bytes, std::size_t i, std::size_t& bad) {
  const Byte lead = byteAt(bytes, i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  Byte low = 0x80;
  Byte high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= bytes.size()) {
      bad = k;
      return 0;
    }
    const Byte b = byteAt(bytes, i + k);
    if (b < low || b > high) {
      bad = k;
      return 0;
    }
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

}  // namespace

bool isValid(std::string_view bytes) {
  std::size_t i = 0;
  std::size_t bad = 0;
  while (i < bytes.size()) {
    if (i + 8 <= bytes.size() && (wordAt(bytes, i) & kHighBits) == 0) {
      i += 8;
      continue;
    }
    if (byteAt(bytes, i) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = sequenceLength(bytes, i, bad);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string decodeLossy(std::string bytes) {
  if (isValid(bytes)) return bytes;
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t length = sequenceLength(bytes, i, bad);
    if (length > 0) {
      text.append(bytes, i, length);
      i += length;
    } else {
      text.append(replacement);
      i += bad;
    }
  }
  return text;
}

std::string truncated(std::string text, std::size_t maxBytes) {
  static constexpr std::string_view ellipsis = "\xE2\x80\xA6";
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes > ellipsis.size() ? maxBytes - ellipsis.size() : 0;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  if (maxBytes >= ellipsis.size()) text += ellipsis;
  return text;
}

}  // namespace hearthwall::UTF8
