/*
 * Splits buffered TCP bytes into DNS messages and frames answers for sending; the batch decoder
 * repeats the single-frame one at a growing offset.
 */
#include "HearthwallDNS/DNSTCPFrameDecoder.h"

namespace hearthwall {

namespace {
constexpr std::size_t prefixLength = 2;
}

std::optional<DNSTCPFrameDecoder::Frame> DNSTCPFrameDecoder::decode(std::span<const std::uint8_t> buffered) {
  if (buffered.size() < prefixLength) return std::nullopt;
  // High byte first: 0x01 0x2C gives 256 + 44 = 300.
  const std::size_t length = (std::size_t{buffered[0]} << 8) | buffered[1];
  // Cannot wrap, since the prefix is known to be present. A zero length passes as an empty message
  // consuming 2 bytes, so the batch loop still advances.
  if (buffered.size() - prefixLength < length) return std::nullopt;
  return Frame{buffered.subspan(prefixLength, length), prefixLength + length};
}

std::vector<std::vector<std::uint8_t>> DNSTCPFrameDecoder::decodeAvailable(std::vector<std::uint8_t>& buffer) {
  std::vector<std::vector<std::uint8_t>> messages;
  std::size_t offset = 0;
  // One erase for the whole batch, so a read holding many small frames stays linear.
  while (auto frame = decode(std::span<const std::uint8_t>(buffer).subspan(offset))) {
    // Copied, because the erase below invalidates views into the buffer.
    messages.emplace_back(frame->message.begin(), frame->message.end());
    offset += frame->consumed;
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
  return messages;
}

std::optional<std::vector<std::uint8_t>> DNSTCPFrameDecoder::frame(std::span<const std::uint8_t> message) {
  // A longer size would lose its upper bits in the casts below: 65536 would be sent as 0.
  if (message.size() > maxMessageLength) return std::nullopt;
  std::vector<std::uint8_t> framed;
  framed.reserve(prefixLength + message.size());
  framed.push_back(static_cast<std::uint8_t>(message.size() >> 8));
  framed.push_back(static_cast<std::uint8_t>(message.size() & 0xFF));
  framed.insert(framed.end(), message.begin(), message.end());
  return framed;
}

}  // namespace hearthwall
