/*
 * Checks the two-byte, high-byte-first length that precedes each DNS message on a TCP stream, both
 * when messages are taken out of a receive buffer and when one is framed.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDNS/DNSTCPFrameDecoder.h"

namespace hearthwall {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(DNSTCPFrameDecoder, TakesCompleteFramesAndKeepsTheRest) {
  struct Case {
    const char* name;
    Bytes buffered;
    std::vector<Bytes> messages;
    Bytes left;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}},
      {"one length byte", {0x00}, {}, {0x00}},
      {"body incomplete", {0x00, 0x03, 0xAA, 0xBB}, {}, {0x00, 0x03, 0xAA, 0xBB}},
      {"empty message", {0x00, 0x00}, {Bytes{}}, {}},
      {"two frames and a partial third",
       {0x00, 0x01, 0xAA, 0x00, 0x02, 0xBB, 0xCC, 0x01},
       {Bytes{0xAA}, Bytes{0xBB, 0xCC}},
       {0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, since the case is const and decodeAvailable removes the complete frames from the
    // buffer it is given.
    Bytes buffer = c.buffered;
    EXPECT_EQ(DNSTCPFrameDecoder::decodeAvailable(buffer), c.messages);
    EXPECT_EQ(buffer, c.left);
  }
}

TEST(DNSTCPFrameDecoder, FramesUpToTheLongestLength) {
  const Bytes longest(65535, 0x11);
  const auto framed = DNSTCPFrameDecoder::frame(longest);
  ASSERT_TRUE(framed);
  EXPECT_EQ((*framed)[0], 0xFF);
  EXPECT_EQ((*framed)[1], 0xFF);
  const auto decoded = DNSTCPFrameDecoder::decode(*framed);
  ASSERT_TRUE(decoded);
  // Two length bytes plus the 65535 of the body.
  EXPECT_EQ(decoded->consumed, 65537u);
  EXPECT_EQ(decoded->message.size(), 65535u);

  // 65536 cut to sixteen bits is 0, which would announce an empty message ahead of a full body.
  EXPECT_FALSE(DNSTCPFrameDecoder::frame(Bytes(65536, 0))) << "a wrapped length would corrupt the stream";
  // 600 is 0x0258, so the low byte comes second.
  EXPECT_EQ(DNSTCPFrameDecoder::frame(Bytes(600, 0))->at(1), 0x58);
}

}  // namespace
}  // namespace hearthwall
