/*
 * Converts the filter configuration to and from JSON and supplies its reading limits, resolver
 * addresses, calendar and rule hashes. Writing has two routes that must give the same text:
 * to_json builds a whole tree, while encodeInPieces hands the text to a sink bit by bit in sorted
 * key order. A member added or renamed therefore has to change in to_json, in from_json and, at
 * its sorted place, in the piece writer. Both routes check the moments before producing output,
 * and decoding fills a local object that replaces the target only once everything has succeeded.
 */
#include "core/FilterConfiguration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/Hash.h"
#include "base/Json.h"
#include "platform/Calendar.h"

namespace hearthwall {
namespace {

// Two parallel arrays: toStored indexes the names by the case's underlying value, while decoding
// takes the index of a name and reads the case at that position. Both must follow the
// enumeration's values for a round trip to return the same case.
constexpr std::array<std::string_view, 2> failModeNames{"closed", "open"};
constexpr std::array<FailMode, 2> failModeCases{FailMode::closed, FailMode::open};

// Checked before anything is written: an exception out of a half-built nlohmann value leaks it.
void requireFinite(Moment moment) {
  // Catches NaN as well as both infinities, none of which JSON can express as a number.
  if (!std::isfinite(moment.sinceReference)) {
    throw FilterConfiguration::EncodingError(FilterConfiguration::EncodingErrorKind::invalidMoment,
                                             "A moment is not a finite number.");
  }
}

void requireFinite(const std::optional<Moment>& moment) {
  // An unset moment is valid and passes.
  if (moment) requireFinite(*moment);
}

// Mixes in whether an id is present before the id itself, so a rule without one still gets a
// hashing step of its own. Equal inputs give equal results, as unordered containers require.
std::size_t hashRuleID(std::size_t seed, const std::optional<UUID>& ruleID) {
  seed = hashCombine(seed, std::hash<bool>{}(ruleID.has_value()));
  return ruleID ? hashCombine(seed, std::hash<UUID>{}(*ruleID)) : seed;
}

// The profile map: one object whose keys are the profile ids' text.
void encodeProfiles(Json& object, const std::map<UUID, FilterConfiguration::Policy>& profiles) {
  // Set explicitly so that an empty map is written as {} and not as null.
  object = Json::object();
  for (const auto& [id, policy] : profiles) encodeInto(object[id.description()], policy);
}

std::map<UUID, FilterConfiguration::Policy> decodeProfiles(const Json& json) {
  const auto it = json.find("profiles");
  // An explicit null counts as a missing key. An empty object is accepted and gives an empty map.
  if (it == json.end() || it->is_null()) throwKeyNotFound("profiles");
  if (!it->is_object()) throwTypeMismatch("profiles", "Expected an object of profile policies");
  std::map<UUID, FilterConfiguration::Policy> profiles;
  for (const auto& [key, value] : it->items()) {
    // Keys are compared as parsed ids, not as text. One nlohmann object cannot hold the same key
    // text twice, so a duplicate found below is always two spellings of one id.
    const auto id = UUID::parse(key);
    if (!id) throwDataCorrupted("Invalid profile id \"" + key + "\" at key \"profiles\".");
    // The same id in two letter cases would leave the winner to key order: refuse it.
    FilterConfiguration::Policy policy;
    from_json(value, policy);
    // emplace leaves the existing entry alone and returns false when the id is already there,
    // which is what reveals the duplicate.
    if (!profiles.emplace(*id, std::move(policy)).second) {
      throwDataCorrupted("Duplicate profile id \"" + key + "\" at key \"profiles\".");
    }
  }
  return profiles;
}

}  // namespace

std::string_view toStored(FailMode mode) { return failModeNames[static_cast<std::size_t>(mode)]; }

template <>
std::optional<FailMode> fromStored<FailMode>(std::string_view text) {
  const int index = storedstring::indexOf(failModeNames, text);
  if (index < 0) return std::nullopt;
  // Goes through the case array instead of casting the index, unlike the shared lookup template.
  return failModeCases[static_cast<std::size_t>(index)];
}

template <>
std::span<const FailMode> allCases<FailMode>() {
  return failModeCases;
}

void to_json(Json& json, FailMode mode) { storedstring::encode(json, toStored(mode)); }

void from_json(const Json& json, FailMode& mode) {
  // A string outside the names throws inside decode, so the index used here is always within the
  // array and mode keeps its old value on failure.
  mode = failModeCases[static_cast<std::size_t>(storedstring::decode(json, failModeNames, "FailMode"))];
}

// The keys below must be spelled as the decoders read them: a list renamed in from_json but not
// here would no longer be matched by its bound. One entry covers every list under that key, so
// "blockedDomains" applies to the default policy, the profiles and the devices together.
const DocumentLimits& FilterConfiguration::readingLimits() {
  // The lists by the keys that hold them; each single list within its bound over the document.
  static constexpr std::pair<std::string_view, std::size_t> bounds[] = {
      {"blockedDomains", std::size_t{maxDomainRules}},
      {"allowedDomains", std::size_t{maxDomainRules}},
      {"blockedCategories", std::size_t{maxCategoryRules}},
      {"schedules", std::size_t{maxScheduleWindows}},
      {"days", std::size_t{maxScheduleDays}},
      {"profiles", std::size_t{maxProfiles}},
      {"devices", std::size_t{maxDevices}},
      {"macs", std::size_t{maxMACs}},
      {"blocklistSources", std::size_t{maxBlocklistSources}},
  };
  // Built once, on the first call, with the initialization guarded by the language against
  // concurrent callers. The bounds are static too, so the lambda can use them without a capture
  // and they live as long as the result.
  static const DocumentLimits limits = [] {
    DocumentLimits result;
    result.maxBuiltBytes = maxBuiltDocumentBytes;
    result.objectOnly = true;
    result.memberBounds = bounds;
    return result;
  }();
  return limits;
}

// The resolver is stored as text and decoding accepts any string, so a caller learns only here
// whether it is an IPv4 address. The text is parsed again on each call.
std::optional<IPv4> FilterConfiguration::upstreamAddress() const { return IPv4::parse(upstreamResolver); }

// Nothing is returned both when no fallback is set and when its text does not parse; a caller that
// must tell these apart has to look at fallbackResolver.
std::optional<IPv4> FilterConfiguration::fallbackAddress() const {
  return fallbackResolver ? IPv4::parse(*fallbackResolver) : std::nullopt;
}

// Without a named zone the result follows the calendar of the machine that runs this, so the same
// document can give different local times on different machines.
std::shared_ptr<const Calendar> FilterConfiguration::calendar() const {
  return timeZone ? makeCalendar(*timeZone) : makeCurrentCalendar();
}

void to_json(Json& json, const FilterConfiguration::DomainRule& rule) {
  json = Json::object();
  json["domain"] = rule.domain;
  encodeOptional(json, "ruleID", rule.ruleID);
}

void from_json(const Json& json, FilterConfiguration::DomainRule& rule) {
  requireObject(json, "DomainRule");
  // Decoding into a local first means that an exception from a later member leaves the caller's
  // rule unchanged. The other decoders here work the same way.
  FilterConfiguration::DomainRule decoded;
  decoded.domain = decodeRequired<std::string>(json, "domain");
  decoded.ruleID = decodeOptional<UUID>(json, "ruleID");
  rule = std::move(decoded);
}

void to_json(Json& json, const FilterConfiguration::CategoryRule& rule) {
  json = Json::object();
  json["category"] = rule.category;
  encodeOptional(json, "ruleID", rule.ruleID);
}

void from_json(const Json& json, FilterConfiguration::CategoryRule& rule) {
  requireObject(json, "CategoryRule");
  FilterConfiguration::CategoryRule decoded;
  decoded.category = decodeRequired<BlockCategory>(json, "category");
  decoded.ruleID = decodeOptional<UUID>(json, "ruleID");
  rule = decoded;
}

void to_json(Json& json, const FilterConfiguration::Policy& policy) {
  json = Json::object();
  encodeMember(json, "blockedDomains", policy.blockedDomains);
  encodeMember(json, "allowedDomains", policy.allowedDomains);
  encodeMember(json, "blockedCategories", policy.blockedCategories);
  encodeOptional(json, "safeSearch", policy.safeSearch);
  json["allowListMode"] = policy.allowListMode;
  encodeMember(json, "schedules", policy.schedules);
}

// The domain and category lists and allowListMode must be present, even if the lists are empty.
// safeSearch stays unset when it is absent, which is distinct from false, and schedules falls back
// to an empty list.
void from_json(const Json& json, FilterConfiguration::Policy& policy) {
  using Rules = std::vector<FilterConfiguration::DomainRule>;
  requireObject(json, "Policy");
  FilterConfiguration::Policy decoded;
  decoded.blockedDomains = decodeRequired<Rules>(json, "blockedDomains");
  decoded.allowedDomains = decodeRequired<Rules>(json, "allowedDomains");
  decoded.blockedCategories = decodeRequired<std::vector<FilterConfiguration::CategoryRule>>(json, "blockedCategories");
  decoded.safeSearch = decodeOptional<bool>(json, "safeSearch");
  decoded.allowListMode = decodeRequired<bool>(json, "allowListMode");
  decoded.schedules = decodeOr<std::vector<ScheduleWindow>>(json, "schedules", {});
  policy = std::move(decoded);
}

void to_json(Json& json, const FilterConfiguration::DeviceEntry& device) {
  // Repeated here although the configuration encoder checks every device up front, because a
  // device can also be encoded on its own.
  requireFinite(device.pausedUntil);
  json = Json::object();
  json["id"] = device.id;
  encodeMember(json, "macs", device.macs);
  encodeOptional(json, "profileID", device.profileID);
  json["isBlocked"] = device.isBlocked;
  encodeOptional(json, "pausedUntil", device.pausedUntil);
  encodeMember(json, "policy", device.policy);
}

void from_json(const Json& json, FilterConfiguration::DeviceEntry& device) {
  requireObject(json, "DeviceEntry");
  FilterConfiguration::DeviceEntry decoded;
  decoded.id = decodeRequired<UUID>(json, "id");
  decoded.macs = decodeRequired<std::vector<MACAddress>>(json, "macs");
  decoded.profileID = decodeOptional<UUID>(json, "profileID");
  decoded.isBlocked = decodeRequired<bool>(json, "isBlocked");
  decoded.pausedUntil = decodeOptional<Moment>(json, "pausedUntil");
  decoded.policy = decodeRequired<FilterConfiguration::Policy>(json, "policy");
  device = std::move(decoded);
}

void to_json(Json& json, const FilterConfiguration& configuration) {
  requireFinite(configuration.generatedAt);
  // All devices are checked before the first assignment; otherwise a bad moment in the last device
  // would throw with most of the tree already built.
  for (const auto& device : configuration.devices) requireFinite(device.pausedUntil);
  json = Json::object();
  json["schemaVersion"] = configuration.schemaVersion;
  json["generatedAt"] = configuration.generatedAt;
  json["dnsEnabled"] = configuration.dnsEnabled;
  json["upstreamResolver"] = configuration.upstreamResolver;
  encodeMember(json, "defaultPolicy", configuration.defaultPolicy);
  // operator[] creates the member as null and encodeProfiles then turns it into an object.
  encodeProfiles(json["profiles"], configuration.profiles);
  encodeMember(json, "devices", configuration.devices);
  encodeMember(json, "blocklistSources", configuration.blocklistSources);
  encodeOptional(json, "fallbackResolver", configuration.fallbackResolver);
  json["failMode"] = configuration.failMode;
  json["preventSleep"] = configuration.preventSleep;
  encodeOptional(json, "timeZone", configuration.timeZone);
}

// Members read with decodeOr have a default for documents that lack them: no blocklist sources,
// failMode closed and preventSleep true. The schema version is stored as read and is not compared
// with anything here.
void from_json(const Json& json, FilterConfiguration& configuration) {
  requireObject(json, "FilterConfiguration");
  FilterConfiguration decoded;
  decoded.schemaVersion = decodeRequired<std::int64_t>(json, "schemaVersion");
  decoded.generatedAt = decodeRequired<Moment>(json, "generatedAt");
  decoded.dnsEnabled = decodeRequired<bool>(json, "dnsEnabled");
  decoded.upstreamResolver = decodeRequired<std::string>(json, "upstreamResolver");
  decoded.defaultPolicy = decodeRequired<FilterConfiguration::Policy>(json, "defaultPolicy");
  decoded.profiles = decodeProfiles(json);
  decoded.devices = decodeRequired<std::vector<FilterConfiguration::DeviceEntry>>(json, "devices");
  decoded.blocklistSources = decodeOr<std::vector<BlocklistSource>>(json, "blocklistSources", {});
  decoded.fallbackResolver = decodeOptional<std::string>(json, "fallbackResolver");
  decoded.failMode = decodeOr<FailMode>(json, "failMode", FailMode::closed);
  decoded.preventSleep = decodeOr<bool>(json, "preventSleep", true);
  decoded.timeZone = decodeOptional<std::string>(json, "timeZone");
  configuration = std::move(decoded);
}

namespace {

// Writes one JSON object member by member, in the order given: the callers give them in the order
// of their keys' text, as nlohmann's own objects keep them, so the text is encodeDocument's.
class PieceWriter {
 public:
  using Sink = std::function<void(std::string_view)>;

