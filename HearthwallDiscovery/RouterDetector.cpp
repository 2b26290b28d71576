#include "HearthwallDiscovery/RouterDetector.h"

#include "HearthwallDiscovery/ATTGatewayClient.h"
#include "HearthwallDiscovery/DiscoveryError.h"
#include "base/Json.h"
#include "base/UTF8.h"
#include "platform/URL.h"

namespace hearthwall {
namespace {

constexpr std::string_view ubusPath = "/ubus";
constexpr std::string_view webInterfacePath = "/cgi-bin/luci/";

// Whether a reply body is a JSON object whose "jsonrpc" member is "2.0". The shared document
// reader is linear in the body and bounded in depth; nlohmann's callback parser, which could keep
// only the top level, walks the enclosing object at the end of each member's value, so a body of
// many small members cost time with the square of its size.
bool isJSONRPCReply(const std::string& body) {
  try {
    const auto document = parseDocument(body);
    if (!document.is_object()) return false;
    const auto member = document.find("jsonrpc");
    return member != document.end() && member->is_string() && member->get<std::string>() == "2.0";
  } catch (const DecodingError&) {
    return false;
  }
}

}  // namespace

DetectedRouter DetectedRouter::att(GatewayInfo info) {
  std::string address = info.ipv4;
  return {RouterBrand::att, std::move(address), std::move(info)};
}

RouterDetector::RouterDetector(std::shared_ptr<HttpClient> http, Options options)
    : http_(std::move(http)), options_(std::move(options)) {}

DetectedRouter RouterDetector::detect(IPv4 gatewayIP) const {
  const std::string address = gatewayIP.description();
  const std::string base = options_.baseAddress.empty() ? "http://" + address : options_.baseAddress;
  try {
    const ATTGatewayClient gateway(gatewayIP, http_, base, options_.systemPageTimeout);
    if (auto info = ATTGatewayClient::parseSystemInfo(gateway.fetch(ATTGatewayClient::systemPagePath), address)) {
      return DetectedRouter::att(std::move(*info));
    }
  } catch (const DiscoveryError&) {
    // A miss: the next probe decides.
  }
  if (ubusAnswers(base) || webInterfaceAnswers(base)) return DetectedRouter::openWrt(address);
  return DetectedRouter::unknown(address);
}

bool RouterDetector::ubusAnswers(const std::string& base) const {
  const auto url = URL::parse(base + std::string(ubusPath));
  if (!url) return false;
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = *url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::string(ubusProbeBody);
  request.allowPlainHttp = true;
  request.timeout = options_.probeTimeout;
  request.maxResponseBytes = maxUbusReplyBytes;
  try {
    // The status does not matter: ubus answers a refused call with an error object too.
    return isJSONRPCReply(http_->send(request).body);
  } catch (const HttpError&) {
    return false;
  }
}

bool RouterDetector::webInterfaceAnswers(const std::string& base) const {
  std::string address = base;
  address += webInterfacePath;
  const auto url = URL::parse(address);
  if (!url) return false;
  HttpRequest request;
  request.url = *url;
  request.allowPlainHttp = true;
  request.timeout = options_.probeTimeout;
  request.maxResponseBytes = webPageBytesRead;
  request.truncateLongerBody = true;
  try {
    const std::string page = UTF8::decodeLossy(http_->send(request).body);
    return page.find("LuCI") != std::string::npos || page.find("luci-static") != std::string::npos;
  } catch (const HttpError&) {
    return false;
  }
}

}  // namespace hearthwall
