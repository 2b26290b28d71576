#include "HearthwallDiscovery/MDNSScanner.h"

#include <algorithm>
#include <random>
#include <unordered_set>

#include "HearthwallDiscovery/DiscoveryError.h"
#include "HearthwallDiscovery/PingSweeper.h"
#include "base/SystemCallError.h"
#include "platform/InterfaceAddresses.h"

namespace hearthwall::MDNSScanner {
namespace {

// Rounds of browse questions: at the start and then this often, at least three per window.
constexpr double longestRoundInterval = 1.0;  // seconds
constexpr std::size_t maxDatagramsPerWake = 256;

std::vector<IPv4> systemAddresses() {
  std::vector<IPv4> addresses;
  try {
    for (const auto& entry : listInterfaceAddresses()) {
      if (entry.family == InterfaceAddress::Family::ipv4) addresses.push_back(IPv4::fromNetworkOrder(entry.ipv4));
    }
  } catch (const SystemCallError&) {
    // Without the list, queries leave through the default interface and no address counts as own.
  }
  return addresses;
}

class Querier {
 public:
  Querier(DatagramSocket& socket, const Environment& environment, std::vector<IPv4> interfaces)
      : socket_(socket),
        environment_(environment),
        interfaces_(std::move(interfaces)),
        nextId_(static_cast<std::uint16_t>(std::random_device{}())) {}

  void send(const std::vector<ServiceBrowse::Question>& questions) {
    for (const auto& question : questions) {
      const std::uint16_t id = nextId_++;
      sentIds_.insert(id);
      const auto message = MDNS::query(id, question.name, question.type);
      if (interfaces_.empty()) {
        record(socket_.sendTo(message, environment_.group.networkOrder(), environment_.port));
        continue;
      }
      for (const IPv4 interface : interfaces_) {
        if (socket_.setMulticastInterface(interface.networkOrder()) != 0) continue;
        record(socket_.sendTo(message, environment_.group.networkOrder(), environment_.port));
      }
    }
  }

  // Whether a datagram is an answer to one of our queries, from a responder's port.
  bool isAnswer(const Datagram& datagram) const {
    if (datagram.truncated || datagram.sourcePort != environment_.port || datagram.bytes.size() < 2) return false;
    const auto id = static_cast<std::uint16_t>((datagram.bytes[0] << 8) | datagram.bytes[1]);
    return sentIds_.contains(id);
  }

  bool everySendFailed() const { return sends_ > 0 && failures_ == sends_; }
  int lastError() const { return lastError_; }

 private:
  void record(int error) {
    ++sends_;
    if (error != 0) {
      ++failures_;
      lastError_ = error;
    }
  }

  DatagramSocket& socket_;
  const Environment& environment_;
  std::vector<IPv4> interfaces_;
  std::uint16_t nextId_;
  std::unordered_set<std::uint16_t> sentIds_;
  std::size_t sends_ = 0;
  std::size_t failures_ = 0;
  int lastError_ = 0;
};

}  // namespace

std::vector<MDNSObservation> scan(double duration, const Environment& environment) {
  std::unique_ptr<DatagramSocket> socket;
  try {
    socket = environment.openSocket();
  } catch (const SystemCallError& error) {
    throw DiscoveryError::system(error.call(), error.code());
  }
  const std::vector<IPv4> own = environment.ownAddresses ? *environment.ownAddresses : systemAddresses();
  std::vector<IPv4> interfaces;
  std::copy_if(own.begin(), own.end(), std::back_inserter(interfaces),
               [](IPv4 address) { return (address.value >> 24) != 127; });

  ServiceBrowse browse(environment.limits);
  Querier querier(*socket, environment, interfaces);
  const Clock& clock = *environment.clock;
  const double start = clock.uptime();
  const double deadline = start + duration;
  const double roundInterval = std::min(longestRoundInterval, duration / 3);
  double nextRound = start;

  for (double now = clock.uptime(); now < deadline; now = clock.uptime()) {
    if (now >= nextRound) {
      querier.send(ServiceBrowse::browseQuestions());
      querier.send(browse.followUps(now));
      nextRound = roundInterval > 0 ? now + roundInterval : deadline;
    }
    const double wake = std::min(deadline, nextRound);
    if (!socket->waitReadable(PingSweeper::pollMilliseconds(wake - now))) continue;
    // A flood of datagrams must not hold the browse past its window: read a bounded batch, then
    // look at the clock again.
    for (std::size_t read = 0; read < maxDatagramsPerWake; ++read) {
      auto datagram = socket->receive();
      if (!datagram) break;
      if (querier.isAnswer(*datagram)) browse.take(datagram->bytes);
    }
    querier.send(browse.followUps(clock.uptime()));
  }

  auto observations = browse.observations(
      [&](IPv4 address) { return std::find(own.begin(), own.end(), address) != own.end(); });
  if (observations.empty() && querier.everySendFailed()) throw DiscoveryError::system("sendto", querier.lastError());
  return observations;
}

}  // namespace hearthwall::MDNSScanner
