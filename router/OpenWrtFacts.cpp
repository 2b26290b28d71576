#include "router/OpenWrtFacts.h"

#include "base/UTF8.h"
#include "router/UbusReply.h"

namespace hearthwall::openwrt {

namespace {

// The text of member `key`, when it is one, cut to the length kept.
std::optional<std::string> text(const JSONValue* value, std::string_view key) {
  const JSONValue* member = value ? value->member(key) : nullptr;
  const std::string* string = member ? member->stringValue() : nullptr;
  return string ? std::optional<std::string>(UTF8::truncated(*string, ubus::maxTextBytes)) : std::nullopt;
}

}  // namespace

GatewayInfo gatewayInfo(const JSONValue& board, const std::string& host) {
  const JSONValue* release = board.member("release");
  const auto distribution = text(release, "distribution");
  const auto version = text(release, "version");
  std::optional<std::string> firmware;
  if (distribution && version) {
    firmware = UTF8::truncated(*distribution + " " + *version, ubus::maxTextBytes);
  } else if (distribution || version) {
    firmware = distribution ? distribution : version;
  }
  return GatewayInfo{host, std::nullopt, std::nullopt, text(&board, "model").value_or("OpenWrt router"), firmware};
}

std::vector<RouterClient> leaseClients(const JSONValue& leases) {
  std::vector<RouterClient> clients;
  const JSONValue* list = leases.member("dhcp_leases");
  const JSONArray* entries = list ? list->arrayValue() : nullptr;
  if (entries == nullptr) return clients;
  for (const JSONValue& lease : *entries) {
    const auto macText = text(&lease, "macaddr");
    const auto mac = macText ? MACAddress::parse(*macText) : std::nullopt;
    if (!mac) continue;
    auto name = text(&lease, "hostname");
    if (name == "*") name.reset();
    clients.push_back(RouterClient{*mac, text(&lease, "ipaddr"), std::move(name), true, std::nullopt});
  }
  return clients;
}

}  // namespace hearthwall::openwrt
