#pragma once
// The little DNS wire handling the benchmarks' own tools need: the stub upstream answers queries,
// the start-up poller and the flood's probes build queries and read answers. Plain functions over
// byte buffers; no state, any thread.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace peers {

inline std::uint16_t readU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

inline void writeU16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}

// The offset just past an uncompressed name starting at `offset`, or nothing when it runs off the
// end, holds a pointer or a label longer than 63 bytes.
inline std::optional<std::size_t> skipName(const std::uint8_t* message, std::size_t length, std::size_t offset) {
  for (int labels = 0; offset < length && labels < 128; ++labels) {
    const std::uint8_t size = message[offset];
    if (size == 0) return offset + 1;
    if (size > 63) return std::nullopt;
    offset += 1 + size;
  }
  return std::nullopt;
}

// Writes a recursive query of type A for `name` (dotted text, no trailing dot) with `id`; gives
// its length, or 0 when it does not fit in `capacity` bytes or a label is empty or too long.
inline std::size_t buildQuery(std::uint8_t* out, std::size_t capacity, std::uint16_t id, std::string_view name) {
  if (capacity < 12 + name.size() + 2 + 4) return 0;
  writeU16(out, id);
  writeU16(out + 2, 0x0100);  // RD
  writeU16(out + 4, 1);
  writeU16(out + 6, 0);
  writeU16(out + 8, 0);
  writeU16(out + 10, 0);
  std::size_t at = 12;
  while (!name.empty()) {
    const std::size_t dot = name.find('.');
    const std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > 63) return 0;
    out[at++] = static_cast<std::uint8_t>(label.size());
    std::memcpy(out + at, label.data(), label.size());
    at += label.size();
    name = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  }
  out[at++] = 0;
  writeU16(out + at, 1);      // A
  writeU16(out + at + 2, 1);  // IN
  return at + 4;
}

// Whether `reply` answers query `id` with NOERROR and an A record holding `address` (four bytes).
inline bool answersWithAddress(const std::uint8_t* reply, std::size_t length, std::uint16_t id,
                               const std::uint8_t address[4]) {
  if (length < 12 || readU16(reply) != id || !(reply[2] & 0x80) || (reply[3] & 0x0F) != 0) return false;
  if (readU16(reply + 4) != 1) return false;
  std::size_t at = 12;
  const auto afterName = skipName(reply, length, at);
  if (!afterName || *afterName + 4 > length) return false;
  at = *afterName + 4;
  for (unsigned answers = readU16(reply + 6); answers > 0; --answers) {
    // Owner: a pointer or an uncompressed name.
    if (at >= length) return false;
    if ((reply[at] & 0xC0) == 0xC0) {
      at += 2;
    } else {
      const auto next = skipName(reply, length, at);
      if (!next) return false;
      at = *next;
    }
    if (at + 10 > length) return false;
    const std::uint16_t type = readU16(reply + at);
    const std::uint16_t dataLength = readU16(reply + at + 8);
    at += 10;
    if (at + dataLength > length) return false;
    if (type == 1 && dataLength == 4 && std::memcmp(reply + at, address, 4) == 0) return true;
    at += dataLength;
  }
  return false;
}

}  // namespace peers
