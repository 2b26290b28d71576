// A gateway's status pages are whatever the device at the router's address serves: the page
// parsers must take any text without crashing, recursing deeply or reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "HearthwallDiscovery/ATTGatewayClient.h"
#include "base/UTF8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Pages reach the parsers as repaired UTF-8, as fetch() hands them on.
  const std::string page = hearthwall::UTF8::decodeLossy(std::string(reinterpret_cast<const char*>(data), size));
  (void)hearthwall::ATTGatewayClient::parseSystemInfo(page, "192.168.1.254");
  for (const auto& client : hearthwall::ATTGatewayClient::parseDevices(page)) {
    if (client.name && client.name->empty()) __builtin_trap();  // an empty name is never kept
  }
  (void)hearthwall::ATTGatewayClient::connectionDescription(page);
  return 0;
}
