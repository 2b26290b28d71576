#pragma once
// Where the daemon's two halves meet: the front's FilterOperations served by the DNS filter
// service. Only the program sees both.
#include <memory>

#include "HearthwallDNS/FilterService.h"
#include "core/FilterOperations.h"

namespace hearthwall {

// The daemon's filter service behind the front.
std::shared_ptr<FilterOperations> filterOperations(std::shared_ptr<FilterService> service);

}  // namespace hearthwall
