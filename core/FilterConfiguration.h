#pragma once
// The filter configuration document: the one value that tells the daemon how to filter (devices
// and their MACs, the rules of every scope, list sources, resolvers, fail mode, switches). The app
// builds and encodes it, the daemon decodes, validates (core/ConfigurationValidation.h), stores and
// compiles it. Plain immutable values: any thread may build, copy, compare or code them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/BlocklistSources.h"
#include "core/Enumerations.h"
#include "base/Error.h"
#include "core/IPv4.h"
#include "core/MACAddress.h"
#include "base/Moment.h"
#include "core/Schedule.h"
#include "base/UUID.h"

namespace hearthwall {

class Calendar;
struct DocumentLimits;

// What the filter does when data a decision needs is missing: refuse (closed) or let it through.
enum class FailMode { closed, open };

std::string_view toStored(FailMode mode);
template <>
std::optional<FailMode> fromStored<FailMode>(std::string_view text);
template <>
std::span<const FailMode> allCases<FailMode>();
void to_json(nlohmann::json& json, FailMode mode);
void from_json(const nlohmann::json& json, FailMode& mode);

struct FilterConfiguration {
  static constexpr std::int64_t currentSchemaVersion = 1;

  // The bounds of every collection of the document, here and nowhere else: what an accepted
  // document makes the daemon hold (its decoded form, the compiled engine, the copy it saves) is
  // then known before one is read. Each counts over the whole document; validation refuses a
  // document past any of them, and the reader refuses a single list past its bound while it reads
  // (readingLimits). Domain rules are the one list a household fills by the thousand; the others
  // allow a household far larger than any real one.
  // More domain rules than this (over all policies) are refused.
  static constexpr std::int64_t maxDomainRules = 200000;
  static constexpr std::int64_t maxDevices = 4096;
  static constexpr std::int64_t maxProfiles = maxDevices;
  // A few addresses per device: wired, wireless, a private address per network.
  static constexpr std::int64_t maxMACs = 4 * maxDevices;
  // The default policy, one per profile and one per device.
  static constexpr std::int64_t maxPolicies = 1 + maxProfiles + maxDevices;
  // Every policy naming each of the eight categories.
  static constexpr std::int64_t maxCategoryRules = 8 * maxPolicies;
  // A few schedules (bedtime, homework) for every policy.
  static constexpr std::int64_t maxScheduleWindows = 4 * maxPolicies;
  // A list per category, several times over.
  static constexpr std::int64_t maxBlocklistSources = 64;
  // The weekdays a window lists: 1 = Sunday ... 7 = Saturday, each at most once.
  static constexpr std::int64_t maxScheduleDays = 7;

  // The reading allowance of a document (DocumentLimits): what its values would take built as a
  // JSON tree, counted value by value as they are read (the configuration itself is decoded as
  // it streams, and no tree is built), with room for the most domain rules, each with its rule ID
  // and a name of up to about 100 bytes (such a rule, {"domain":…,"ruleID":…}, counts about 560
  // bytes), and 16 MiB for everything else. It prices what an apply holds, not the bytes: a rule
  // decoded (about 180 bytes with a 100-byte name) and compiled into the engine (about 350
  // more) takes less than its count here for names up to about 120 bytes, and a 32 MiB body
  // holds no more rule text than that: the largest document, 200,000 such rules, takes about
  // 107 MB decoded and compiled, within this. A document past it could only be refused later
  // for too many rules, and its shape alone ("[[],[],…]") would otherwise cost many times its
  // size before anything was checked.
  static constexpr std::size_t maxBuiltDocumentBytes = std::size_t{maxDomainRules} * 560 + (std::size_t{16} << 20);

  // How the document is read from outside (the control socket, the saved file): an object within
  // maxBuiltDocumentBytes whose lists are refused at their first value past their bound above.
  static const DocumentLimits& readingLimits();

  struct DomainRule {
    // Normalized domain name (validation refuses any other form).
    std::string domain;
    std::optional<UUID> ruleID;

    friend bool operator==(const DomainRule&, const DomainRule&) = default;
  };

  struct CategoryRule {
    BlockCategory category = BlockCategory::adult;
    std::optional<UUID> ruleID;

    friend bool operator==(const CategoryRule&, const CategoryRule&) = default;
  };

  // The rules of one scope: the default, one profile or one device.
  struct Policy {
    std::vector<DomainRule> blockedDomains;
    std::vector<DomainRule> allowedDomains;
    std::vector<CategoryRule> blockedCategories;
    // Nothing: this scope does not say, the next scope decides.
    std::optional<bool> safeSearch;
    bool allowListMode = false;
    std::vector<ScheduleWindow> schedules;

    friend bool operator==(const Policy&, const Policy&) = default;
  };

