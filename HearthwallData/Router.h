#pragma once
// The household's router: brand and model, address on the local network, how the app controls it
// (OpenWrt or DNS only), the secret-store item of its password, when it was last reached and what
// it reports of itself. A stored record of the household model; main thread only.
#include <optional>
#include <string>

#include "HearthwallData/Record.h"
#include "base/Moment.h"
#include "core/Enumerations.h"

namespace hearthwall {

class Router final : public Record {
 public:
  // macAddress, manufacturer, firmwareVersion and username start absent and useHTTPS false.
  Router(UUID id, RouterBrand brand, std::string model, std::string gatewayIP, RouterAdapterType adapterType,
         std::optional<std::string> keyringRef, std::optional<Moment> lastReachable);

  // Raw text of the RouterBrand; read through brand().
  std::string brandRaw;
  // The model name; the empty text when none was reported.
  std::string model;
  // IPv4 text of the router's address; scans find the record by it.
  std::string gatewayIP;
  // Raw text of the RouterAdapterType; read through adapterType().
  std::string adapterTypeRaw;
  // Account name of the secret-store item that holds the router's password.
  std::optional<std::string> keyringRef;
  // The last time a scan found the router or the router service reached it.
  std::optional<Moment> lastReachable;
  // The router's MAC address text, as the scan's gateway reports it.
  std::optional<std::string> macAddress;
  std::optional<std::string> manufacturer;
  std::optional<std::string> firmwareVersion;
  // The login account of the router's API.
  std::optional<std::string> username;
  bool useHTTPS = false;

  // "openWrt" and "att" exactly; any other text reads as unknown.
  RouterBrand brand() const;
  void setBrand(RouterBrand brand);
  // "openWrt" exactly; any other text reads as dnsOnly.
  RouterAdapterType adapterType() const;
  void setAdapterType(RouterAdapterType type);
  // The brand's display word, then " router" without a model or a space and the model as stored.
  std::string displayName() const;
};

}  // namespace hearthwall
