#pragma once
// What one service browse has learnt from the multicast DNS answers so far: the announced service
// instances of the browsed types, their service (SRV) and TXT records, and the addresses of the
// hosts they name, and which follow-up questions are still worth asking. Announcements are
// untrusted LAN input, so every table is capped and a malformed message changes nothing. Pure
// state without I/O; one browse owns it on one thread.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "HearthwallDiscovery/MDNSObservation.h"
#include "HearthwallDiscovery/MDNSMessage.h"

namespace hearthwall {

class ServiceBrowse {
 public:
  // The service types browsed, in the order they are asked for.
  static const std::array<std::string_view, 15>& serviceTypes();

  struct Limits {
    // Service instances kept of one type; further ones of that type are dropped. A household has
    // a handful of each; the cap keeps one responder that announces thousands of one type from
    // crowding out the instances of every other type.
    std::size_t maxInstancesPerType = 64;
    // Service instances kept per browse in all: every type's full share.
    std::size_t maxInstances = 15 * 64;
    // Key and value bytes kept from one instance's TXT record; the pairs past it are dropped.
    std::size_t maxTXTBytes = 2048;
    // Names kept in each of the service, TXT and address tables. Only records about instances
    // kept (and the hosts their service records name) are taken, so these tables stay within
    // the instance caps anyway; this bounds them on its own as well.
    std::size_t maxNames = 1024;
    // Bytes of a TXT key; longer keys are dropped (keys are meant to be short words).
    std::size_t maxKeyBytes = 64;
    // Bytes of a TXT value kept, cut at a character with "…". The wire already holds a value to
    // 254 bytes, but invalid UTF-8 grows by half again when it is replaced; a model or a name
    // never needs more.
    std::size_t maxValueBytes = 256;
    // How often one follow-up question is asked, and how long before it is asked again.
    int maxAsks = 3;
    double reaskInterval = 0.5;  // seconds
    // Follow-up questions handed out per call at most.
    std::size_t maxQuestionsPerCall = 64;
  };

  struct Question {
    MDNS::Labels name;
    std::uint16_t type = 0;
    friend bool operator==(const Question&, const Question&) = default;
  };

  ServiceBrowse() : ServiceBrowse(Limits{}) {}
  explicit ServiceBrowse(Limits limits) : limits_(limits) {}

  // One PTR question per browsed type ("_airplay._tcp.local" ...), in table order.
  static std::vector<Question> browseQuestions();

  // Takes what one response message says about the browsed types: pointers to instances first,
  // then the service and TXT records of instances kept, then the addresses of the hosts those
  // service records name, whatever their order in the message. Anything else, and anything
  // unreadable, is ignored.
  void take(std::span<const std::uint8_t> message);

  // Questions for instances still missing their service record, TXT record or host address, at
  // `now` (seconds on any steady clock): each asked at most maxAsks times, reaskInterval apart.
  std::vector<Question> followUps(double now);

  // One observation per instance: its address from its service record's host, when known; an
  // address in 127/8 or one `isOwnAddress` accepts makes it local (and leaves the address out).
  std::vector<MDNSObservation> observations(const std::function<bool(IPv4)>& isOwnAddress) const;

  std::size_t instanceCount() const { return instances_.size(); }

 private:
  struct Instance {
    std::string rawName;      // the instance label as announced (UTF-8, bad bytes replaced)
    std::string serviceType;  // as in serviceTypes()
    MDNS::Labels fullName;    // instance, service, protocol, "local"
  };
  struct Asked {
    int count = 0;
    double at = 0;
  };

  // A name's table key: its labels case-folded and joined by a byte no label text holds.
  static std::string key(const MDNS::Labels& name);
  void takePointer(const MDNS::Labels& owner, const MDNS::Labels& target);
  void takeText(const MDNS::Labels& owner, const std::vector<std::string>& strings);
  void ask(std::vector<Question>& out, const MDNS::Labels& name, std::uint16_t type, double now);

  Limits limits_;
  // By observation key: raw instance name, ".", service type.
  std::map<std::string, Instance> instances_;
  // Instances kept of each type, in serviceTypes() order.
  std::array<std::size_t, 15> instancesPerType_{};
  // Table keys of the instances kept, and of the hosts their service records name.
  std::unordered_set<std::string> instanceNames_;
  std::unordered_set<std::string> hostNames_;
  std::unordered_map<std::string, MDNS::Labels> services_;                     // instance → host
  std::unordered_map<std::string, std::map<std::string, std::string>> texts_;  // instance → TXT
  std::unordered_map<std::string, IPv4> addresses_;                            // host → address
  std::unordered_map<std::string, Asked> asked_;                               // key + type → asks
};

}  // namespace hearthwall
