#pragma once
// One service instance that a device announced on the local network (DNS-SD over multicast DNS):
// its cleaned name, its type, its address when it resolved in time, whether it runs on this
// machine, and its TXT record. The browse makes them; the merge names, models and classifies
// devices from them. A plain value.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/IPv4.h"

namespace hearthwall {

struct MDNSObservation {
  // The instance name, cleaned of a numeric " (2)" that responders add to resolve name clashes.
  std::string name;
  // The browsed type, e.g. "_airplay._tcp".
  std::string serviceType;
  // The resolved address; nothing until resolved, and nothing when it is this computer's own.
  std::optional<IPv4> ipv4;
  // The instance resolved to loopback or to one of this computer's addresses.
  bool isLocal = false;
  // The TXT record's key/value pairs; empty when none was received.
  std::map<std::string, std::string> txt;

  // Every observation is made through the name cleaning.
  MDNSObservation(std::string_view rawName, std::string serviceType, std::optional<IPv4> ipv4, bool isLocal,
                  std::map<std::string, std::string> txt);

  // The first of the TXT entries "model", "am", "md", "ty" that is present.
  std::optional<std::string> model() const;

  // When the name holds white space followed by "(", digits and ")", it is cut before the first
  // " (" and trimmed; a cut that leaves nothing, or a name without " (", stays as it was:
  // "Living Room (2)" → "Living Room", "Kitchen (3) Speaker (2)" → "Kitchen", "Printer (Office)"
  // stays.
  static std::string cleanName(std::string_view name);

  friend bool operator==(const MDNSObservation&, const MDNSObservation&) = default;
};

}  // namespace hearthwall
