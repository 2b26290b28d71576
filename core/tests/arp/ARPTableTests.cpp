/*
 * Builds netlink neighbour dumps byte by byte and checks which entries ARPTable::entries reads out
 * of them. A test describes a neighbour by its differences from a set of defaults, message lays it
 * out in the kernel's format, and concat joins messages into a dump that doneMessage can close.
 * One captured dump checks the parser against bytes these builders did not make. Other tests cut a
 * dump short or overwrite its length fields, to pin where the parser stops and what it skips.
 */
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "core/ARPTable.h"

namespace hearthwall {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two digits at a time, so "4c00" gives 0x4c, 0x00. An unpaired last digit is dropped, and
// std::stoi throws when a pair does not start with a hex digit.
Bytes fromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

template <class T>
void append(Bytes& out, const T& value) {
  // Copies the object as it lies in memory. Netlink headers are in host byte order, so no swapping
  // is needed.
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), raw, raw + sizeof value);
}

// The length field counts the header and value but not the padding: a 6-byte link address gives
// length 10 and takes up 12 bytes. Rounding the whole buffer pads correctly only because it was a
// multiple of 4 before the call, which the 12-byte ndmsg in front ensures.
void appendAttribute(Bytes& out, std::uint16_t type, const Bytes& value) {
  const rtattr header{static_cast<unsigned short>(sizeof(rtattr) + value.size()), type};
  append(out, header);
  out.insert(out.end(), value.begin(), value.end());
  out.resize((out.size() + 3) & ~std::size_t{3}, 0);
}

// The defaults describe a neighbour the parser keeps, so each override isolates one reason for
// skipping it. An absent optional leaves the attribute out, while empty Bytes writes an attribute
// with a header and no value.
struct Neighbour {
  std::uint8_t family = AF_INET;
  int interfaceIndex = 2;
  std::uint16_t state = NUD_REACHABLE;
  std::optional<Bytes> destination = Bytes{192, 168, 1, 20};
  std::optional<Bytes> linkAddress = Bytes{0x3c, 0x22, 0xfb, 0x01, 0xa0, 0x7e};
  std::uint16_t type = RTM_NEWNEIGH;
};

