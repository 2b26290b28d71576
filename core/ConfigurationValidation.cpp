/*
 * Checks a filter configuration against its limits and format rules, and builds the error that
 * tells which rule it broke. FilterConfiguration::validate goes through the document in a fixed
 * order and throws at the first failure, so one call reports one problem even when there are
 * several. The cheap checks, the schema version, resolver addresses and list sizes, come before
 * the walk over domains, blocklist URLs and schedule days. The helpers read the configuration
 * without changing it, and each factory pairs a message for people with a payload that code can
 * compare.
 */
#include "core/ConfigurationValidation.h"

#include <string_view>
#include <vector>

#include "core/DomainName.h"

namespace hearthwall {
namespace {

// The marks around quoted texts are U+201C and U+201D.
constexpr std::string_view openQuote = "\u201C";
constexpr std::string_view closeQuote = "\u201D";

std::string quoted(std::string_view text) {
  // Sizes are in bytes, and each mark takes three in UTF-8, so a text of 5 bytes reserves 11.
  std::string result;
  result.reserve(text.size() + openQuote.size() + closeQuote.size());
  result.append(openQuote).append(text).append(closeQuote);
  return result;
}

void appendRules(std::vector<const std::string*>& domains, const FilterConfiguration::Policy& policy) {
  // The pointers lead into the policy's own strings, which spares a copy of each domain. They hold
  // only as long as the configuration is neither changed nor destroyed, so the list must not
  // outlive the validate call that fills it.
  for (const auto& rule : policy.blockedDomains) domains.push_back(&rule.domain);
  for (const auto& rule : policy.allowedDomains) domains.push_back(&rule.domain);
}

}  // namespace

FilterConfiguration::ValidationError FilterConfiguration::ValidationError::unsupportedSchema(std::int64_t version) {
  return ValidationError(Kind::unsupportedSchema, version,
                         "Unsupported filter configuration version " + std::to_string(version) + ".");
}

FilterConfiguration::ValidationError FilterConfiguration::ValidationError::invalidUpstream(std::string text) {
  // The message has to be finished before the text is moved into the payload. Built inside the
  // same call, it could read a string that was already moved from, because the order in which
  // arguments are evaluated isn't fixed.
  std::string message = quoted(text) + " isn't a valid upstream resolver IPv4 address.";
  return ValidationError(Kind::invalidUpstream, std::move(text), message);
}

FilterConfiguration::ValidationError FilterConfiguration::ValidationError::invalidDomain(std::string domain) {
  std::string message = quoted(domain) + " isn't a valid domain.";
  return ValidationError(Kind::invalidDomain, std::move(domain), message);
}

FilterConfiguration::ValidationError FilterConfiguration::ValidationError::tooManyRules(std::int64_t count) {
  return ValidationError(Kind::tooManyRules, count, "Too many domain rules (" + std::to_string(count) + ").");
}

FilterConfiguration::ValidationError FilterConfiguration::ValidationError::insecureBlocklistURL(std::string url) {
  std::string message = "Blocklist URLs must use HTTPS (" + quoted(url) + ").";
  return ValidationError(Kind::insecureBlocklistURL, std::move(url), message);
}

FilterConfiguration::ValidationError FilterConfiguration::ValidationError::tooManyEntries(std::string what,
                                                                                          std::int64_t count,
                                                                                          std::int64_t bound) {
  // Count and bound survive only in the message. The payload is the list's name alone, so two
  // errors about "devices" with different counts compare equal.
  std::string message = "Too many " + what + " (" + std::to_string(count) + "; at most " + std::to_string(bound) + ").";
  return ValidationError(Kind::tooManyEntries, std::move(what), message);
}

FilterConfiguration::ValidationError FilterConfiguration::ValidationError::invalidScheduleDay(std::int64_t day,
                                                                                              std::string_view name) {
  // A name is the household's own text: quoted whole, as a rule's domain is.
  return ValidationError(Kind::invalidScheduleDay, day,
                         "The schedule " + quoted(name) + " lists " + std::to_string(day) + " in " + quoted("days") +
                             ": weekdays are 1 (Sunday) to 7 (Saturday).");
}

namespace {

// Every list but the domain rules against its bound, counted over the whole document before
// anything in it is looked at closely.
void checkCounts(const FilterConfiguration& configuration) {
  using Configuration = FilterConfiguration;
  std::int64_t categories = 0;
  std::int64_t windows = 0;
  std::int64_t macs = 0;
  // Categories and schedule windows are limited by their total over all policies, not per policy.
  // A default policy with 2 blocked categories and two profiles with 3 each count as 8.
  const auto addPolicy = [&](const Configuration::Policy& policy) {
    categories += static_cast<std::int64_t>(policy.blockedCategories.size());
    windows += static_cast<std::int64_t>(policy.schedules.size());
  };
  addPolicy(configuration.defaultPolicy);
  for (const auto& [id, policy] : configuration.profiles) addPolicy(policy);
  // A device carries a policy of its own, which adds to the same totals as the default policy and
  // the profiles.
  for (const auto& device : configuration.devices) {
    addPolicy(device.policy);
    macs += static_cast<std::int64_t>(device.macs.size());
  }
  const auto check = [](const char* what, std::int64_t count, std::int64_t bound) {
    // The bound itself is still allowed: with a bound of 10, a count of 10 passes and 11 throws.
    if (count > bound) throw Configuration::ValidationError::tooManyEntries(what, count, bound);
  };
  // The order of these calls decides which list is named when several are too long.
  check("profiles", static_cast<std::int64_t>(configuration.profiles.size()), Configuration::maxProfiles);
  check("devices", static_cast<std::int64_t>(configuration.devices.size()), Configuration::maxDevices);
  check("MAC addresses", macs, Configuration::maxMACs);
  check("category rules", categories, Configuration::maxCategoryRules);
  check("schedule windows", windows, Configuration::maxScheduleWindows);
  check("blocklist sources", static_cast<std::int64_t>(configuration.blocklistSources.size()),
        Configuration::maxBlocklistSources);
}

void checkScheduleDays(const FilterConfiguration::Policy& policy) {
  for (const auto& window : policy.schedules) {
    for (const int day : window.days) {
      // Reports the first day out of range. A window with no days passes, since there is nothing
      // to compare.
      if (day < 1 || day > 7) throw FilterConfiguration::ValidationError::invalidScheduleDay(day, window.name);
    }
  }
}

}  // namespace

void FilterConfiguration::validate() const {
  if (schemaVersion != currentSchemaVersion) throw ValidationError::unsupportedSchema(schemaVersion);
  // The same parse the resolver set-up uses (upstreamAddress/fallbackAddress), so nothing accepted
  // here can fail later.
  if (!upstreamAddress()) throw ValidationError::invalidUpstream(upstreamResolver);
  // A missing fallback is fine; one that is present must parse just like the upstream.
  if (fallbackResolver && !fallbackAddress()) throw ValidationError::invalidUpstream(*fallbackResolver);

  std::vector<const std::string*> domains;
  // Default policy, profiles, devices: the same order later decides which bad domain is reported
  // first.
  appendRules(domains, defaultPolicy);
  for (const auto& [id, policy] : profiles) appendRules(domains, policy);
  for (const auto& device : devices) appendRules(domains, device.policy);

  // Counted before any domain is normalized: an oversized document costs no normalization.
  const auto count = static_cast<std::int64_t>(domains.size());
  // Blocked and allowed rules of all policies share this one limit, and a domain listed in two
  // policies counts twice.
  if (count > maxDomainRules) throw ValidationError::tooManyRules(count);
  checkCounts(*this);

  for (const auto* domain : domains) {
    const auto normalized = DomainName::normalize(*domain);
    // A domain must already be in normalized form. One that could be normalized but comes out
    // different is refused rather than corrected, because validate is const and the rest of the
    // program would go on using the spelling in the document.
    if (!normalized || *normalized != *domain) throw ValidationError::invalidDomain(*domain);
  }

  for (const auto& source : blocklistSources) {
    if (!Blocklists::isDownloadableAddress(source.url)) {
      throw ValidationError::insecureBlocklistURL(source.url.absoluteString());
    }
  }

  // Decoding takes days as written; one outside the week would never match, and the household
  // would believe in a schedule that never holds.
  checkScheduleDays(defaultPolicy);
  for (const auto& [id, policy] : profiles) checkScheduleDays(policy);
  for (const auto& device : devices) checkScheduleDays(device.policy);
}

}  // namespace hearthwall
