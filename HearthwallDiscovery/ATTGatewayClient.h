#pragma once
// Reads an AT&T home gateway's own view of the network from its status pages, fetched over plain
// HTTP without a login: the system page gives the gateway's model, MAC, maker and firmware, the
// device page its clients with names, addresses, online state and connection. It is the scan's
// router listing when no other router is configured, and the router detector's first probe.
// The pages are untrusted HTML: bodies are capped while they arrive and parsed with RE2 (linear
// time, no recursion), never std::regex. Immutable; any thread may call it, each call blocks on
// its own request.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/DiscoveryRecords.h"
#include "core/IPv4.h"
#include "platform/HttpClient.h"

namespace hearthwall {

class ATTGatewayClient final : public RouterClientListing {
 public:
  static constexpr std::string_view systemPagePath = "/cgi-bin/sysinfo.ha";
  static constexpr std::string_view devicePagePath = "/cgi-bin/devices.ha";
  // Largest page accepted; a gateway's status pages are a few tens of kilobytes.
  static constexpr std::size_t maxPageBytes = 4 * 1024 * 1024;
  // Longest cell text kept (in bytes, cut at a character with "…"): every label, model, maker,
  // firmware, name, address and connection a gateway lists is a few dozen characters, and the
  // values travel on into the scan report, the store and the views.
  static constexpr std::size_t maxCellBytes = 256;

  // `baseAddress`: where the pages are fetched from; empty means "http://<gateway>", the only
  // address production uses (tests point it at a loopback server).
  ATTGatewayClient(IPv4 gatewayIP, std::shared_ptr<HttpClient> http, std::string baseAddress = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(8));

  // The page at `path` (starting with "/") as text, invalid UTF-8 replaced by U+FFFD. Redirects are
  // not followed. Throws DiscoveryError: routerUnreachable (no answer, refused, timed out),
  // routerHTTPStatus (any status but 200, a redirect included), routerUnrecognized (an address
  // that cannot be formed, an answer that is not HTTP, a page over the cap).
  std::string fetch(std::string_view path) const;

  // The system page's facts; routerUnrecognized when it has no "Model Number".
  GatewayInfo gatewayInfo() override;
  // The device page's clients in page order; routerUnrecognized without "Device List".
  std::vector<RouterClient> clients() override;

  // The facts of a system page: labels to values (the first of a repeated label stays); nothing
  // without a non-empty "Model Number".
  static std::optional<GatewayInfo> parseSystemInfo(std::string_view page, const std::string& gatewayIP);
  // Every "<th>label</th> <td>value</td>" row in document order, both cells cleaned and cut to
  // maxCellBytes.
  static std::vector<std::pair<std::string, std::string>> tablePairs(std::string_view page);
  // A cell's text: line breaks to spaces, tags removed, six entities decoded ("&amp;" first), and
  // white space trimmed and collapsed to single spaces.
  static std::string cleanCell(std::string_view cell);
  // The clients of a device page: a "MAC Address" row opens each client's block.
  static std::vector<RouterClient> parseDevices(std::string_view page);
  // A client's name, or nothing for blanks, placeholders ("unknown" + 12 hex digits), generic
  // names ("localhost", "android"...) and text with U+FFFD or control characters.
  static std::optional<std::string> cleanName(const std::optional<std::string>& name);
  // "Wi-Fi" rows shortened to band and kind ("Wi-Fi 5 GHz · Guest"); other rows unchanged.
  static std::string connectionDescription(std::string_view text);

 private:
  IPv4 gatewayIP_;
  std::shared_ptr<HttpClient> http_;
  std::string baseAddress_;
  std::chrono::milliseconds timeout_;
};

}  // namespace hearthwall