  // Keeps a reference, not a copy, so the sink must outlive the writer. Passing a lambda directly
  // would bind to a temporary std::function that is gone after the constructor call.
  explicit PieceWriter(const Sink& sink) : sink_(sink) {}

  void open() {
    sink_("{");
    // Resets the comma state, so the first key after the brace gets no comma.
    first_ = true;
  }
  void close() { sink_("}"); }
  // The key of the next member; its value (written by the caller, when not by member or list)
  // follows.
  void key(std::string_view key) {
    // The comma is written before a member, not after it, so nothing has to know which member is
    // last. Skipped optional members therefore leave no stray comma: two members give
    // {"a":1,"b":2}.
    if (!first_) sink_(",");
    first_ = false;
    // Dumping a JSON string supplies the quotes and escapes any character that needs it.
    sink_(Json(std::string(key)).dump());
    sink_(":");
  }
  template <class T>
  void member(std::string_view name, const T& value) {
    key(name);
    sink_(text(value));
  }
  template <class T>
  void optionalMember(std::string_view name, const std::optional<T>& value) {
    // Tested before key() runs, so an unset value writes neither a key nor a comma.
    if (value) member(name, *value);
  }
  // A list one element at a time.
  template <class T>
  void list(std::string_view name, const std::vector<T>& items) {
    key(name);
    sink_("[");
    // Each element is encoded, handed over and released before the next, so the text held at one
    // time is that of a single element and not of the whole list. An empty list gives [].
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) sink_(",");
      sink_(text(items[i]));
    }
    sink_("]");
  }

