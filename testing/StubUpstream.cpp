#include "testing/StubUpstream.h"

#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "testing/DNSTestClient.h"

namespace hearthwall {

namespace {

constexpr std::size_t headerLength = 12;

}  // namespace

StubUpstream::StubUpstream() : udp_(io_), otherPort_(io_), otherAddress_(io_), acceptor_(io_) {
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  // UDP and TCP share the port number, as a real server's do; a taken TCP port means another try.
  for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
    asio::ip::udp::socket udp(io_, asio::ip::udp::endpoint(loopback, 0));
    const auto port = udp.local_endpoint().port();
    asio::ip::tcp::acceptor acceptor(io_);
    acceptor.open(asio::ip::tcp::v4());
    std::error_code error;
    acceptor.bind(asio::ip::tcp::endpoint(loopback, port), error);
    if (error) continue;
    acceptor.listen();
    udp_ = std::move(udp);
    acceptor_ = std::move(acceptor);
    port_ = port;
  }
  if (port_ == 0) throw std::runtime_error("no free port pair on 127.0.0.1");
  otherPort_.open(asio::ip::udp::v4());
  otherPort_.bind(asio::ip::udp::endpoint(loopback, 0));
  otherAddress_.open(asio::ip::udp::v4());
  std::error_code error;
  otherAddress_.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.2"), port_), error);
  if (error) otherAddress_.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.2"), 0));

  asio::co_spawn(io_, serveUDP(), asio::detached);
  asio::co_spawn(io_, acceptTCP(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

StubUpstream::~StubUpstream() {
  io_.stop();
  thread_.join();
}

void StubUpstream::setAnswer(const std::string& name, std::uint16_t type, Answer answer) {
  std::lock_guard lock(mutex_);
  table_[{name, type}] = std::move(answer);
}

void StubUpstream::setFallback(std::function<Answer(const DNSQuery&)> fallback) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(fallback);
}

StubUpstream::Answer StubUpstream::addressAnswer(IPv4 address, std::uint32_t ttl) {
  const auto v = address.value;
  DNSResourceRecord record{DNSResourceRecord::questionNamePointer(),
                           1,
                           ttl,
                           {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}};
  return Answer{DNSResponseCode::noError, {std::move(record)}};
}

void StubUpstream::setBehaviour(DNSTransport transport, Behaviour behaviour) {
  std::lock_guard lock(mutex_);
  behaviour_[transport] = behaviour;
}

void StubUpstream::queueBehaviours(DNSTransport transport, std::vector<Behaviour> behaviours) {
  std::lock_guard lock(mutex_);
  auto& queue = queued_[transport];
  queue.insert(queue.end(), behaviours.begin(), behaviours.end());
}

void StubUpstream::holdUDPReplies(std::size_t count) {
  std::lock_guard lock(mutex_);
  holdCount_ = count;
}

std::vector<StubUpstream::Received> StubUpstream::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t StubUpstream::receivedCount(DNSTransport transport) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& message : received_) count += message.transport == transport ? 1 : 0;
  return count;
}

bool StubUpstream::waitForReceived(DNSTransport transport, std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return receivedChanged_.wait_for(lock, limit, [&] {
    std::size_t seen = 0;
    for (const auto& message : received_) seen += message.transport == transport ? 1 : 0;
    return seen >= count;
  });
}

StubUpstream::Behaviour StubUpstream::nextBehaviour(DNSTransport transport) {
  std::lock_guard lock(mutex_);
  auto& queue = queued_[transport];
  if (!queue.empty()) {
    const auto behaviour = queue.front();
    queue.pop_front();
    return behaviour;
  }
  const auto it = behaviour_.find(transport);
  return it == behaviour_.end() ? Behaviour::answer : it->second;
}

void StubUpstream::record(DNSTransport transport, const DNSBytes& message, std::uint16_t sourcePort) {
  {
    std::lock_guard lock(mutex_);
    received_.push_back({transport, message, sourcePort});
  }
  receivedChanged_.notify_all();
}