  struct DeviceEntry {
    UUID id;
    // Every address the device is recognised by.
    std::vector<MACAddress> macs;
    std::optional<UUID> profileID;
    bool isBlocked = false;
    std::optional<Moment> pausedUntil;
    Policy policy;

    friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
  };

  enum class ValidationErrorKind {
    unsupportedSchema,
    invalidUpstream,
    invalidDomain,
    tooManyRules,
    insecureBlocklistURL,
    tooManyEntries,
    invalidScheduleDay,
  };
  // Defined in core/ConfigurationValidation.h.
  class ValidationError;

  // Encoding fails only for a moment that is not a finite number.
  enum class EncodingErrorKind { invalidMoment };
  using EncodingError = TypedError<EncodingErrorKind>;

  std::int64_t schemaVersion = currentSchemaVersion;
  // When the app built the document.
  Moment generatedAt;
  bool dnsEnabled = false;
  // Dotted-quad address of the resolver allowed names go to; see upstreamAddress().
  std::string upstreamResolver;
  // The household-wide rules, consulted last for every client.
  Policy defaultPolicy;
  // One policy per profile (person). Pair order carries no meaning.
  std::map<UUID, Policy> profiles;
  // The known devices, in the app's order.
  std::vector<DeviceEntry> devices;
  std::vector<BlocklistSource> blocklistSources;
  // Nothing: no fallback resolver.
  std::optional<std::string> fallbackResolver;
  FailMode failMode = FailMode::closed;
  bool preventSleep = true;
  // Zone in which schedules are read; nothing: the daemon's own zone.
  std::optional<std::string> timeZone;

  // The resolver addresses exactly as validation reads them. Whoever makes a resolver takes these
  // values, never re-reading the text, so what validation accepted is what gets used. Nothing for
  // an address that does not parse (fallbackAddress: also when there is no fallback).
  std::optional<IPv4> upstreamAddress() const;
  std::optional<IPv4> fallbackAddress() const;

  // Throws the first ValidationError found; returns normally for a usable document.
  // Defined in core/ConfigurationValidation.cpp.
  void validate() const;

  // A Gregorian calendar in the zone `timeZone` names, or in the process's current zone when it is
  // absent or names no known zone. Never fails.
  std::shared_ptr<const Calendar> calendar() const;

  friend bool operator==(const FilterConfiguration&, const FilterConfiguration&) = default;
};

// JSON: keys are the field names; see the .cpp for the defaults of absent keys. The profile map is
// an object keyed by the profile ids' upper-case text (either case read). Decoding failures are
// DecodingError (through decodeDocument); encoding throws FilterConfiguration::EncodingError.
void to_json(nlohmann::json& json, const FilterConfiguration::DomainRule& rule);
void from_json(const nlohmann::json& json, FilterConfiguration::DomainRule& rule);
void to_json(nlohmann::json& json, const FilterConfiguration::CategoryRule& rule);
void from_json(const nlohmann::json& json, FilterConfiguration::CategoryRule& rule);
void to_json(nlohmann::json& json, const FilterConfiguration::Policy& policy);
void from_json(const nlohmann::json& json, FilterConfiguration::Policy& policy);
void to_json(nlohmann::json& json, const FilterConfiguration::DeviceEntry& device);
void from_json(const nlohmann::json& json, FilterConfiguration::DeviceEntry& device);
void to_json(nlohmann::json& json, const FilterConfiguration& configuration);
void from_json(const nlohmann::json& json, FilterConfiguration& configuration);

// The document decoded as its text is read, without its JSON tree (which takes several times the
// text): how the daemon and the app read a configuration. It accepts and refuses exactly what
// decoding the built tree does (decodeBuiltDocument<FilterConfiguration>), with the same messages
// (DecodingError), within `limits` (those of any document when none are given). Defined in
// core/ConfigurationReader.cpp.
FilterConfiguration decodeFilterConfiguration(std::string_view bytes, const DocumentLimits& limits);
FilterConfiguration decodeFilterConfiguration(std::string_view bytes);

// The document's JSON text, byte for byte what encodeDocument writes, handed to `sink` in pieces
// of a record or less: the largest document is written without its whole JSON tree, which takes
// many times the text. Throws FilterConfiguration::EncodingError as encoding does.
void encodeInPieces(const FilterConfiguration& configuration, const std::function<void(std::string_view)>& sink);

}  // namespace hearthwall

// Both combine the domain text (or the category's stored string), then whether a rule id is
// present and, when it is, the id.
template <>
struct std::hash<hearthwall::FilterConfiguration::DomainRule> {
  std::size_t operator()(const hearthwall::FilterConfiguration::DomainRule& rule) const noexcept;
};
template <>
struct std::hash<hearthwall::FilterConfiguration::CategoryRule> {
  std::size_t operator()(const hearthwall::FilterConfiguration::CategoryRule& rule) const noexcept;
};