// The body comes first because the netlink header must state the total length. With the defaults
// that is 16 + 12 + 8 + 12 = 48 bytes: netlink header, ndmsg, destination and padded link address.
Bytes message(const Neighbour& neighbour) {
  Bytes body;
  ndmsg header{};
  header.ndm_family = neighbour.family;
  header.ndm_ifindex = neighbour.interfaceIndex;
  header.ndm_state = neighbour.state;
  append(body, header);
  if (neighbour.destination) appendAttribute(body, NDA_DST, *neighbour.destination);
  if (neighbour.linkAddress) appendAttribute(body, NDA_LLADDR, *neighbour.linkAddress);
  const nlmsghdr netlink{static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size()), neighbour.type, NLM_F_MULTI, 1, 0};
  Bytes out;
  append(out, netlink);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes doneMessage() {
  Bytes out;
  append(out, nlmsghdr{NLMSG_HDRLEN + 4, NLMSG_DONE, NLM_F_MULTI, 1, 0});
  append(out, std::int32_t{0});
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Both parse results are dereferenced unchecked, so the texts must be valid addresses.
ARPEntry entry(std::string_view ip, std::string_view mac, std::uint16_t interfaceIndex, bool permanent = false) {
  return ARPEntry{*IPv4::parse(ip), *MACAddress::parse(mac), interfaceIndex, permanent};
}

// A dump taken on a Linux host: 0.0.0.0 NOARP on lo, 192.0.2.1 STALE on eth0 (index 4), done.
constexpr std::string_view capturedDump =
    "4c0000001c000200010000006822000002000000010000004000000308000100000000000a000200000000000000"
    "0000080004000000000014000300dcb100001ab200001ab20000000000004c0000001c00020001000000682200000"
    "2000000040000000400000108000100c00002010a00020002fc000000050000080004000400000014000300459400"
    "00459400003b840000000000001400000003000200010000006822000000000000";

TEST(ARPTableParse, CapturedKernelDumpYieldsItsResolvedEntry) {
  const auto dump = fromHex(capturedDump);
  // Since fromHex drops an unpaired digit silently, the size check catches a literal damaged in
  // editing before the parser is blamed.
  ASSERT_EQ(dump.size(), 172u);
  EXPECT_EQ(ARPTable::entries(dump), std::vector<ARPEntry>{entry("192.0.2.1", "02:fc:00:00:00:05", 4)});
}

TEST(ARPTableParse, KeepsResolvedIPv4EntriesInKernelOrderAndSkipsTheRest) {
  const Bytes mac2{0xda, 0xa1, 0x19, 0x00, 0x00, 0x01};
  const auto dump = concat({
      message({.state = NUD_REACHABLE}),
      message({.state = NUD_INCOMPLETE, .destination = Bytes{192, 168, 1, 30}, .linkAddress = std::nullopt}),
      message({.state = NUD_FAILED, .destination = Bytes{192, 168, 1, 31}, .linkAddress = std::nullopt}),
      message({.state = NUD_NOARP, .destination = Bytes{224, 0, 0, 251}, .linkAddress = Bytes(6, 0)}),
      message({.family = AF_INET6, .destination = Bytes(16, 0xfe)}), message({.type = RTM_NEWROUTE}),
      message({.destination = Bytes{192, 168, 1, 40}, .linkAddress = Bytes(20, 0x11)}),  // infiniband
      message({.destination = Bytes{192, 168, 1, 41}, .linkAddress = Bytes{}}), message({.destination = std::nullopt}),
      message({.interfaceIndex = 7, .state = NUD_PERMANENT, .destination = Bytes{10, 0, 0, 1}, .linkAddress = mac2}),
      message({.interfaceIndex = 3, .state = NUD_STALE, .destination = Bytes{192, 168, 1, 20}, .linkAddress = mac2}),
      doneMessage(), message({.destination = Bytes{192, 168, 1, 99}}),  // after the end of the dump
  });
  EXPECT_EQ(ARPTable::entries(dump), (std::vector<ARPEntry>{
                                         entry("192.168.1.20", "3c:22:fb:01:a0:7e", 2),
                                         entry("10.0.0.1", "da:a1:19:00:00:01", 7, true),
                                         entry("192.168.1.20", "da:a1:19:00:00:01", 3),
                                     }));
}

TEST(ARPTableParse, EmptyDumpsYieldNothing) {
  EXPECT_TRUE(ARPTable::entries(Bytes{}).empty());
  EXPECT_TRUE(ARPTable::entries(doneMessage()).empty());
}

TEST(ARPTableParse, EveryTruncationYieldsAPrefixOfTheEntries) {
  const auto first = message({});
  const auto dump = concat({first, message({.destination = Bytes{10, 0, 0, 2}}), doneMessage()});
  const auto all = ARPTable::entries(dump);
  ASSERT_EQ(all.size(), 2u);
  for (std::size_t length = 0; length <= dump.size(); ++length) {
    // Copy into an exact-size buffer so the sanitizer catches any read past the cut.
    const Bytes cut(dump.begin(), dump.begin() + static_cast<std::ptrdiff_t>(length));
    const auto found = ARPTable::entries(cut);
    // Each message takes 48 bytes, so cuts at 0 to 47 yield nothing, 48 to 95 one entry, and 96 to
    // 116 both. The second entry therefore counts even when the closing message is cut or gone.
    const std::size_t expected = length < first.size() ? 0 : length < dump.size() - doneMessage().size() ? 1 : 2;
    ASSERT_EQ(found.size(), expected) << "cut at " << length;
    EXPECT_TRUE(std::equal(found.begin(), found.end(), all.begin()));
  }
}

TEST(ARPTableParse, DamagedLengthsEndTheWalkOrSkipTheMessage) {
  const auto good = message({});
  {
    // A following header whose length is 0 ends the walk after the entries before it.
    auto zero = message({.destination = Bytes{10, 0, 0, 2}});
    // The first four bytes of a message are its nlmsg_len.
    std::memset(zero.data(), 0, 4);
    EXPECT_EQ(ARPTable::entries(concat({good, zero})).size(), 1u);
  }
  {
    // A length running past the buffer ends the walk too.
    auto tooLong = message({.destination = Bytes{10, 0, 0, 2}});
    const std::uint32_t length = 4096;
    std::memcpy(tooLong.data(), &length, 4);
    EXPECT_EQ(ARPTable::entries(concat({good, tooLong})).size(), 1u);
  }
  {
    // An attribute claiming more than its message holds drops that message only.
    auto badAttribute = message({.destination = Bytes{10, 0, 0, 2}});
    const std::uint16_t attributeLength = 200;
    std::memcpy(badAttribute.data() + NLMSG_HDRLEN + sizeof(ndmsg), &attributeLength, 2);
    // The damaged message stands first, so finding the good one proves that the walk moved on by
    // the message's own intact length.
    EXPECT_EQ(ARPTable::entries(concat({badAttribute, good})), ARPTable::entries(good));
  }
  {
    // A neighbour message too short for its own header is skipped.
    Bytes shortMessage;
    // The stated 20 bytes are true, so the walk can step over the message, but the 4-byte payload
    // is less than the 12 bytes of an ndmsg.
    append(shortMessage, nlmsghdr{NLMSG_HDRLEN + 4, RTM_NEWNEIGH, 0, 1, 0});
    append(shortMessage, std::int32_t{AF_INET});
    EXPECT_EQ(ARPTable::entries(concat({shortMessage, good})).size(), 1u);
  }
}

}  // namespace
}  // namespace hearthwall
