#include "HearthwallDiscovery/PingSweeper.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <string_view>
#include <thread>

#include "HearthwallDiscovery/DiscoveryError.h"
#include "base/SystemCallError.h"

namespace hearthwall::PingSweeper {
namespace {

constexpr std::uint8_t echoRequestType = 8;
constexpr std::uint8_t echoReplyType = 0;
constexpr std::string_view payload = "Hearthwall";
// A pause after this many requests.
constexpr std::size_t burst = 32;

void pauseBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

void drain(DatagramSocket& socket, std::set<IPv4>& replies) {
  while (auto datagram = socket.receive()) {
    if (!datagram->truncated && isEchoReply(datagram->bytes)) {
      replies.insert(IPv4::fromNetworkOrder(datagram->sourceAddress));
    }
  }
}

}  // namespace

std::uint16_t checksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const std::uint32_t high = bytes[i];
    const std::uint32_t low = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    sum += (high << 8) | low;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::vector<std::uint8_t> echoRequest(std::size_t position) {
  const auto sequence = static_cast<std::uint16_t>(position & 0xFFFF);
  const std::array<std::uint8_t, 8> header{echoRequestType,
                                           0,
                                           0,
                                           0,
                                           static_cast<std::uint8_t>(identifier >> 8),
                                           static_cast<std::uint8_t>(identifier),
                                           static_cast<std::uint8_t>(sequence >> 8),
                                           static_cast<std::uint8_t>(sequence)};
  // Sized once: the header and the payload copied in, no growth.
  std::vector<std::uint8_t> packet(header.size() + payload.size());
  std::copy(header.begin(), header.end(), packet.begin());
  std::copy(payload.begin(), payload.end(), packet.begin() + static_cast<std::ptrdiff_t>(header.size()));
  const std::uint16_t sum = checksum(packet);
  packet[2] = static_cast<std::uint8_t>(sum >> 8);
  packet[3] = static_cast<std::uint8_t>(sum);
  return packet;
}

bool isEchoReply(std::span<const std::uint8_t> datagram) {
  // The kernel matched the reply's identifier to this socket before delivering it.
  return datagram.size() >= 8 && datagram[0] == echoReplyType;
}

int pollMilliseconds(double remainingSeconds) {
  const double milliseconds = remainingSeconds * 1000.0;
  if (!(milliseconds >= 1.0)) return 1;
  if (milliseconds >= 2147483647.0) return 2147483647;
  return static_cast<int>(milliseconds);
}

std::set<IPv4> sweep(const std::vector<IPv4>& targets, double timeout, const Environment& environment) {
  std::unique_ptr<DatagramSocket> socket;
  try {
    socket = environment.openSocket();
  } catch (const SystemCallError& error) {
    throw DiscoveryError::system("socket(ICMP)", error.code());
  }
  const auto pause = environment.pause ? environment.pause : std::function<void()>(pauseBriefly);

  std::set<IPv4> replies;
  std::size_t failures = 0;
  int lastError = 0;
  for (std::size_t position = 0; position < targets.size(); ++position) {
    const auto packet = echoRequest(position);
    if (const int error = socket->sendTo(packet, targets[position].networkOrder(), 0); error != 0) {
      ++failures;
      lastError = error;
    }
    drain(*socket, replies);
    if (position % burst == burst - 1) pause();
  }
  if (!targets.empty() && failures == targets.size()) {
    if (lastError == EPERM || lastError == EHOSTUNREACH) throw DiscoveryError::localNetworkDenied();
    throw DiscoveryError::system("sendto", lastError);
  }

  const Clock& clock = *environment.clock;
  const double deadline = clock.uptime() + timeout;
  for (double now = clock.uptime(); now < deadline; now = clock.uptime()) {
    if (socket->waitReadable(pollMilliseconds(deadline - now))) drain(*socket, replies);
  }
  return replies;
}

}  // namespace hearthwall::PingSweeper
