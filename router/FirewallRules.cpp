/*
 * Plans what to change in a router's firewall rules and sends nothing itself. managedRules picks
 * the managed rules out of the router's answer, and ruleChanges holds each against what ruleValues
 * builds for its address, giving the uci calls that close the gap. isAnotherAppsSet compares with
 * that same form, so an edit to ruleValues also shifts which rules count as written by this
 * library. No state is kept between calls; the planned changes are staged in uci and need the
 * commit, then the reload, to take effect.
 */
#include "router/FirewallRules.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "router/RouterError.h"

namespace hearthwall::openwrt {

namespace {

const JSONObject& firewallOnly() {
  static const JSONObject args{{"config", "firewall"}};
  return args;
}

// Starts from a copy of the shared arguments; insert leaves a key that is already there alone, so
// `members` can add to "config" but not replace it.
JSONObject withFirewall(std::initializer_list<std::pair<const std::string, JSONValue>> members) {
  JSONObject args = firewallOnly();
  args.insert(members);
  return args;
}

// Only the start of the name counts, so a rule with a managed prefix is managed whatever follows
// it, and a rule named otherwise is left alone by everything built on managedRules.
bool isManagedName(std::string_view name) {
  if (name.starts_with(managedRulePrefix)) return true;
  for (const auto prefix : legacyRulePrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Whether the rule holds every option of `wanted` with its value.
bool carries(const JSONObject& rule, const JSONObject& wanted) {
  return std::all_of(wanted.begin(), wanted.end(), [&rule](const auto& option) {
    const auto found = rule.find(option.first);
    return found != rule.end() && found->second == option.second;
  });
}

// The rule's options that `wanted` does not have, in key order. A managed rule is the app's: an
// option added on the router by hand ("family", "weekdays", "src_ip", an end the block no longer
// has) would narrow what the rule blocks while the app shows the whole device blocked.
JSONArray strayOptions(const JSONObject& rule, const JSONObject& wanted) {
  // Holds names without values, the form uci's delete takes in "options".
  JSONArray stray;
  for (const auto& [key, value] : rule) {
    if (!wanted.contains(key)) stray.emplace_back(key);
  }
  return stray;
}

}  // namespace

UbusCall readRulesCall() { return {"uci", "get", withFirewall({{"type", "rule"}})}; }
UbusCall commitCall() { return {"uci", "commit", firewallOnly()}; }
UbusCall reloadCall() { return {"luci", "setInitAction", {{"name", "firewall"}, {"action", "reload"}}}; }
UbusCall reloadFallbackCall() {
  return {"file", "exec", {{"command", "/etc/init.d/firewall"}, {"params", JSONValue::array({"reload"})}}};
}

std::vector<ExistingRule> managedRules(const JSONValue& uciGetResult) {
  std::vector<ExistingRule> rules;
  const JSONValue* values = uciGetResult.member("values");
  const JSONObject* sections = values ? values->objectValue() : nullptr;
  // rpcd always answers with a "values" object, empty when there are no rules.
  if (sections == nullptr) throw RouterError::unexpectedResponse("firewall rules without their list");
  for (const auto& [section, options] : *sections) {
    if (options.objectValue() == nullptr) throw RouterError::unexpectedResponse("a firewall rule that isn't one");
    // A rule with no name, or one that isn't text, belongs to someone else: it is passed over, not
    // treated as a broken answer.
    const JSONValue* name = options.member("name");
    if (name == nullptr || name->stringValue() == nullptr || !isManagedName(*name->stringValue())) continue;
    ExistingRule rule{section, {}};
    for (const auto& [key, value] : *options.objectValue()) {
      // Entries such as ".type" are uci's own. Kept here, they would look like stray options to
      // ruleChanges, which would ask for their deletion on every sync.
      if (!key.starts_with('.')) rule.values.emplace(key, value);
    }
    rules.push_back(std::move(rule));
  }
  // The member map is ordered by key already; sorting says the order is the point.
  std::sort(rules.begin(), rules.end(),
            [](const ExistingRule& a, const ExistingRule& b) { return a.section < b.section; });
  return rules;
}

// One rule out of form settles the answer as false, while an unknown address is only noted, since
// a later rule may still fail. With A written, finding A and B both in form gives true; finding A
// alone, or nothing, gives false.
bool isAnotherAppsSet(const std::vector<ExistingRule>& existing, const RouterBlockSet& written) {
  std::set<MACAddress> ours;
  for (const auto& block : written) ours.insert(block.mac);
  std::set<MACAddress> seen;
  bool foreign = false;
  for (const auto& rule : existing) {
    const auto source = rule.values.find("src_mac");
    const std::string* text = source == rule.values.end() ? nullptr : source->second.stringValue();
    const auto mac = text ? MACAddress::parse(*text) : std::nullopt;
    if (!mac || !seen.insert(*mac).second) return false;
    // Exactly a rule this library writes for that address, with or without an end.
    JSONObject form = rule.values;
    // The end differs from block to block, so it is checked and removed before the comparison with
    // a block that has none. A "utc_time" without "stop_date" stays in the form and makes that
    // comparison fail.
    const auto end = form.find("stop_date");
    if (end != form.end()) {
      if (end->second.stringValue() == nullptr) return false;
      const auto utc = form.find("utc_time");
      if (utc == form.end() || utc->second != JSONValue("1")) return false;
      form.erase("stop_date");
      form.erase("utc_time");
    }
    if (form != ruleValues(RouterBlock{*mac, std::nullopt})) return false;
    if (!ours.contains(*mac)) foreign = true;
  }
  return foreign;
}

std::string stopDate(Moment until) {
  using namespace std::chrono;
  // Rounds down to a whole second, also before 1970, so the time of day below is never negative.
  // 86399.9 becomes 86399, which gives "1970-01-01T23:59:59".
  const sys_seconds moment{floor<seconds>(duration<double>(until.unixSeconds()))};
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss time{moment - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// Flags are the text "1" because uci stores options as text: a number would differ in kind from
// what is read back, fail carries() and be set again on every sync.
JSONObject ruleValues(const RouterBlock& block) {
  const std::string mac = block.mac.description();
  JSONObject values{
      {"name", std::string(managedRulePrefix) + mac},
      {"src", "lan"},
      {"dest", "wan"},
      {"src_mac", mac},
      {"proto", "all"},
      {"target", "REJECT"},
      {"enabled", "1"},
  };
  if (block.until) {
    values.emplace("stop_date", stopDate(*block.until));
    values.emplace("utc_time", "1");
  }
  return values;
}

std::vector<UbusCall> ruleChanges(const std::vector<ExistingRule>& existing, const RouterBlockSet& blocks) {
  std::map<MACAddress, const RouterBlock*> wanted;
  // try_emplace keeps the first block for an address. The map points into `blocks`, which outlives
  // it.
  for (const auto& block : blocks) wanted.try_emplace(block.mac, &block);

  std::vector<UbusCall> calls;
  std::set<MACAddress> handled;
  const auto deleteRule = [&](const std::string& section) {
    calls.push_back({"uci", "delete", withFirewall({{"section", section}})});
  };
  for (const auto& rule : existing) {
    const auto source = rule.values.find("src_mac");
    const std::string* text = source == rule.values.end() ? nullptr : source->second.stringValue();
    const auto mac = text ? MACAddress::parse(*text) : std::nullopt;
    const auto block = mac ? wanted.find(*mac) : wanted.end();
    // The address is marked as handled only when the rule is kept, so the second of two rules for
    // one wanted address fails the insert and is deleted. The order of `existing` thus decides
    // which one survives.
    if (block == wanted.end() || !handled.insert(*mac).second) {
      deleteRule(rule.section);
      continue;
    }
    const JSONObject values = ruleValues(*block->second);
    // The whole set of options is sent even if one differs. The name is among them, which is how a
    // rule under an earlier prefix gets the current one.
    if (!carries(rule.values, values)) {
      calls.push_back({"uci", "set", withFirewall({{"section", rule.section}, {"values", values}})});
    }
    // A set only writes options: those the rule should not carry are taken away with a delete.
    if (JSONArray stray = strayOptions(rule.values, values); !stray.empty()) {
      // "options" limits the delete to those names; without it, as in deleteRule, the whole
      // section would go.
      calls.push_back(
          {"uci", "delete", withFirewall({{"section", rule.section}, {"options", JSONValue(std::move(stray))}})});
    }
  }
  // Addresses for which no existing rule was kept get a new one, in address order.
  for (const auto& [mac, block] : wanted) {
    if (!handled.contains(mac))
      calls.push_back({"uci", "add", withFirewall({{"type", "rule"}, {"values", ruleValues(*block)}})});
  }
  return calls;
}

}  // namespace hearthwall::openwrt
