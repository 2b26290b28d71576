#include "HearthwallDNS/UpstreamResolver.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "HearthwallDNS/DNSTCPFrameDecoder.h"
#include "core/DNSMessage.h"
#include "base/Box.h"
#include "platform/Sockets.h"
#include "platform/SystemRandom.h"

namespace hearthwall {

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t headerLength = 12;
constexpr std::size_t maxMessageLength = DNSTCPFrameDecoder::maxMessageLength;

// One UDP try or one TCP exchange. Everything but `strand` is touched only on the strand, the
// executor its coroutine runs on.
struct Exchange {
  explicit Exchange(const asio::any_io_executor& strand) : strand(strand), udp(strand), tcp(strand), timer(strand) {}

  asio::any_io_executor strand;
  asio::ip::udp::socket udp;
  asio::ip::tcp::socket tcp;
  asio::steady_timer timer;
  // Why the sockets were closed under the exchange, so its pending operation reports the cause
  // rather than "operation aborted".
  std::optional<UpstreamErrorKind> abortReason;

  void abort(UpstreamErrorKind reason) {
    if (!abortReason) abortReason = reason;
    close();
  }

  void close() {
    std::error_code ignored;
    udp.close(ignored);
    tcp.close(ignored);
    timer.cancel();
  }

  // The error for a failed socket operation.
  [[noreturn]] void fail(const std::error_code& error) const {
    if (abortReason) throw upstreamError(*abortReason);
    throw std::system_error(error);
  }
};

// ASCII letters lowered; every other byte (labels with other bytes, type, class) kept.
Bytes loweredQuestion(DNSByteView question) {
  Bytes lowered(question.begin(), question.end());
  for (auto& byte : lowered) {
    if (byte >= 0x41 && byte <= 0x5A) byte |= 0x20;
  }
  return lowered;
}

// A reply belongs to the query sent under `id` with `question` (already lowered) when it carries
// both; anything shorter than a header is no reply at all.
bool repliesTo(DNSByteView reply, std::uint16_t id, const Bytes& question) {
  if (reply.size() < headerLength) return false;
  if (((std::uint16_t{reply[0]} << 8) | reply[1]) != id) return false;
  const auto section = DNSResponseReader::questionSection(reply);
  return section && loweredQuestion(*section) == question;
}

std::uint16_t idOf(const Bytes& message) { return static_cast<std::uint16_t>((message[0] << 8) | message[1]); }

}  // namespace

std::string_view upstreamErrorMessage(UpstreamErrorKind kind) {
  switch (kind) {
    case UpstreamErrorKind::timeout:
      return "The upstream resolver didn't answer in time.";
    case UpstreamErrorKind::connectionClosed:
      return "The upstream resolver closed the connection.";
    case UpstreamErrorKind::invalidQuery:
      return "The query was malformed.";
    case UpstreamErrorKind::tooManyQueries:
      return "Too many queries are waiting for the upstream resolver.";
  }
  return "The upstream resolver failed.";
}

UpstreamError upstreamError(UpstreamErrorKind kind) { return UpstreamError(kind, std::string(upstreamErrorMessage(kind))); }

std::optional<std::uint16_t> drawQueryID(const std::function<bool(std::uint16_t)>& inUse,
                                         const std::function<std::uint16_t()>& random) {
  constexpr int randomDraws = 16;
  std::uint16_t candidate = 0;
  for (int draw = 0; draw < randomDraws; ++draw) {
    candidate = random();
    if (!inUse(candidate)) return candidate;
  }
  for (std::uint32_t step = 1; step <= 0xFFFF; ++step) {
    const auto id = static_cast<std::uint16_t>(candidate + step);
    if (!inUse(id)) return id;
  }
  return std::nullopt;
}

struct UpstreamResolver::State {
  struct Table {
    bool closed = false;
    std::unordered_map<std::uint16_t, std::shared_ptr<Exchange>> udp;  // by the id on the wire
    std::unordered_map<std::uint64_t, std::shared_ptr<Exchange>> tcp;  // by a serial number
    std::uint64_t nextTCP = 0;
  };

  IPv4 host;
  std::uint16_t port = 0;
  asio::any_io_executor group;
  asio::ip::udp::endpoint udpServer;
  asio::ip::tcp::endpoint tcpServer;
  std::chrono::nanoseconds timeout{};
  int attempts = 0;
  Box<Table> inflight;

  // Lists `exchange` for one try; `supervised` takes it out again.
  std::uint64_t registerTCP(const std::shared_ptr<Exchange>& exchange) {
    return inflight.withLock([&](Table& table) {
      if (table.closed) throw upstreamError(UpstreamErrorKind::connectionClosed);
      const auto key = table.nextTCP++;
      table.tcp.emplace(key, exchange);
      return key;
    });
  }

