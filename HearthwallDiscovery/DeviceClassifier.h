#pragma once
// Suggests what kind of device a discovered device is from four clues tested in a fixed order:
// the model it announces, the services it offers, its names and its card's vendor; the first
// clue that matches decides. The keyword tables are constant data whose order is part of the
// behaviour. Pure; any thread may call it.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Enumerations.h"

namespace hearthwall::DeviceClassifier {

// `model`: the model text of the device's service record (Apple's hardware identifiers such as
// "iPhone15,2"); `services`: its service types ("_ipp._tcp"); `hostnames`: names to test in order
// (the announced name first, then the router's); `vendor`: the cleaned vendor name. Never gives
// `router`; `unknown` when nothing matches.
DeviceType classify(const std::optional<std::string>& model, const std::set<std::string>& services,
                    const std::vector<std::string>& hostnames, const std::optional<std::string>& vendor);

}  // namespace hearthwall::DeviceClassifier
