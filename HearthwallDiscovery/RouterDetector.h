#pragma once
// Tells the setup what kind of router serves the home network: an AT&T gateway (its system page
// answers), an OpenWrt router (its ubus web API or its LuCI page answers) or neither. Up to three
// probes run one after the other and the first hit decides; every failure is only a miss, so
// detection itself never fails. Immutable; any thread may call it, a call blocks for its probes
// (at most about 8 + 4 + 4 seconds against a gateway that answers nothing).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/DiscoveryRecords.h"
#include "core/Enumerations.h"
#include "core/IPv4.h"
#include "platform/HttpClient.h"

namespace hearthwall {

struct DetectedRouter {
  // att, openWrt or unknown.
  RouterBrand brand = RouterBrand::unknown;
  // The gateway's dotted quad.
  std::string gatewayIP;
  // att only: what its system page said.
  std::optional<GatewayInfo> gateway;

  static DetectedRouter att(GatewayInfo info);
  static DetectedRouter openWrt(std::string gatewayIP) { return {RouterBrand::openWrt, std::move(gatewayIP), {}}; }
  static DetectedRouter unknown(std::string gatewayIP) { return {RouterBrand::unknown, std::move(gatewayIP), {}}; }

  // Same case and equal values.
  friend bool operator==(const DetectedRouter&, const DetectedRouter&) = default;
};

class RouterDetector {
 public:
  struct Options {
    // Where the probes go; empty means "http://<gateway>" (tests use a loopback server).
    std::string baseAddress;
    std::chrono::milliseconds systemPageTimeout{std::chrono::seconds(8)};
    std::chrono::milliseconds probeTimeout{std::chrono::seconds(4)};
  };

  // The JSON-RPC request of the ubus probe: "list" with the null session of a caller that has not
  // logged in.
  static constexpr std::string_view ubusProbeBody =
      R"({"jsonrpc":"2.0","id":1,"method":"list","params":["00000000000000000000000000000000","session"]})";
  // Of the LuCI page only this much is looked at, and downloaded, whatever the page's size.
  static constexpr std::size_t webPageBytesRead = 64 * 1024;
  // A larger ubus reply is a miss (read while it arrives).
  static constexpr std::size_t maxUbusReplyBytes = 1024 * 1024;

  explicit RouterDetector(std::shared_ptr<HttpClient> http) : RouterDetector(std::move(http), Options{}) {}
  RouterDetector(std::shared_ptr<HttpClient> http, Options options);

  // AT&T system page, then the ubus probe (any status: a JSON object with "jsonrpc" "2.0" hits),
  // then the LuCI page ("LuCI" or "luci-static" in its first 64 KiB); else unknown. Never throws.
  DetectedRouter detect(IPv4 gatewayIP) const;

 private:
  bool ubusAnswers(const std::string& base) const;
  bool webInterfaceAnswers(const std::string& base) const;

  std::shared_ptr<HttpClient> http_;
  Options options_;
};

}  // namespace hearthwall