 private:
  // One value's text (the numbers were checked before the first byte).
  template <class T>
  static std::string text(const T& value) {
    // dump() without arguments adds no spaces or line breaks, which matches the bare punctuation
    // written by hand around it.
    return withEncodedTree(value, [](const Json& tree) { return tree.dump(); });
  }

  const Sink& sink_;
  bool first_ = true;
};

// Uses a writer of its own on the same sink, so the nested object has its own comma state and the
// caller's is undisturbed. Keys follow byte order, in which capitals precede small letters:
// "allowListMode" comes before "allowedDomains" because L sorts before e.
void writePolicy(const PieceWriter::Sink& sink, const FilterConfiguration::Policy& policy) {
  PieceWriter writer(sink);
  writer.open();
  writer.member("allowListMode", policy.allowListMode);
  writer.list("allowedDomains", policy.allowedDomains);
  writer.list("blockedCategories", policy.blockedCategories);
  writer.list("blockedDomains", policy.blockedDomains);
  writer.optionalMember("safeSearch", policy.safeSearch);
  writer.list("schedules", policy.schedules);
  writer.close();
}

void writeDevice(const PieceWriter::Sink& sink, const FilterConfiguration::DeviceEntry& device) {
  PieceWriter writer(sink);
  writer.open();
  writer.member("id", device.id);
  writer.member("isBlocked", device.isBlocked);
  writer.member("macs", device.macs);
  writer.optionalMember("pausedUntil", device.pausedUntil);
  // Only the key goes through this writer; the nested policy supplies the value. The key has
  // already cleared the first-member flag, so a profileID that follows gets its comma.
  writer.key("policy");
  writePolicy(sink, device.policy);
  writer.optionalMember("profileID", device.profileID);
  writer.close();
}

}  // namespace

