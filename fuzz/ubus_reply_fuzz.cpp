// Feeds arbitrary bytes to the router library's readers of ubus replies: the reply decoding (with
// the HTTP status chosen by the first byte), the JSON value reader and writer, and the readers of
// router facts, DHCP leases and firewall rules with the sync planning on top. A crash, a sanitizer
// report, an exception of an unexpected type or a broken invariant (a trap) is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "router/FirewallRules.h"
#include "router/OpenWrtFacts.h"
#include "router/RouterError.h"
#include "router/UbusReply.h"

using namespace hearthwall;

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void readAsRouter(const JSONValue& result) {
  (void)openwrt::gatewayInfo(result, "192.168.1.1");
  for (const auto& client : openwrt::leaseClients(result)) check(client.isOnline);
  std::vector<openwrt::ExistingRule> rules;
  try {
    rules = openwrt::managedRules(result);
  } catch (const RouterError& error) {
    // A list that can't be read is said so, never taken for an empty one.
    check(error.kind() == RouterErrorKind::unexpectedResponse);
    return;
  }
  for (const auto& rule : rules) {
    for (const auto& [key, value] : rule.values) check(!key.starts_with('.'));
  }
  const RouterBlockSet blocks{{*MACAddress::parse("aa:bb:cc:dd:ee:01"), std::nullopt},
                              {*MACAddress::parse("aa:bb:cc:dd:ee:02"), Moment{800000000}}};
  const auto calls = openwrt::ruleChanges(rules, blocks);
  // At most a delete per rule, an update and an end drop per surviving rule, and an add per block.
  check(calls.size() <= rules.size() + 2 * blocks.size());
  // Another app's set holds no rule for an address twice, so nothing of it is deleted as a repeat.
  if (openwrt::isAnotherAppsSet(rules, blocks)) check(!rules.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const long status = data[0] == '4' ? 404 : data[0] == '5' ? 500 : 200;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  try {
    readAsRouter(ubus::decodeReply(status, body, "uci", "get"));
  } catch (const RouterError&) {
  } catch (const UbusFailure&) {
  }

  try {
    const JSONValue value = JSONValue::parse(body, ubus::maxReplyDepth);
    // What was read writes out and reads back as the same value.
    check(JSONValue::parse(value.serialized(), ubus::maxReplyDepth) == value);
    readAsRouter(value);
    if (const JSONValue* result = value.member("result")) {
      if (const JSONValue* payload = result->element(1)) readAsRouter(*payload);
    }
  } catch (const JSONValueError& error) {
    check(error.kind() == JSONValueErrorKind::invalidJSON || error.kind() == JSONValueErrorKind::tooDeep);
  }
  return 0;
}
