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
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "HearthwallDNS/DNSTCPFrameDecoder.h"
#include "core/DNSMessage.h"
#include "base/Box.h"

namespace hearthwall {

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t headerLength = 12;
constexpr std::size_t maxMessageLength = DNSTCPFrameDecoder::maxMessageLength;

// One TCP exchange. Everything but `strand` is touched only on the strand, the executor its
// coroutine runs on.
struct Exchange {
  explicit Exchange(const asio::any_io_executor& strand) : strand(strand), tcp(strand), timer(strand) {}

  asio::any_io_executor strand;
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

struct UpstreamResolver::State {
  struct Table {
    bool closed = false;
    std::unordered_map<std::uint64_t, std::shared_ptr<Exchange>> tcp;  // by a serial number
    std::uint64_t nextTCP = 0;
  };

  IPv4 host;
  std::uint16_t port = 0;
  asio::any_io_executor group;
  std::shared_ptr<UpstreamSocketPool> udp;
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

  // Closes the exchange with `timeout` once the time is up, unless it finished first.
  void armTimer(const std::shared_ptr<Exchange>& exchange) {
    exchange->timer.expires_after(timeout);
    exchange->timer.async_wait([exchange](std::error_code error) {
      if (!error) exchange->abort(UpstreamErrorKind::timeout);
    });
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
                                                                    std::chrono::nanoseconds timeout, int attempts,
                                                                    UpstreamSocketPool::Limits pool) {
  auto state = std::make_shared<State>();
  state->host = host;
  state->port = port;
  const asio::ip::address_v4 address(host.value);
  // The pool opens its first socket at once: a host that cannot bind one is refused at set-up
  // rather than failing every query.
  state->udp = UpstreamSocketPool::open(group, asio::ip::udp::endpoint(address, port), timeout, pool);
  state->group = std::move(group);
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

  // Made only when an attempt fails: building an exception for every forwarded query that is then
  // answered cost an allocation or two per query.
  std::exception_ptr lastError;
  for (int attempt = 0; attempt < state->attempts; ++attempt) {
    try {
      Bytes reply = co_await state->udp->exchange(query, question);
      if ((reply[2] & 0x02) != 0) {
        // Each TCP exchange runs on a strand of its own, so its timer and `shutdown` can close its
        // socket without racing the coroutine that waits on it.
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
  if (!lastError) throw upstreamError(UpstreamErrorKind::timeout);
  std::rethrow_exception(lastError);
}

void UpstreamResolver::shutdown() noexcept {
  std::vector<std::shared_ptr<Exchange>> waiting;
  state_->inflight.withLock([&](State::Table& table) {
    table.closed = true;
    for (auto& [key, exchange] : table.tcp) waiting.push_back(std::move(exchange));
    table.tcp.clear();
  });
  state_->udp->shutdown();
  for (auto& exchange : waiting) {
    asio::post(exchange->strand, [exchange] { exchange->abort(UpstreamErrorKind::connectionClosed); });
  }
}

}  // namespace hearthwall
