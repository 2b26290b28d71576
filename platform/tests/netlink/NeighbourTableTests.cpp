#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "platform/NeighbourTable.h"

namespace hearthwall {
namespace {

using Bytes = std::vector<std::uint8_t>;

void appendMessage(Bytes& out, std::uint16_t type, std::uint32_t sequence, std::size_t payloadBytes) {
  const nlmsghdr header{static_cast<std::uint32_t>(NLMSG_HDRLEN + payloadBytes), type, 0, sequence, 0};
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
  out.insert(out.end(), raw, raw + sizeof header);
  out.resize(out.size() + NLMSG_ALIGN(payloadBytes), 0xab);
}

std::vector<std::uint32_t> walkSequences(const Bytes& bytes) {
  std::vector<std::uint32_t> seen;
  forEachNetlinkMessage(bytes, [&](const NetlinkMessage& message) {
    seen.push_back(message.sequence);
    return message.type != NLMSG_DONE;
  });
  return seen;
}

TEST(NetlinkWalk, VisitsAlignedMessagesWithTheirOwnPayloads) {
  Bytes bytes;
  appendMessage(bytes, RTM_NEWNEIGH, 1, 5);  // padded to 8
  appendMessage(bytes, RTM_NEWNEIGH, 2, 0);
  appendMessage(bytes, NLMSG_DONE, 3, 4);
  appendMessage(bytes, RTM_NEWNEIGH, 4, 4);  // after the visitor stopped
  std::vector<std::size_t> payloadSizes;
  forEachNetlinkMessage(bytes, [&](const NetlinkMessage& message) {
    payloadSizes.push_back(message.payload.size());
    return message.type != NLMSG_DONE;
  });
  EXPECT_EQ(payloadSizes, (std::vector<std::size_t>{5, 0, 4}));
}

TEST(NetlinkWalk, DamagedHeadersEndTheWalk) {
  Bytes good;
  appendMessage(good, RTM_NEWNEIGH, 1, 8);
  struct Case {
    const char* name;
    std::uint32_t secondLength;
  };
  for (const Case& c : {Case{"zero length", 0}, Case{"shorter than a header", 15}, Case{"past the buffer", 4096}}) {
    Bytes bytes = good;
    appendMessage(bytes, RTM_NEWNEIGH, 2, 8);
    std::memcpy(bytes.data() + good.size(), &c.secondLength, 4);
    EXPECT_EQ(walkSequences(bytes), std::vector<std::uint32_t>{1}) << c.name;
  }
  // A trailing partial header is not read.
  Bytes partial = good;
  partial.resize(partial.size() + 10, 0);
  EXPECT_EQ(walkSequences(partial), std::vector<std::uint32_t>{1});
  EXPECT_TRUE(walkSequences(Bytes{}).empty());
}

TEST(NeighbourTableLive, DumpHoldsIPv4NeighbourMessagesEndedByDone) {
  Bytes dump;
  try {
    dump = dumpIPv4Neighbours();
  } catch (const SystemCallError& failure) {
    GTEST_SKIP() << "no netlink access here: " << failure.what();
  }
  bool sawDone = false;
  forEachNetlinkMessage(dump, [&](const NetlinkMessage& message) {
    if (message.type == NLMSG_DONE) {
      sawDone = true;
      return false;
    }
    EXPECT_EQ(message.type, RTM_NEWNEIGH);
    ndmsg header{};
    EXPECT_GE(message.payload.size(), sizeof header);
    std::memcpy(&header, message.payload.data(), std::min(sizeof header, message.payload.size()));
    EXPECT_EQ(header.ndm_family, AF_INET);
    return true;
  });
  EXPECT_TRUE(sawDone);
}

}  // namespace
}  // namespace hearthwall
