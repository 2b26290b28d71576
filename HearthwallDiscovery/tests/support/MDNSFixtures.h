#pragma once
// Multicast DNS answers built byte by byte for the browse's tests, and a fake responder that
// answers one-shot queries inside a test's network namespace the way a device's responder does.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HearthwallDiscovery/MDNSMessage.h"
#include "base/FileDescriptor.h"
#include "core/IPv4.h"

namespace hearthwall::testing {

using Bytes = std::vector<std::uint8_t>;

// One resource record's wire form (owner written out in full, class IN).
Bytes nameBytes(const MDNS::Labels& name);
Bytes record(const MDNS::Labels& owner, std::uint16_t type, const Bytes& data, std::uint16_t rclass = 1);
Bytes pointerRecord(const MDNS::Labels& owner, const MDNS::Labels& target);
Bytes serviceRecord(const MDNS::Labels& owner, const MDNS::Labels& host, std::uint16_t port = 7000);
Bytes textRecord(const MDNS::Labels& owner, const std::vector<std::string>& strings);
Bytes addressRecord(const MDNS::Labels& owner, IPv4 address);

// A response with `id`, QR and AA set, `question` (when not empty) repeated, then the records:
// `answers` counted as answers and `additionals` as additional records.
Bytes response(std::uint16_t id, const Bytes& question, const std::vector<Bytes>& answers,
               const std::vector<Bytes>& additionals = {});

// "Living Room" of "_airplay._tcp" → {"Living Room", "_airplay", "_tcp", "local"}.
MDNS::Labels instanceName(const std::string& instance, const std::string& type);
MDNS::Labels typeLabels(const std::string& type);

struct AnnouncedService {
  std::string instance;
  std::string type;
  std::string host;  // without ".local"
  IPv4 address;
  std::vector<std::string> txt;
};

// Answers queries on UDP port 5353 of the namespace it was made in, unicast to the asker's port.
class FakeMDNSResponder {
 public:
  struct Behaviour {
    std::vector<AnnouncedService> services;
    // PTR answers carry SRV, TXT and A as additional records; off: only the PTR, so the browse
    // must ask follow-up questions.
    bool additionals = true;
    // An instance's TXT answers after its first one carry this record instead.
    std::vector<std::string> laterTXT;
    // Before every answer: garbage, a truncated copy, a pointer loop, a wrong id and a datagram
    // larger than any receive buffer.
    bool hostile = false;
  };

  // Must be made on a thread inside the responder's namespace: the socket stays in it. Joins the
  // mDNS group on the interface holding `interfaceAddress`.
  FakeMDNSResponder(IPv4 interfaceAddress, Behaviour behaviour);
  ~FakeMDNSResponder();

  // Serves on a thread of its own until destroyed.
  void start();
  // Queries received so far, as (type, name) texts such as "12 _airplay._tcp.local".
  std::vector<std::string> questions() const;

 private:
  void serve();
  void answer(const Bytes& query, std::uint32_t address, std::uint16_t port);
  void sendTo(const Bytes& bytes, std::uint32_t address, std::uint16_t port) const;

  FileDescriptor socket_;
  Behaviour behaviour_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> questions_;
  // TXT answers given per instance name.
  std::map<std::string, int> textAnswers_;
};

}  // namespace hearthwall::testing
