#pragma once
// The household-wide filter settings that do not live in the store: DNS filtering on or off,
// SafeSearch for devices that belong to no person, the upstream and fallback resolvers, the fail
// mode, keeping the machine awake, and whether the first-run setup is done. Each is kept in the
// user's settings suite under its own key and mirrored in an observable value; assigning writes
// the key every time, while observers hear only of real changes. Assigning starts no sync: the
// screen that changed a filter setting asks the configuration sync for one. Main thread only.
//
// Also the named resolver pairs the DNS filter screen offers (UpstreamPreset) and the rule that
// tells which one a stored pair is.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Hearthwall/services/Observable.h"
#include "HearthwallData/FilterConfigurationBuilder.h"
#include "base/Error.h"
#include "core/Enumerations.h"
#include "platform/SettingsSuite.h"

namespace hearthwall {

enum class SettingsErrorKind { invalidResolver };

class SettingsError : public TypedError<SettingsErrorKind> {
 public:
  // "“<text>” isn't an IPv4 address like 1.1.1.1."
  static SettingsError invalidResolver(std::string text);
  // The offending text, trimmed.
  const std::string& text() const { return text_; }

 private:
  SettingsError(SettingsErrorKind kind, const std::string& message, std::string text)
      : TypedError(kind, message), text_(std::move(text)) {}
  std::string text_;
};

class FilterSettings {
 public:
  // The keys, as other programs and earlier versions wrote them.
  static constexpr std::string_view dnsEnabledKey = "filter.dnsEnabled";
  static constexpr std::string_view safeSearchForUnassignedKey = "filter.safeSearchForUnassigned";
  static constexpr std::string_view upstreamResolverKey = "filter.upstreamResolver";
  static constexpr std::string_view fallbackResolverKey = "filter.fallbackResolver";
  static constexpr std::string_view failModeKey = "filter.failMode";
  static constexpr std::string_view preventSleepKey = "filter.preventSleep";
  static constexpr std::string_view onboardingCompletedKey = "app.onboardingCompleted";

  // Reads the seven keys once; a missing or unreadable value takes its default and never fails.
  explicit FilterSettings(std::shared_ptr<SettingsSuite> defaults);

  // True unless the key holds the boolean false (anything else stored counts as on).
  const Observable<bool>& dnsEnabled() const { return dnsEnabled_; }
  // The store's boolean reading; false when missing.
  const Observable<bool>& safeSearchForUnassigned() const { return safeSearchForUnassigned_; }
  // The stored text, taken as it is; "1.1.1.1" when missing or not text.
  const Observable<std::string>& upstreamResolver() const { return upstreamResolver_; }
  // "1.0.0.1" when missing; the stored text; none when the key holds anything else (a cleared
  // fallback is stored as null, so it stays cleared after a restart).
  const Observable<std::optional<std::string>>& fallbackResolver() const { return fallbackResolver_; }
  // open only for exactly "open"; closed for anything else.
  const Observable<FailMode>& failMode() const { return failMode_; }
  // True unless the key holds the boolean false.
  const Observable<bool>& preventSleep() const { return preventSleep_; }
  // The store's boolean reading; false when missing.
  const Observable<bool>& onboardingCompleted() const { return onboardingCompleted_; }

  void setDnsEnabled(bool value);
  void setSafeSearchForUnassigned(bool value);
  void setUpstreamResolver(std::string value);
  // Nothing clears the fallback.
  void setFallbackResolver(std::optional<std::string> value);
  void setFailMode(FailMode value);
  void setPreventSleep(bool value);
  void setOnboardingCompleted(bool value);

  // Validates both texts (trimmed of blanks; line breaks are not blanks) as dotted-quad IPv4
  // addresses before either is stored, then stores them as typed. An empty fallback clears it.
  // Throws SettingsError (invalidResolver with the trimmed text) and then changes nothing.
  void setResolvers(std::string_view upstream, std::optional<std::string_view> fallback);

  // The six filter settings as the configuration builder takes them.
  FilterDefaults filterDefaults() const;

  // The suite these settings live in; the views keep their own switches ("map.showOffline") there.
  const std::shared_ptr<SettingsSuite>& defaults() const { return defaults_; }

 private:
  std::shared_ptr<SettingsSuite> defaults_;
  Observable<bool> dnsEnabled_;
  Observable<bool> safeSearchForUnassigned_;
  Observable<std::string> upstreamResolver_;
  Observable<std::optional<std::string>> fallbackResolver_;
  Observable<FailMode> failMode_;
  Observable<bool> preventSleep_;
  Observable<bool> onboardingCompleted_;
};

// The resolver pairs the DNS filter screen offers, in its order; custom is any other pair.
enum class UpstreamPreset { cloudflare, cloudflareFamily, quad9, google, openDNSFamilyShield, custom };

// The case name ("quad9"), and back; nothing for any other text.
std::string_view toStored(UpstreamPreset preset);
template <>
std::optional<UpstreamPreset> fromStored<UpstreamPreset>(std::string_view text);
// Every preset, in the order above.
template <>
std::span<const UpstreamPreset> allCases<UpstreamPreset>();

namespace UpstreamPresets {

// "Quad9 (9.9.9.9)".
std::string_view label(UpstreamPreset preset);
// The pair's addresses; nothing for custom.
std::optional<std::string_view> primaryAddress(UpstreamPreset preset);
std::optional<std::string_view> fallbackAddress(UpstreamPreset preset);
// The first preset whose two addresses equal the texts exactly; custom when none does (and
// always without a fallback).
UpstreamPreset matching(std::string_view upstream, std::optional<std::string_view> fallback);

}  // namespace UpstreamPresets
}  // namespace hearthwall
