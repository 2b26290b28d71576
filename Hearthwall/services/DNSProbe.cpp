#include "Hearthwall/services/DNSProbe.h"

#include "core/IPv4.h"
#include "platform/SystemRandom.h"
#include "platform/UDPExchange.h"

namespace hearthwall::DNSProbe {

DNSBytes query(std::string_view server, std::int64_t port, std::string_view name, std::uint16_t type,
               std::chrono::milliseconds timeout) {
  const auto address = IPv4::parse(server);
  if (!address || port < 1 || port > 65535) throw ProbeError::invalidAddress();
  const DNSBytes question = DNSMessageBuilder::query(randomUInt16(), name, type);
  auto reply = exchangeDatagram(address->networkOrder(), static_cast<std::uint16_t>(port), question, timeout);
  if (!reply) throw ProbeError::timeout();
  return std::move(*reply);
}

}  // namespace hearthwall::DNSProbe
