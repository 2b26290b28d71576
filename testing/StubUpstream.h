#pragma once
// A stand-in upstream DNS server for tests: a small server on 127.0.0.1 (one ephemeral port for
// UDP and TCP, its own thread) that answers from a table and can misbehave on request. Its table
// and records are guarded by its own mutex, so tests may change and read them while it serves.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include "core/DNSMessage.h"
#include "core/IPv4.h"

namespace hearthwall {

class StubUpstream {
 public:
  // What the stub does with one received query.
  enum class Behaviour {
    answer,             // the table's answer
    silent,             // nothing
    truncate,           // the answer's header with TC set and the question only
    wrongID,            // the answer under another id
    wrongQuestion,      // the answer to another name
    upperCaseQuestion,  // the answer with the question's letters upper-cased
    wrongPort,          // UDP: the answer sent from another port of 127.0.0.1
    wrongAddress,       // UDP: the answer sent from 127.0.0.2
    shortReply,         // the answer's first 11 bytes
    tinyFrameFirst,     // TCP: a 1-byte frame, then the answer
    hangUp,             // TCP: close the connection without answering (UDP: like silent)
  };

  struct Answer {
    DNSResponseCode rcode = DNSResponseCode::noError;
    std::vector<DNSResourceRecord> records;
  };

  struct Received {
    DNSTransport transport = DNSTransport::udp;
    DNSBytes message;
    std::uint16_t sourcePort = 0;
  };

  StubUpstream();
  ~StubUpstream();
  StubUpstream(const StubUpstream&) = delete;
  StubUpstream& operator=(const StubUpstream&) = delete;

  static IPv4 address() { return IPv4::fromOctets(127, 0, 0, 1); }
  std::uint16_t port() const { return port_; }

  // Queries for `name` (lowercase, no trailing dot) and `type` get `answer`; others get
  // `fallback(query)` when set, else NXDOMAIN.
  void setAnswer(const std::string& name, std::uint16_t type, Answer answer);
  void setFallback(std::function<Answer(const DNSQuery&)> fallback);
  // One A record owned by the question name (C0 0C).
  static Answer addressAnswer(IPv4 address, std::uint32_t ttl = 300);

  // The behaviour for messages of `transport` once the queued ones are used up.
  void setBehaviour(DNSTransport transport, Behaviour behaviour);
  // Behaviours for the next messages of `transport`, in order.
  void queueBehaviours(DNSTransport transport, std::vector<Behaviour> behaviours);
  // Holds UDP replies until `count` queries are waiting, then sends them newest first.
  void holdUDPReplies(std::size_t count);

  std::vector<Received> received() const;
  std::size_t receivedCount(DNSTransport transport) const;
  // Waits until `count` messages of `transport` have arrived; false when `limit` passes first.
  bool waitForReceived(DNSTransport transport, std::size_t count, std::chrono::milliseconds limit);

 private:
  struct HeldReply {
    DNSBytes reply;
    asio::ip::udp::endpoint client;
  };

  asio::awaitable<void> serveUDP();
  asio::awaitable<void> acceptTCP();
  asio::awaitable<void> serveTCP(asio::ip::tcp::socket socket);
  Behaviour nextBehaviour(DNSTransport transport);
  void record(DNSTransport transport, const DNSBytes& message, std::uint16_t sourcePort);
  // The reply bytes under `behaviour`; nothing for silence or an unreadable query.
  std::optional<DNSBytes> reply(const DNSBytes& message, Behaviour behaviour);
  Answer answerFor(const DNSQuery& query);

  asio::io_context io_;
  asio::ip::udp::socket udp_;
  asio::ip::udp::socket otherPort_;
  asio::ip::udp::socket otherAddress_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable receivedChanged_;
  std::map<std::pair<std::string, std::uint16_t>, Answer> table_;
  std::function<Answer(const DNSQuery&)> fallback_;
  std::map<DNSTransport, Behaviour> behaviour_;
  std::map<DNSTransport, std::deque<Behaviour>> queued_;
  std::size_t holdCount_ = 0;
  std::vector<HeldReply> held_;
  std::vector<Received> received_;

  std::thread thread_;
};

}  // namespace hearthwall
