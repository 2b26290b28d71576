/*
 * Builds rtnetlink route dumps in memory and checks which default route findDefaultRoute picks
 * from them, if any. A test describes routes as Route values, usually through route(), whose
 * lambda changes only the fields that matter. appendRoute then encodes each one as a netlink
 * message at the end of a byte buffer, using appendAttribute for the optional parts. Messages keep
 * the order in which they were appended, which matters when two routes have the same metric.
 */
#include <cstring>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "platform/RouteTable.h"

namespace hearthwall {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A default route of the main table via 192.168.1.1 on interface 2; tests change what they test.
struct Route {
  std::uint8_t family = AF_INET;
  // Zero prefix bits match every address, which is what makes this a default route.
  std::uint8_t destinationLength = 0;
  std::uint8_t type = RTN_UNICAST;
  std::uint32_t flags = 0;
  std::uint32_t table = RT_TABLE_MAIN;
  std::optional<std::int32_t> interfaceIndex = 2;
  std::optional<const char*> gateway = "192.168.1.1";
  // Left empty, no RTA_PRIORITY attribute is written at all, which is not the same as writing a
  // metric of 0.
  std::optional<std::uint32_t> priority;
  // Next hops as (interface, gateway) of a multipath route.
  std::vector<std::pair<std::int32_t, const char*>> hops;
};

template <class Change>
Route route(Change change) {
  Route r;
  change(r);
  return r;
}

void appendAttribute(Bytes& out, std::uint16_t type, const void* value, std::size_t size) {
  // The length counts the 4-byte header and the value but not the padding: a 4-byte value gives 8.
  const rtattr header{static_cast<unsigned short>(RTA_LENGTH(size)), type};
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
  out.insert(out.end(), raw, raw + sizeof header);
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  out.insert(out.end(), bytes, bytes + size);
  // Attributes start on 4-byte boundaries, so a 5-byte value would get three zero bytes here and a
  // 4-byte value none.
  out.resize(out.size() + (RTA_ALIGN(size) - size), 0);
}

std::uint32_t address(const char* text) {
  // The result stays in network byte order, as RTA_GATEWAY carries it, so it can be copied in and
  // compared without conversion.
  in_addr value{};
  ::inet_pton(AF_INET, text, &value);
  return value.s_addr;
}

void appendRoute(Bytes& dump, const Route& route, std::uint16_t messageType = RTM_NEWROUTE) {
  Bytes payload(NLMSG_ALIGN(sizeof(rtmsg)), 0);
  rtmsg header{};
  header.rtm_family = route.family;
  header.rtm_dst_len = route.destinationLength;
  header.rtm_type = route.type;
  header.rtm_flags = route.flags;
  // The header has one byte for the table. 254 (main) fits, but 1000 would be cut to 232, so
  // larger numbers are marked unspecified here and go whole into RTA_TABLE below.
  header.rtm_table = static_cast<unsigned char>(route.table < 256 ? route.table : RT_TABLE_UNSPEC);
  std::memcpy(payload.data(), &header, sizeof header);
  if (route.table >= 256) appendAttribute(payload, RTA_TABLE, &route.table, 4);
  if (route.interfaceIndex) appendAttribute(payload, RTA_OIF, &*route.interfaceIndex, 4);
  if (route.gateway) {
    const auto word = address(*route.gateway);
    appendAttribute(payload, RTA_GATEWAY, &word, 4);
  }
  if (route.priority) appendAttribute(payload, RTA_PRIORITY, &*route.priority, 4);
  if (!route.hops.empty()) {
    Bytes hops;
    for (const auto& [index, gateway] : route.hops) {
      // Room for the hop's header is kept free and filled in last, because rtnh_len also covers
      // the nested gateway: 8 + 8 = 16 bytes.
      Bytes hop(sizeof(rtnexthop), 0);
      const auto word = address(gateway);
      appendAttribute(hop, RTA_GATEWAY, &word, 4);
      rtnexthop next{};
      next.rtnh_len = static_cast<unsigned short>(hop.size());
      next.rtnh_ifindex = index;
      std::memcpy(hop.data(), &next, sizeof next);
      hops.insert(hops.end(), hop.begin(), hop.end());
    }
    appendAttribute(payload, RTA_MULTIPATH, hops.data(), hops.size());
  }
  // The length covers header and payload: 16 + 12 + 8 (interface) + 8 (gateway) = 44 bytes for the
  // plain default route. No NLMSG_DONE follows, so a reader has to stop at the end of the buffer.
  const nlmsghdr message{static_cast<std::uint32_t>(NLMSG_HDRLEN + payload.size()), messageType, NLM_F_MULTI, 1, 0};
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&message);
  dump.insert(dump.end(), raw, raw + sizeof message);
  dump.insert(dump.end(), payload.begin(), payload.end());
}