  std::uint16_t registerUDP(const std::shared_ptr<Exchange>& exchange) {
    return inflight.withLock([&](Table& table) {
      if (table.closed) throw upstreamError(UpstreamErrorKind::connectionClosed);
      const auto id = drawQueryID([&](std::uint16_t candidate) { return table.udp.contains(candidate); }, randomUInt16);
      if (!id) throw upstreamError(UpstreamErrorKind::tooManyQueries);
      table.udp.emplace(*id, exchange);
      return *id;
    });
  }

  // Closes the exchange with `timeout` once the time is up, unless it finished first.
  void armTimer(const std::shared_ptr<Exchange>& exchange) {
    exchange->timer.expires_after(timeout);
    exchange->timer.async_wait([exchange](std::error_code error) {
      if (!error) exchange->abort(UpstreamErrorKind::timeout);
    });
  }

  asio::awaitable<Bytes> udpTry(Exchange& exchange, Bytes query, std::uint16_t id, const Bytes& question) {
    query[0] = static_cast<std::uint8_t>(id >> 8);
    query[1] = static_cast<std::uint8_t>(id & 0xFF);
    exchange.udp.open(asio::ip::udp::v4());
    exchange.udp.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
    exchange.udp.non_blocking(true);  // the reads below must never hold the strand's thread

    const auto [sendError, sent] = co_await exchange.udp.async_send_to(asio::buffer(query), udpServer, asTuple);
    (void)sent;
    if (sendError) exchange.fail(sendError);

    asio::ip::udp::endpoint sender;
    for (;;) {
      // Sized from the real length of the next datagram (a peek with MSG_TRUNC), so a waiting
      // query holds no 64 KiB buffer and a reply is never cut short. FIONREAD would not do: it
      // reads 0 when the wake-up came before the datagram, which then arrives into a 1-byte buffer.
      const auto [waitError] = co_await exchange.udp.async_wait(asio::socket_base::wait_read, asTuple);
      if (waitError) exchange.fail(waitError);
      std::error_code error;
      const auto pending = Sockets::nextDatagramLength(exchange.udp.native_handle(), error);
      if (error) exchange.fail(error);
      if (!pending) continue;
      Bytes buffer(std::clamp<std::size_t>(*pending, 1, maxMessageLength));
      const auto size = exchange.udp.receive_from(asio::buffer(buffer), sender, 0, error);
      if (error == asio::error::would_block) continue;
      if (error) exchange.fail(error);
      // Anything else that reaches this port (another sender, a stray or late reply) is dropped
      // and the wait goes on until the timer closes the socket.
      if (sender != udpServer || !repliesTo(DNSByteView(buffer.data(), size), id, question)) continue;
      buffer.resize(size);
      co_return buffer;
    }
  }

  // Runs one try under the exchange's timer, then takes the exchange out of the table with
  // `unlist`. Only whoever takes an entry out decides how it ends: when `shutdown` took it first,
  // the try fails with connectionClosed whatever it received meanwhile. The coroutine frame owns
  // `self`, so the state outlives the try even when the resolver is released.
  static asio::awaitable<Bytes> supervised(std::shared_ptr<State> self, std::shared_ptr<Exchange> exchange,
                                           asio::awaitable<Bytes> attempt, std::function<bool(Table&)> unlist) {
    self->armTimer(exchange);
    Bytes reply;
    std::exception_ptr failure;
    try {
      reply = co_await std::move(attempt);
    } catch (...) {
      failure = std::current_exception();
    }
    const bool stillListed = self->inflight.withLock(unlist);
    exchange->close();
    if (!stillListed) throw upstreamError(UpstreamErrorKind::connectionClosed);
    if (failure) std::rethrow_exception(failure);
    co_return reply;
  }

  static asio::awaitable<Bytes> udpExchange(std::shared_ptr<State> self, Bytes query, Bytes question) {
    const auto exchange = std::make_shared<Exchange>(co_await asio::this_coro::executor);
    const auto id = self->registerUDP(exchange);
    co_return co_await supervised(self, exchange, self->udpTry(*exchange, std::move(query), id, question),
                                  [id](Table& table) { return table.udp.erase(id) == 1; });
  }

  // Reads one length-prefixed frame; a peer that hangs up mid-frame has closed the connection.
  static asio::awaitable<Bytes> readFrame(Exchange& exchange) {
    std::array<std::uint8_t, 2> prefix{};
    const auto [prefixError, prefixSize] = co_await asio::async_read(exchange.tcp, asio::buffer(prefix), asTuple);
    (void)prefixSize;
    if (prefixError == asio::error::eof && !exchange.abortReason) {
      throw upstreamError(UpstreamErrorKind::connectionClosed);
    }
    if (prefixError) exchange.fail(prefixError);
    Bytes frame((std::size_t{prefix[0]} << 8) | prefix[1]);
    const auto [error, size] = co_await asio::async_read(exchange.tcp, asio::buffer(frame), asTuple);
    (void)size;
    if (error == asio::error::eof && !exchange.abortReason) throw upstreamError(UpstreamErrorKind::connectionClosed);
    if (error) exchange.fail(error);
    co_return frame;
  }

