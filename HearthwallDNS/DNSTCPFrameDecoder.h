#pragma once
// DNS over TCP framing: every message travels behind its length as two big-endian bytes, frames
// back to back without separator. The decoder keeps no state of its own: the caller owns the
// connection's buffer, so one connection's read loop (on that connection's strand) uses it freely.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hearthwall {

struct DNSTCPFrameDecoder {
  // The longest message a frame can carry, in bytes.
  static constexpr std::size_t maxMessageLength = 65535;

  // The first complete frame at the front of `buffered`: its message (a view into `buffered`) and
  // how many bytes it occupies, prefix included. Nothing while the frame is incomplete.
  struct Frame {
    std::span<const std::uint8_t> message;
    std::size_t consumed = 0;
  };
  static std::optional<Frame> decode(std::span<const std::uint8_t> buffered);

  // Removes every complete frame from the front of `buffer` and returns their messages in order.
  // An incomplete frame stays buffered for the next read; at the end of input the caller drops it.
  static std::vector<std::vector<std::uint8_t>> decodeAvailable(std::vector<std::uint8_t>& buffer);

  // `message` behind its length prefix. Nothing for a message longer than maxMessageLength,
  // which no 16-bit length can describe.
  static std::optional<std::vector<std::uint8_t>> frame(std::span<const std::uint8_t> message);
};

}  // namespace hearthwall
