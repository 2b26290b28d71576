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
  std::string result;
  result.reserve(text.size() + openQuote.size() + closeQuote.size());
  result.append(openQuote).append(text).append(closeQuote);
  return result;
}

void appendRules(std::vector<const std::string*>& domains, const FilterConfiguration::Policy& policy) {
  for (const auto& rule : policy.blockedDomains) domains.push_back(&rule.domain);
  for (const auto& rule : policy.allowedDomains) domains.push_back(&rule.domain);
}

}  // namespace

FilterConfiguration::ValidationError FilterConfiguration::ValidationError::unsupportedSchema(std::int64_t version) {
  return ValidationError(Kind::unsupportedSchema, version,
                         "Unsupported filter configuration version " + std::to_string(version) + ".");
}

FilterConfiguration::ValidationError FilterConfiguration::ValidationError::invalidUpstream(std::string text) {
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

void FilterConfiguration::validate() const {
  if (schemaVersion != currentSchemaVersion) throw ValidationError::unsupportedSchema(schemaVersion);
  // The same parse the resolver set-up uses (upstreamAddress/fallbackAddress), so nothing accepted
  // here can fail later.
  if (!upstreamAddress()) throw ValidationError::invalidUpstream(upstreamResolver);
  if (fallbackResolver && !fallbackAddress()) throw ValidationError::invalidUpstream(*fallbackResolver);

  std::vector<const std::string*> domains;
  appendRules(domains, defaultPolicy);
  for (const auto& [id, policy] : profiles) appendRules(domains, policy);
  for (const auto& device : devices) appendRules(domains, device.policy);

  // Counted before any domain is normalized: an oversized document costs no normalization.
  const auto count = static_cast<std::int64_t>(domains.size());
  if (count > maxDomainRules) throw ValidationError::tooManyRules(count);

  for (const auto* domain : domains) {
    const auto normalized = DomainName::normalize(*domain);
    if (!normalized || *normalized != *domain) throw ValidationError::invalidDomain(*domain);
  }

  for (const auto& source : blocklistSources) {
    if (!Blocklists::isDownloadableAddress(source.url)) {
      throw ValidationError::insecureBlocklistURL(source.url.absoluteString());
    }
  }
}

}  // namespace hearthwall
