#pragma once
// Turns the household model into the one filter configuration document the daemon applies: each
// person's policy from the person's enabled rules, each device with its MACs, person, block, pause
// and own rules, the enabled category lists as sources, and the six global settings. A pure
// transform over records it only reads: nothing is written back and nothing is kept between
// builds. The app's configuration sync calls it on the main thread after every save (debounced)
// and compares the result with the last document it sent, so the same model always gives the same
// document: input order is kept wherever the document has an order.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HearthwallData/Blocklist.h"
#include "HearthwallData/Device.h"
#include "HearthwallData/Profile.h"
#include "base/Moment.h"
#include "core/FilterConfiguration.h"

namespace hearthwall {

// The global filter settings every configuration carries; the app fills them from its settings.
struct FilterDefaults {
  bool dnsEnabled = true;
  // IPv4 text of the upstream resolver (checked by the daemon, not here).
  std::string upstreamResolver;
  // SafeSearch for devices that belong to no person.
  bool safeSearchForUnassigned = false;
  // IPv4 text of the fallback resolver; nothing when none is set.
  std::optional<std::string> fallbackResolver;
  FailMode failMode = FailMode::closed;
  // Whether the daemon keeps the machine awake.
  bool preventSleep = false;

  friend bool operator==(const FilterDefaults&, const FilterDefaults&) = default;
};

namespace FilterConfigurationBuilder {

// The document for the records (as the store lists them) and settings, generated at the moment
// given, with `timeZone` the host's current zone identifier. Never fails: what cannot go into the
// document (disabled rules and lists, domains that do not normalise, texts that name no category,
// schedule rules without a schedule, search-term rules, devices without a parseable MAC, a later
// person with an id already taken) is left out.
FilterConfiguration build(const std::vector<std::shared_ptr<Device>>& devices,
                          const std::vector<std::shared_ptr<Profile>>& profiles,
                          const std::vector<std::shared_ptr<Blocklist>>& blocklists, const FilterDefaults& defaults,
                          Moment generatedAt);
// The same in a zone given by identifier (tests, golden documents).
FilterConfiguration build(const std::vector<std::shared_ptr<Device>>& devices,
                          const std::vector<std::shared_ptr<Profile>>& profiles,
                          const std::vector<std::shared_ptr<Blocklist>>& blocklists, const FilterDefaults& defaults,
                          Moment generatedAt, std::string timeZone);

}  // namespace FilterConfigurationBuilder
}  // namespace hearthwall
