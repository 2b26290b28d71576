/*
 * Keeps the filter settings in two places at once: the constructor fills the observables from the
 * suite, and each setter writes the suite first and the observable second, so an observer that
 * reads the suite finds the new value. setResolvers puts validation in front of two of those
 * setters, and filterDefaults gathers the current values for the configuration builder. The second
 * half is a fixed table of resolver pairs, read by preset for labels and addresses and searched by
 * address to name a pair.
 */
#include "Hearthwall/services/FilterSettings.h"

#include <array>

#include "core/IPv4.h"
#include "platform/UnicodeText.h"

namespace hearthwall {

SettingsError SettingsError::invalidResolver(std::string text) {
  // Built in its own statement because `text` is moved from in the next one.
  const std::string message = "“" + text + "” isn't an IPv4 address like 1.1.1.1.";
  return SettingsError(SettingsErrorKind::invalidResolver, message, std::move(text));
}

namespace {

constexpr std::string_view defaultUpstream = "1.1.1.1";
constexpr std::string_view defaultFallback = "1.0.0.1";

// Tells a missing key from a cleared one. A plain value_or would turn a stored null back into the
// default, undoing the parent's choice at the next start.
std::optional<std::string> readFallback(const SettingsSuite& defaults) {
  if (!defaults.contains(FilterSettings::fallbackResolverKey)) return std::string(defaultFallback);
  return defaults.string(FilterSettings::fallbackResolverKey);
}

}  // namespace

// defaults_ is declared first and so initialised first; the other members read through it because
// the parameter has already been moved from. A missing fail mode compares unequal to "open" and so
// gives closed.
FilterSettings::FilterSettings(std::shared_ptr<SettingsSuite> defaults)
    : defaults_(std::move(defaults)),
      dnsEnabled_(defaults_->boolean(dnsEnabledKey).value_or(true)),
      safeSearchForUnassigned_(defaults_->boolValue(safeSearchForUnassignedKey)),
      upstreamResolver_(defaults_->string(upstreamResolverKey).value_or(std::string(defaultUpstream))),
      fallbackResolver_(readFallback(*defaults_)),
      failMode_(defaults_->string(failModeKey) == "open" ? FailMode::open : FailMode::closed),
      preventSleep_(defaults_->boolean(preventSleepKey).value_or(true)),
      onboardingCompleted_(defaults_->boolValue(onboardingCompletedKey)) {}

void FilterSettings::setDnsEnabled(bool value) {
  defaults_->set(dnsEnabledKey, value);
  dnsEnabled_.set(value);
}

void FilterSettings::setSafeSearchForUnassigned(bool value) {
  defaults_->set(safeSearchForUnassignedKey, value);
  safeSearchForUnassigned_.set(value);
}

void FilterSettings::setUpstreamResolver(std::string value) {
  defaults_->set(upstreamResolverKey, value);
  upstreamResolver_.set(std::move(value));
}

void FilterSettings::setFallbackResolver(std::optional<std::string> value) {
  // Clearing writes an explicit null instead of removing the key, since readFallback takes an
  // absent key for 1.0.0.1.
  defaults_->set(fallbackResolverKey, value ? Json(*value) : Json());
  fallbackResolver_.set(std::move(value));
}

void FilterSettings::setFailMode(FailMode value) {
  defaults_->set(failModeKey, std::string(toStored(value)));
  failMode_.set(value);
}

void FilterSettings::setPreventSleep(bool value) {
  defaults_->set(preventSleepKey, value);
  preventSleep_.set(value);
}

void FilterSettings::setOnboardingCompleted(bool value) {
  defaults_->set(onboardingCompletedKey, value);
  onboardingCompleted_.set(value);
}

void FilterSettings::setResolvers(std::string_view upstream, std::optional<std::string_view> fallback) {
  const std::string trimmedUpstream(UnicodeText::trimmingWhitespace(upstream));
  std::optional<std::string> trimmedFallback;
  if (fallback) trimmedFallback = std::string(UnicodeText::trimmingWhitespace(*fallback));
  if (!IPv4::parse(trimmedUpstream)) throw SettingsError::invalidResolver(trimmedUpstream);
  if (trimmedFallback && !trimmedFallback->empty() && !IPv4::parse(*trimmedFallback)) {
    throw SettingsError::invalidResolver(*trimmedFallback);
  }
  setUpstreamResolver(trimmedUpstream);
  // Turned into nothing so that null is stored; an empty string would be read back as a fallback
  // address.
  if (trimmedFallback && trimmedFallback->empty()) trimmedFallback.reset();
  setFallbackResolver(std::move(trimmedFallback));
}

FilterDefaults FilterSettings::filterDefaults() const {
  // Filled by position: the first, third and sixth values are all booleans, so swapping them would
  // still compile.
  return FilterDefaults{dnsEnabled_.get(),       upstreamResolver_.get(), safeSearchForUnassigned_.get(),
                        fallbackResolver_.get(), failMode_.get(),         preventSleep_.get()};
}

namespace {

// Values and names pair up by position, so a new preset needs an entry at the same place in both
// lists.
constexpr storedstring::Names<UpstreamPreset, 6> presets{
    {UpstreamPreset::cloudflare, UpstreamPreset::cloudflareFamily, UpstreamPreset::quad9, UpstreamPreset::google,
     UpstreamPreset::openDNSFamilyShield, UpstreamPreset::custom},
    {"cloudflare", "cloudflareFamily", "quad9", "google", "openDNSFamilyShield", "custom"}};

}  // namespace

HEARTHWALL_STORED_NAMES(UpstreamPreset, presets)

namespace UpstreamPresets {
namespace {

struct PresetRow {
  UpstreamPreset preset;
  std::string_view label;
  std::optional<std::string_view> primary;
  std::optional<std::string_view> fallback;
};

// Rows must stand in the enum's order, because row() uses the preset's value as the index: quad9
// is 2 and reads the third row.
constexpr std::array<PresetRow, 6> rows{{
    {UpstreamPreset::cloudflare, "Cloudflare (1.1.1.1)", "1.1.1.1", "1.0.0.1"},
    {UpstreamPreset::cloudflareFamily, "Cloudflare for Families (1.1.1.3)", "1.1.1.3", "1.0.0.3"},
    {UpstreamPreset::quad9, "Quad9 (9.9.9.9)", "9.9.9.9", "149.112.112.112"},
    {UpstreamPreset::google, "Google (8.8.8.8)", "8.8.8.8", "8.8.4.4"},
    {UpstreamPreset::openDNSFamilyShield, "OpenDNS FamilyShield", "208.67.222.123", "208.67.220.123"},
    {UpstreamPreset::custom, "Custom", std::nullopt, std::nullopt},
}};

const PresetRow& row(UpstreamPreset preset) { return rows[static_cast<std::size_t>(preset)]; }

}  // namespace

std::string_view label(UpstreamPreset preset) { return row(preset).label; }
std::optional<std::string_view> primaryAddress(UpstreamPreset preset) { return row(preset).primary; }
std::optional<std::string_view> fallbackAddress(UpstreamPreset preset) { return row(preset).fallback; }

UpstreamPreset matching(std::string_view upstream, std::optional<std::string_view> fallback) {
  if (!fallback) return UpstreamPreset::custom;
  for (const auto& entry : rows) {
    if (entry.primary && *entry.primary == upstream && *entry.fallback == *fallback) return entry.preset;
  }
  return UpstreamPreset::custom;
}

}  // namespace UpstreamPresets
}  // namespace hearthwall