  asio::awaitable<Bytes> tcpTry(Exchange& exchange, const Bytes& query, const Bytes& question) {
    const auto [connectError] = co_await exchange.tcp.async_connect(tcpServer, asTuple);
    if (connectError) exchange.fail(connectError);

    // resolve() refused queries no frame can carry, so there is always one.
    const auto framed = DNSTCPFrameDecoder::frame(query);
    if (!framed) throw upstreamError(UpstreamErrorKind::invalidQuery);
    const auto [writeError, written] = co_await asio::async_write(exchange.tcp, asio::buffer(*framed), asTuple);
    (void)written;
    if (writeError) exchange.fail(writeError);

    // TCP carries the client's own id. Frames that do not answer this query (too short to hold a
    // header, another id or question) are skipped like stray datagrams.
    for (;;) {
      Bytes frame = co_await readFrame(exchange);
      if (repliesTo(frame, idOf(query), question)) co_return frame;
    }
  }

  static asio::awaitable<Bytes> tcpExchange(std::shared_ptr<State> self, Bytes query, Bytes question) {
    const auto exchange = std::make_shared<Exchange>(co_await asio::this_coro::executor);
    const auto key = self->registerTCP(exchange);
    co_return co_await supervised(self, exchange, self->tcpTry(*exchange, query, question),
                                  [key](Table& table) { return table.tcp.erase(key) == 1; });
  }
};

std::shared_ptr<UpstreamResolver> UpstreamResolver::makeUDPUpstream(IPv4 host, std::uint16_t port,
                                                                    asio::any_io_executor group,
                                                                    std::chrono::nanoseconds timeout, int attempts) {
  // Every try opens its own socket; refusing here when none can be bound lets the caller report
  // it at set-up rather than as a failure of every query.
  {
    asio::ip::udp::socket probe(group);
    probe.open(asio::ip::udp::v4());
    probe.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
  }
  auto state = std::make_shared<State>();
  state->host = host;
  state->port = port;
  state->group = std::move(group);
  const asio::ip::address_v4 address(host.value);
  state->udpServer = asio::ip::udp::endpoint(address, port);
  state->tcpServer = asio::ip::tcp::endpoint(address, port);
  state->timeout = timeout;
  state->attempts = attempts;
  return std::shared_ptr<UpstreamResolver>(new UpstreamResolver(std::move(state)));
}

UpstreamResolver::UpstreamResolver(std::shared_ptr<State> state) : state_(std::move(state)) {}

UpstreamResolver::~UpstreamResolver() = default;

IPv4 UpstreamResolver::host() const { return state_->host; }

std::uint16_t UpstreamResolver::port() const { return state_->port; }

asio::awaitable<std::vector<std::uint8_t>> UpstreamResolver::resolve(std::vector<std::uint8_t> query) {
  // The state, not the resolver, is what the exchanges keep alive.
  const auto state = state_;
  const auto section = query.size() <= maxMessageLength ? DNSResponseReader::questionSection(query) : std::nullopt;
  if (!section) throw upstreamError(UpstreamErrorKind::invalidQuery);
  const Bytes question = loweredQuestion(*section);

  std::exception_ptr lastError = std::make_exception_ptr(upstreamError(UpstreamErrorKind::timeout));
  for (int attempt = 0; attempt < state->attempts; ++attempt) {
    try {
      // Each exchange runs on a strand of its own, so its timer and `shutdown` can close its socket
      // without racing the coroutine that waits on it.
      Bytes reply = co_await asio::co_spawn(asio::make_strand(state->group), State::udpExchange(state, query, question),
                                            asio::use_awaitable);
      if ((reply[2] & 0x02) != 0) {
        reply = co_await asio::co_spawn(asio::make_strand(state->group), State::tcpExchange(state, query, question),
                                        asio::use_awaitable);
      }
      reply[0] = query[0];
      reply[1] = query[1];
      co_return reply;
    } catch (...) {
      lastError = std::current_exception();
    }
  }
  std::rethrow_exception(lastError);
}

void UpstreamResolver::shutdown() noexcept {
  std::vector<std::shared_ptr<Exchange>> waiting;
  state_->inflight.withLock([&](State::Table& table) {
    table.closed = true;
    for (auto& [id, exchange] : table.udp) waiting.push_back(std::move(exchange));
    for (auto& [key, exchange] : table.tcp) waiting.push_back(std::move(exchange));
    table.udp.clear();
    table.tcp.clear();
  });
  for (auto& exchange : waiting) {
    asio::post(exchange->strand, [exchange] { exchange->abort(UpstreamErrorKind::connectionClosed); });
  }
}

}  // namespace hearthwall
