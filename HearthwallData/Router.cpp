#include "HearthwallData/Router.h"

namespace hearthwall {

Router::Router(UUID id, RouterBrand brand, std::string model, std::string gatewayIP, RouterAdapterType adapterType,
               std::optional<std::string> keyringRef, std::optional<Moment> lastReachable)
    : Record(id),
      brandRaw(toStored(brand)),
      model(std::move(model)),
      gatewayIP(std::move(gatewayIP)),
      adapterTypeRaw(toStored(adapterType)),
      keyringRef(std::move(keyringRef)),
      lastReachable(lastReachable) {}

RouterBrand Router::brand() const { return fromStored<RouterBrand>(brandRaw).value_or(RouterBrand::unknown); }

void Router::setBrand(RouterBrand brand) { brandRaw = toStored(brand); }

RouterAdapterType Router::adapterType() const {
  return adapterTypeRaw == toStored(RouterAdapterType::openWrt) ? RouterAdapterType::openWrt
                                                                : RouterAdapterType::dnsOnly;
}

void Router::setAdapterType(RouterAdapterType type) { adapterTypeRaw = toStored(type); }

std::string Router::displayName() const {
  const std::string brandWord(hearthwall::displayName(brand()));
  return model.empty() ? brandWord + " router" : brandWord + " " + model;
}

}  // namespace hearthwall
