#include "HearthwallDNS/DNSTCPConnection.h"

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "HearthwallDNS/DNSTCPFrameDecoder.h"

namespace hearthwall::dnsserver {

namespace {

constexpr std::size_t tcpReadChunk = 16384;

// One accepted TCP connection. Everything but the immutable members is touched only on `strand`.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `client` has been admitted (Shared::admitConnection) and is released when the connection ends.
  Connection(asio::ip::tcp::socket socket, std::shared_ptr<Shared> shared, IPv4 client)
      : socket_(std::move(socket)),
        strand_(socket_.get_executor()),
        shared_(std::move(shared)),
        client_(client),
        idleTimer_(strand_),
        slotFreed_(strand_),
        lastFrame_(Clock::now()) {}

  ~Connection() {
    if (!closed_) shared_->releaseConnection(client_, true);
  }

  // Serves a connection from a client the server answers and has room for.
  static void start(asio::ip::tcp::socket socket, std::shared_ptr<Shared> shared, IPv4 client) {
    std::error_code error;
    // Every write is a whole answer; holding it back to coalesce would only delay the client.
    socket.set_option(asio::ip::tcp::no_delay(true), error);
    auto connection = std::make_shared<Connection>(std::move(socket), std::move(shared), client);
    asio::co_spawn(connection->strand_, readFrames(connection), asio::detached);
    asio::co_spawn(connection->strand_, watchIdle(connection), asio::detached);
  }

 private:
  bool atSlotLimit() const {
    return inFlight_ >= shared_->limits.maxInFlightPerConnection ||
           inFlightBytes_ >= shared_->limits.maxInFlightBytesPerConnection;
  }

  static asio::awaitable<void> readFrames(std::shared_ptr<Connection> self) {
    std::array<std::uint8_t, tcpReadChunk> chunk{};
    DNSBytes buffered;
    for (;;) {
      const auto [error, size] = co_await self->socket_.async_read_some(asio::buffer(chunk), asTuple);
      if (self->closed_) co_return;
      const bool ended = error == asio::error::eof;
      if (error && !ended) {
        self->close();
        co_return;
      }
      if (size > 0) buffered.insert(buffered.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(size));
      // At the end of input the complete frames are still answered; an incomplete one is dropped.
      // (A named vector: g++ 12 mishandles temporaries that live across a suspension.)
      auto messages = DNSTCPFrameDecoder::decodeAvailable(buffered);
      // Only a whole query counts as activity.
      if (!messages.empty()) self->lastFrame_ = Clock::now();
      for (auto& message : messages) {
        while (!self->closed_ && self->atSlotLimit()) {
          self->slotFreed_.expires_at(Clock::time_point::max());
          co_await self->slotFreed_.async_wait(asTuple);
        }
        if (self->closed_) co_return;
        self->dispatch(std::move(message));
      }
      if (ended) {
        self->readEnded_ = true;
        self->finishIfDone();
        co_return;
      }
    }
  }

  static asio::awaitable<void> watchIdle(std::shared_ptr<Connection> self) {
    const auto timeout = self->shared_->limits.idleTimeout;
    while (!self->closed_) {
      self->idleTimer_.expires_at(self->lastFrame_ + timeout);
      co_await self->idleTimer_.async_wait(asTuple);
      if (self->closed_) co_return;
      if (Clock::now() < self->lastFrame_ + timeout) continue;
      // A client whose queries fill every slot is waiting on us, not idle.
      if (self->atSlotLimit()) {
        self->lastFrame_ = Clock::now();
        continue;
      }
      self->close();
    }
  }

  static asio::awaitable<void> answer(std::shared_ptr<Connection> self, DNSBytes message) {
    const std::size_t size = message.size();
    std::optional<DNSBytes> result;
    try {
      result = co_await self->shared_->responder.handle(std::move(message), self->client_, DNSTransport::tcp);
    } catch (const std::exception& error) {
      // No answer ends the connection; the slot is given back all the same.
      self->shared_->failures.note("answer a query", error);
    } catch (...) {
    }
    asio::post(self->strand_,
               [self, size, result = std::move(result)]() mutable { self->deliver(size, std::move(result)); });
  }

  void dispatch(DNSBytes message) {
    ++inFlight_;
    inFlightBytes_ += message.size();
    startTask(shared_->group.get_executor(), answer(shared_from_this(), std::move(message)));
  }

  // Answers are written in the order they are ready, not the order of the queries.
  void deliver(std::size_t querySize, std::optional<DNSBytes> result) {
    --inFlight_;
    inFlightBytes_ -= querySize;
    slotFreed_.cancel();
    if (closed_) return;
    // No answer means the message was unreadable or a response: the connection ends.
    if (!result) return close();
    // An answer whose length does not fit the 16-bit prefix cannot be framed.
    auto framed = DNSTCPFrameDecoder::frame(*result);
    if (!framed || queuedBytes_ + framed->size() > shared_->limits.maxQueuedBytesPerConnection) return close();
    queuedBytes_ += framed->size();
    writeQueue_.push_back(std::move(*framed));
    if (!writing_) writeNext();
  }

  void writeNext() {
    if (writeQueue_.empty()) {
      writing_ = false;
      return finishIfDone();
    }
    writing_ = true;
    // Everything queued goes out in one gathered write; answers queued meanwhile wait for the next.
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(writeQueue_.size());
    for (const auto& framed : writeQueue_) buffers.push_back(asio::buffer(framed));
    asio::async_write(socket_, buffers,
                      [self = shared_from_this(), count = buffers.size()](std::error_code error, std::size_t) {
                        for (std::size_t i = 0; i < count; ++i) {
                          self->queuedBytes_ -= self->writeQueue_.front().size();
                          self->writeQueue_.pop_front();
                        }
                        if (self->closed_) return;
                        if (error) return self->close();
                        self->writeNext();
                      });
  }

  // After the peer's end of input the connection closes once every answer is written.
  void finishIfDone() {
    if (readEnded_ && inFlight_ == 0 && !writing_) close();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    // Released before the peer can see the close, so a client that reconnects at once finds room.
    shared_->releaseConnection(client_, true);
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    idleTimer_.cancel();
    slotFreed_.cancel();
  }

  asio::ip::tcp::socket socket_;
  const asio::any_io_executor strand_;
  const std::shared_ptr<Shared> shared_;
  const IPv4 client_;
  asio::steady_timer idleTimer_;
  asio::steady_timer slotFreed_;
  // When the last whole query arrived (or the connection was accepted).
  Clock::time_point lastFrame_;
  std::size_t inFlight_ = 0;
  std::size_t inFlightBytes_ = 0;
  std::deque<DNSBytes> writeQueue_;
  std::size_t queuedBytes_ = 0;  // bytes in writeQueue_, length prefixes included
  bool writing_ = false;
  bool readEnded_ = false;
  bool closed_ = false;
};

}  // namespace

void startConnection(asio::ip::tcp::socket socket, std::shared_ptr<Shared> shared, IPv4 client) {
  Connection::start(std::move(socket), std::move(shared), client);
}

}  // namespace hearthwall::dnsserver
