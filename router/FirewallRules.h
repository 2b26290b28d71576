#pragma once
// The router's managed firewall rules, one per blocked MAC address: recognising them among the
// router's rules (under the current name prefix and two earlier ones), the options a block's rule
// should carry, and the uci calls that turn the rules read into the wanted ones. Pure functions,
// any thread; the adapter sends what they plan.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/Moment.h"
#include "router/JSONValue.h"
#include "router/RouterAdapter.h"

namespace hearthwall::openwrt {

// Starts the "name" of every rule this library writes.
inline constexpr std::string_view managedRulePrefix = "Hearthwall block ";
// Rules written under the app's earlier names: still managed, renamed when they survive.
inline constexpr std::array<std::string_view, 2> legacyRulePrefixes = {"Brightmoor block ", "Corvalis block "};

// One managed rule as read from the router.
struct ExistingRule {
  // The uci section name, as the router reports it.
  std::string section;
  // The rule's options, without uci's own entries (keys beginning with ".").
  JSONObject values;

  friend bool operator==(const ExistingRule&, const ExistingRule&) = default;
};

// One ubus call to make.
struct UbusCall {
  std::string object;
  std::string method;
  JSONObject args;

  friend bool operator==(const UbusCall&, const UbusCall&) = default;
};

// The calls of a sync besides the planned changes.
UbusCall readRulesCall();
UbusCall commitCall();
UbusCall reloadCall();
// The firewall's init script, for routers whose account may not use LuCI's init action.
UbusCall reloadFallbackCall();

// The managed rules in the result of readRulesCall(), sorted by section: the first of two rules
// for one address is the one that survives. A result that is not the rule list ubus sends (no
// "values" object, a section that is not an object) throws RouterError unexpectedResponse: read
// as "no rules", it would have every rule added again beside the ones already there.
std::vector<ExistingRule> managedRules(const JSONValue& uciGetResult);

// Whether the managed rules read are another app's whole set rather than `written` (what this app
// last had the router carry) edited by hand: every managed rule is in exactly the form this
// library writes (the current prefix, a name that matches its "src_mac", enabled, no option it
// never writes), one per address, and at least one address is one this app never wrote. A hand
// edit of one of ours (disabled, deleted, narrowed, its address changed or removed) fails one of
// these, and so does an empty router, which a person clearing the rules also leaves.
bool isAnotherAppsSet(const std::vector<ExistingRule>& existing, const RouterBlockSet& written);

// The firewall's time-match form of `until`: "YYYY-MM-DDThh:mm:ss" in UTC (with "utc_time" 1).
// Both fw3 and fw4 read a date without time as 00:00:00 of that day, which would end a block
// that runs into the evening at the start of its last day; so the time of day is always given.
std::string stopDate(Moment until);

// The options of the rule that enforces `block`: lan to wan, from its MAC address, every
// protocol, REJECT, enabled, and the end when there is one.
JSONObject ruleValues(const RouterBlock& block);

// The deletes, updates, option drops and adds, in order, that leave exactly one managed rule per
// MAC address of `blocks` carrying exactly its options; empty when the rules already match. A
// managed rule is the app's: one edited on the router by hand is put back to the app's form, an
// option the app never writes ("family", "weekdays", "src_ip", an end the block no longer has)
// deleted, so the rule blocks the whole device. Of two blocks for one address the first one met
// counts. Rules without a readable "src_mac" are deleted.
std::vector<UbusCall> ruleChanges(const std::vector<ExistingRule>& existing, const RouterBlockSet& blocks);

}  // namespace hearthwall::openwrt