// Calls the sink synchronously, many times, with fragments that are not valid JSON by themselves.
// The views often point into temporary strings, so a sink must use or copy the text before it
// returns. The order of the calls below is the sorted order of the keys and must stay so for the
// text to match the tree route.
void encodeInPieces(const FilterConfiguration& configuration, const std::function<void(std::string_view)>& sink) {
  // Checked before the first byte: a document is written whole or not at all.
  requireFinite(configuration.generatedAt);
  for (const auto& device : configuration.devices) requireFinite(device.pausedUntil);

  PieceWriter writer(sink);
  writer.open();
  writer.list("blocklistSources", configuration.blocklistSources);
  writer.key("defaultPolicy");
  writePolicy(sink, configuration.defaultPolicy);
  writer.key("devices");
  sink("[");
  // Written out by hand instead of with list(), which would build a full tree for each device;
  // writeDevice splits a device into its members as well. The brackets and commas go straight to
  // the sink because the writer only tracks commas between members.
  for (std::size_t i = 0; i < configuration.devices.size(); ++i) {
    if (i > 0) sink(",");
    writeDevice(sink, configuration.devices[i]);
  }
  sink("]");
  writer.member("dnsEnabled", configuration.dnsEnabled);
  writer.member("failMode", configuration.failMode);
  writer.optionalMember("fallbackResolver", configuration.fallbackResolver);
  writer.member("generatedAt", configuration.generatedAt);
  writer.member("preventSleep", configuration.preventSleep);
  writer.key("profiles");
  // Keyed by the ids' text, in its order, as the object encodeProfiles builds keeps them.
  std::vector<std::pair<std::string, const FilterConfiguration::Policy*>> profiles;
  profiles.reserve(configuration.profiles.size());
  // Holds pointers into the configuration, so no policy is copied; they stay valid because the
  // configuration is const and outlives this call.
  for (const auto& [id, policy] : configuration.profiles) profiles.emplace_back(id.description(), &policy);
  // The map is ordered by id value, which need not agree with the order of the ids' text.
  // std::string compares bytes, as the default nlohmann object does for its keys.
  std::sort(profiles.begin(), profiles.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // A second writer keeps its own comma state for the inner object. With no profiles it writes
  // just {}, and the outer writer then carries on with a comma before schemaVersion.
  PieceWriter profileWriter(sink);
  profileWriter.open();
  for (const auto& [id, policy] : profiles) {
    profileWriter.key(id);
    writePolicy(sink, *policy);
  }
  profileWriter.close();
  writer.member("schemaVersion", configuration.schemaVersion);
  writer.optionalMember("timeZone", configuration.timeZone);
  writer.member("upstreamResolver", configuration.upstreamResolver);
  writer.close();
}

}  // namespace hearthwall

// The domain is hashed byte for byte, so two spellings that differ only in letter case count as
// different inputs.
std::size_t std::hash<hearthwall::FilterConfiguration::DomainRule>::operator()(
    const hearthwall::FilterConfiguration::DomainRule& rule) const noexcept {
  return hearthwall::hashRuleID(std::hash<std::string>{}(rule.domain), rule.ruleID);
}

std::size_t std::hash<hearthwall::FilterConfiguration::CategoryRule>::operator()(
    const hearthwall::FilterConfiguration::CategoryRule& rule) const noexcept {
  // Hashes the stored string and not the case's number, so reordering the enumeration does not
  // change the input. The string comes from a constant table, so nothing is allocated for it.
  return hearthwall::hashRuleID(std::hash<std::string_view>{}(hearthwall::toStored(rule.category)), rule.ruleID);
}