StubUpstream::Answer StubUpstream::answerFor(const DNSQuery& query) {
  std::function<Answer(const DNSQuery&)> fallback;
  {
    std::lock_guard lock(mutex_);
    const auto it = table_.find({query.name, query.type});
    if (it != table_.end()) return it->second;
    fallback = fallback_;
  }
  if (fallback) return fallback(query);
  return Answer{DNSResponseCode::nameError, {}};
}

std::optional<DNSBytes> StubUpstream::reply(const DNSBytes& message, Behaviour behaviour) {
  if (behaviour == Behaviour::silent || behaviour == Behaviour::hangUp) return std::nullopt;
  const auto parsed = DNSQuery::parse(message);
  if (!parsed) return std::nullopt;
  const DNSQuery& query = *parsed;
  const auto answer = answerFor(query);

  if (behaviour == Behaviour::wrongQuestion) {
    const auto other = DNSQuery::parse(DNSMessageBuilder::query(query.header.id, "wrong-" + query.name, query.type));
    return DNSMessageBuilder::response(*other, answer.rcode, answer.records);
  }
  auto bytes = DNSMessageBuilder::response(query, answer.rcode, answer.records);
  switch (behaviour) {
    case Behaviour::truncate: return DNSMessageBuilder::truncate(std::move(bytes), query, headerLength);
    case Behaviour::wrongID: bytes[1] ^= 0x01; return bytes;
    case Behaviour::upperCaseQuestion:
      for (std::size_t i = headerLength; i < headerLength + query.questionBytes.size() - 4; ++i) {
        if (bytes[i] >= 'a' && bytes[i] <= 'z') bytes[i] = static_cast<std::uint8_t>(bytes[i] - 0x20);
      }
      return bytes;
    case Behaviour::shortReply: bytes.resize(headerLength - 1); return bytes;
    default: return bytes;
  }
}

asio::awaitable<void> StubUpstream::serveUDP() {
  DNSBytes buffer(65535);
  asio::ip::udp::endpoint client;
  for (;;) {
    const auto size = co_await udp_.async_receive_from(asio::buffer(buffer), client, asio::use_awaitable);
    const DNSBytes message(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    record(DNSTransport::udp, message, client.port());
    const auto behaviour = nextBehaviour(DNSTransport::udp);
    auto bytes = reply(message, behaviour);
    if (!bytes) continue;

    std::vector<HeldReply> release;
    {
      std::lock_guard lock(mutex_);
      if (holdCount_ > 0) {
        held_.push_back({std::move(*bytes), client});
        if (held_.size() < holdCount_) continue;
        release.assign(held_.rbegin(), held_.rend());
        held_.clear();
        holdCount_ = 0;
      } else {
        release.push_back({std::move(*bytes), client});
      }
    }
    auto& sender = behaviour == Behaviour::wrongPort      ? otherPort_
                   : behaviour == Behaviour::wrongAddress ? otherAddress_
                                                          : udp_;
    for (const auto& held : release) {
      std::error_code ignored;
      sender.send_to(asio::buffer(held.reply), held.client, 0, ignored);
    }
  }
}

asio::awaitable<void> StubUpstream::acceptTCP() {
  for (;;) {
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    asio::co_spawn(io_, serveTCP(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> StubUpstream::serveTCP(asio::ip::tcp::socket socket) {
  for (;;) {
    std::uint8_t prefix[2];
    co_await asio::async_read(socket, asio::buffer(prefix), asio::use_awaitable);
    DNSBytes message((std::size_t{prefix[0]} << 8) | prefix[1]);
    co_await asio::async_read(socket, asio::buffer(message), asio::use_awaitable);
    record(DNSTransport::tcp, message, socket.remote_endpoint().port());
    const auto behaviour = nextBehaviour(DNSTransport::tcp);
    if (behaviour == Behaviour::hangUp) co_return;
    if (behaviour == Behaviour::tinyFrameFirst) {
      const DNSBytes tiny{0x00, 0x01, 0xAB};
      co_await asio::async_write(socket, asio::buffer(tiny), asio::use_awaitable);
    }
    if (auto bytes = reply(message, behaviour)) {
      co_await asio::async_write(socket, asio::buffer(tcpFrame(*bytes)), asio::use_awaitable);
    }
  }
}

}  // namespace hearthwall