// The Wi-Fi route comes before the wired one, so a search that stopped at the first usable default
// would answer interface 3.
TEST(DefaultRoute, PicksTheMainTablesDefaultWithTheLowestMetric) {
  Bytes dump;
  // the LAN itself
  appendRoute(dump, route([](Route& r) {
                r.destinationLength = 24;
                r.gateway = std::nullopt;
              }));
  // local table
  appendRoute(dump, route([](Route& r) {
                r.table = RT_TABLE_LOCAL;
                r.interfaceIndex = 1;
                r.gateway = std::nullopt;
              }));
  // Wi-Fi
  appendRoute(dump, route([](Route& r) {
                r.interfaceIndex = 3;
                r.gateway = "10.0.0.1";
                r.priority = 600;
              }));
  // wired
  appendRoute(dump, route([](Route& r) {
                r.interfaceIndex = 2;
                r.gateway = "192.168.1.1";
                r.priority = 100;
              }));
  // equal: first stays
  appendRoute(dump, route([](Route& r) {
                r.interfaceIndex = 4;
                r.gateway = "172.16.0.1";
                r.priority = 100;
              }));
  // From here on this variable hides the route() helper, so the routes have to be appended first.
  const auto route = findDefaultRoute(dump);
  ASSERT_TRUE(route);
  EXPECT_EQ(*route, (DefaultRouteEntry{2, address("192.168.1.1"), 100}));
}

TEST(DefaultRoute, RoutesThatCannotCarryTrafficAreSkipped) {
  struct Case {
    const char* what;
    Route route;
    bool found;
  };
  // Each case after the first changes one field of the plain default route, so a failure points at
  // that field.
  const Case cases[] = {
      {"plain default", Route{}, true},
      {"no gateway (point-to-point)", route([](Route& r) { r.gateway = std::nullopt; }), true},
      {"IPv6", route([](Route& r) { r.family = AF_INET6; }), false},
      {"unreachable type", route([](Route& r) { r.type = RTN_UNREACHABLE; }), false},
      {"link down", route([](Route& r) { r.flags = RTNH_F_LINKDOWN; }), false},
      {"dead", route([](Route& r) { r.flags = RTNH_F_DEAD; }), false},
      {"policy table", route([](Route& r) { r.table = 1000; }), false},
      {"no interface", route([](Route& r) { r.interfaceIndex = std::nullopt; }), false},
  };
  for (const auto& c : cases) {
    Bytes dump;
    appendRoute(dump, c.route);
    EXPECT_EQ(findDefaultRoute(dump).has_value(), c.found) << c.what;
  }
}

TEST(DefaultRoute, MultipathRouteTakesItsFirstHop) {
  Bytes dump;
  // The top-level interface and gateway are left out, so the answer can only come from the hop
  // list.
  appendRoute(dump, route([](Route& r) {
                r.interfaceIndex = std::nullopt;
                r.gateway = std::nullopt;
                r.hops = {{5, "10.1.0.1"}, {6, "10.2.0.1"}};
              }));
  const auto route = findDefaultRoute(dump);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->interfaceIndex, 5);
  EXPECT_EQ(route->gateway, address("10.1.0.1"));
}

TEST(DefaultRoute, DamagedDumpsEndQuietly) {
  Bytes dump;
  appendRoute(dump, Route{});
  for (std::size_t cut = 0; cut < dump.size(); ++cut) {
    // Each cut gets a buffer of its own that ends exactly there, so that a read past the cut
    // leaves the allocation and is noticed.
    const Bytes shortened(dump.begin(), dump.begin() + static_cast<std::ptrdiff_t>(cut));
    (void)findDefaultRoute(shortened);  // must not read past the buffer (ASan)
  }
  Bytes afterDone;
  // The end marker carries a 4-byte zero payload, hence the + 4. The route behind it is intact and
  // must still be ignored.
  const nlmsghdr done{NLMSG_HDRLEN + 4, NLMSG_DONE, NLM_F_MULTI, 1, 0};
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&done);
  afterDone.insert(afterDone.end(), raw, raw + sizeof done);
  afterDone.resize(afterDone.size() + 4, 0);
  appendRoute(afterDone, Route{});
  EXPECT_FALSE(findDefaultRoute(afterDone));
}

}  // namespace
}  // namespace hearthwall
