#include "HearthwallDNS/DNSServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <unordered_map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "HearthwallDNS/DNSTCPFrameDecoder.h"
#include "base/SystemCallError.h"
#include "platform/Sockets.h"

namespace hearthwall {

DNSServerError::DNSServerError(DNSServerErrorKind kind, const std::string& message, int port, std::string detail)
    : TypedError(kind, message), port_(port), detail_(std::move(detail)) {}

DNSServerError DNSServerError::portInUse(int port) {
  // What holds the port on a Linux machine, and how the user finds out which it is here.
  const std::string number = std::to_string(port);
  return DNSServerError(DNSServerErrorKind::portInUse,
                        "Port " + number +
                            " is already in use by another program (systemd-resolved's stub listener, dnsmasq, or "
                            "another DNS server). Find it with \u201csudo ss -lunp 'sport = :" + number +
                            "'\u201d, turn it off and try again.",
                        port, {});
}

DNSServerError DNSServerError::permissionDenied(int port) {
  return DNSServerError(DNSServerErrorKind::permissionDenied,
                        "Not allowed to listen on port " + std::to_string(port) + ". The helper must run as root.", port,
                        {});
}

DNSServerError DNSServerError::bindFailed(std::string detail) {
  const std::string message = "Couldn't start the DNS server: " + detail;
  return DNSServerError(DNSServerErrorKind::bindFailed, message, 0, std::move(detail));
}

namespace {
DNSServerError errorForNumber(int number, int port, std::string detail);
}

DNSServerError DNSServerError::fromSocketError(const std::error_code& error, std::string_view operation, int port) {
  const bool system = error.category() == asio::error::get_system_category() || error.category() == std::system_category();
  if (!system) return bindFailed(error.message());
  return errorForNumber(error.value(), port,
                        std::string(operation) + ": " + error.message() + " (errno: " + std::to_string(error.value()) + ")");
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t tcpReadChunk = 16384;
constexpr std::size_t dnsHeaderLength = 12;
// Datagrams read per wake-up of the UDP listener before it yields to other work.
constexpr std::size_t datagramsPerWakeUp = 64;
// The pause after a failed accept (out of descriptors, say), so the loop does not spin on it.
constexpr auto acceptRetryDelay = std::chrono::milliseconds(100);

std::optional<asio::ip::address_v4> parseHost(std::string_view host) {
  std::error_code error;
  const auto address = asio::ip::make_address_v4(std::string(host), error);
  if (error) return std::nullopt;
  return address;
}

DNSServerError errorForNumber(int number, int port, std::string detail) {
  if (number == EADDRINUSE) return DNSServerError::portInUse(port);
  if (number == EPERM || number == EACCES) return DNSServerError::permissionDenied(port);
  return DNSServerError::bindFailed(std::move(detail));
}

// Runs what it is given at once, on the calling thread. Query tasks end with a no-op completion;
// run through the event loop, each would wake an idle thread for nothing.
struct InlineExecutor {
  // Only no-op completions are handed to it, so running them inline cannot block anyone.
  InlineExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  template <class Function>
  void execute(Function&& function) const {
    std::forward<Function>(function)();
  }
  friend bool operator==(const InlineExecutor&, const InlineExecutor&) noexcept { return true; }
  friend bool operator!=(const InlineExecutor&, const InlineExecutor&) noexcept { return false; }
};

// Starts a query task on `executor` (an event loop's own, not a strand). Called from a listener's
// or a connection's loop (a thread of that event loop), the task runs at once on that thread up to
// its first wait, and to its end for blocked names and the probe: no cross-thread wake-up per
// query. A wait for the upstream frees the thread as usual.
template <class Task>
void startTask(const asio::any_io_executor& executor, Task task) {
  asio::co_spawn(executor, std::move(task), asio::bind_executor(InlineExecutor{}, asio::detached));
}

std::optional<IPv4> clientAddress(const asio::ip::address& address) {
  if (!address.is_v4()) return std::nullopt;
  return IPv4{address.to_v4().to_uint()};
}

// Probes one socket kind; Sockets::tryBind closes what it opened on every path.
void probeSocket(Sockets::Kind kind, const asio::ip::address_v4& address, std::uint16_t port) {
  try {
    Sockets::tryBind(kind, address, port);
  } catch (const SystemCallError& error) {
    if (error.call() == "socket") throw DNSServerError::bindFailed(std::system_category().message(error.code()));
    throw errorForNumber(error.code(), port, std::system_category().message(error.code()));
  }
}

}  // namespace

void probePort(std::string_view host, std::uint16_t port) {
  const auto parsed = parseHost(host);
  if (!parsed) throw DNSServerError::bindFailed("invalid address " + std::string(host));
  probeSocket(Sockets::Kind::datagram, *parsed, port);
  probeSocket(Sockets::Kind::stream, *parsed, port);
}

struct DNSServer::Shared {
  Shared(DNSResponder responder, Limits limits, asio::io_context& group)
      : responder(std::move(responder)), limits(limits), group(group) {}

  // Takes one TCP connection of `client` when the server and the client have room for it; a
  // client the server refuses takes room from the refused connections' own count.
  bool admitConnection(IPv4 client, bool served) {
    std::lock_guard lock(connectionsMutex);
    auto& held = connectionsByClient[client];
    const bool full = served ? connections.load() >= limits.maxConnections
                             : refusedConnections >= limits.maxRefusedConnections;
    if (full || held >= limits.maxConnectionsPerClient) {
      if (held == 0) connectionsByClient.erase(client);
      return false;
    }
    ++held;
    if (served) {
      ++connections;
    } else {
      ++refusedConnections;
    }
    return true;
  }
  void releaseConnection(IPv4 client, bool served) {
    std::lock_guard lock(connectionsMutex);
    if (served) {
      --connections;
    } else {
      --refusedConnections;
    }
    const auto it = connectionsByClient.find(client);
    if (it != connectionsByClient.end() && --it->second == 0) connectionsByClient.erase(it);
  }

  const DNSResponder responder;
  const Limits limits;
  asio::io_context& group;
  // Whether the listeners are bound to the wildcard address: replies then name their source.
  bool wildcard = false;
  std::atomic<std::size_t> connections{0};
  std::mutex connectionsMutex;
  std::size_t refusedConnections = 0;  // under connectionsMutex
  std::unordered_map<IPv4, std::size_t> connectionsByClient;
};

struct DNSServer::Listener : std::enable_shared_from_this<DNSServer::Listener> {
  virtual ~Listener() = default;
  // Completes once every socket of the listener is closed; its loops then end.
  virtual asio::awaitable<void> close() = 0;
  // Closes without waiting.
  virtual void closeLater() = 0;

  std::uint16_t port = 0;  // the local port, fixed once bound
};

namespace {

using Shared = DNSServer::Shared;

// One UDP socket. Its receive loop runs on `strand`, its datagrams' tasks start on `tasks`;
// answers are sent straight from the query tasks' threads with one non-blocking sendto each, so
// replies never queue behind the receive loop, except those answered at once while the loop reads
// a batch (blocks, the probe): they leave together with one sendmmsg at the end of the batch.
// `descriptorLock` keeps the descriptor from being closed (and its number reused) under a send.
struct UDPSocket {
  struct Held {
    DNSBytes bytes;
    asio::ip::udp::endpoint to;
    std::optional<asio::ip::address_v4> source;
  };

  // On the event loop `loop`; `ownLoop` when one thread runs it and nothing else serves there.
  // The socket's datagrams have `share` of the server's in-flight budget.
  UDPSocket(asio::io_context& loop, bool ownLoop, std::shared_ptr<Shared> shared, std::size_t share)
      : tasks(loop.get_executor()),
        strand(ownLoop ? tasks : asio::make_strand(loop)),
        socket(strand),
        shared(std::move(shared)),
        maxInFlight(std::max<std::size_t>(1, divideRoundingUp(this->shared->limits.maxUDPInFlight, share))),
        maxInFlightBytes(std::max<std::size_t>(1, divideRoundingUp(this->shared->limits.maxUDPInFlightBytes, share))) {}

  static std::size_t divideRoundingUp(std::size_t total, std::size_t parts) { return (total + parts - 1) / parts; }

  // Takes a datagram of `size` bytes into the socket's in-flight budget; false when it would not
  // fit. Each socket counts its own, so the loops never write one cache line per datagram.
  bool admitDatagram(std::size_t size) {
    if (inFlight.fetch_add(1, std::memory_order_relaxed) >= maxInFlight ||
        inFlightBytes.fetch_add(size, std::memory_order_relaxed) + size > maxInFlightBytes) {
      releaseDatagram(size);
      return false;
    }
    return true;
  }
  void releaseDatagram(std::size_t size) {
    inFlight.fetch_sub(1, std::memory_order_relaxed);
    inFlightBytes.fetch_sub(size, std::memory_order_relaxed);
  }

  // On `strand`.
  void closeNow() {
    std::unique_lock lock(descriptorLock);
    std::error_code ignored;
    socket.close(ignored);
  }
  // A failed or refused send is ignored: the client simply gets no answer. `source` is the address
  // the query was sent to, so a host with several addresses answers from the one the client asked.
  void send(DNSBytes bytes, const asio::ip::udp::endpoint& to, std::optional<asio::ip::address_v4> source) {
    if (heldOnThisThread == this) {
      held.push_back({std::move(bytes), to, source});
      return;
    }
    std::shared_lock lock(descriptorLock);
    if (!socket.is_open()) return;
    Sockets::sendDatagramNow(socket.native_handle(), bytes, to, source);
  }

  // On `strand`, around the answering of one batch: what `send` is given meanwhile on this thread
  // is held and then sent at once. The strand keeps the socket from closing in between.
  void holdSends() { heldOnThisThread = this; }
  void sendHeld() {
    heldOnThisThread = nullptr;
    if (held.empty()) return;
    if (socket.is_open()) {
      outgoing.clear();
      for (const auto& answer : held) outgoing.push_back({answer.bytes, answer.to, answer.source});
      Sockets::sendDatagramsNow(socket.native_handle(), outgoing);
    }
    held.clear();
  }

  const asio::any_io_executor tasks;
  // A loop of the socket's own is serial already.
  asio::any_io_executor strand;
  asio::ip::udp::socket socket;
  std::shared_mutex descriptorLock;
  // The socket whose batch this thread is answering, if any.
  static thread_local UDPSocket* heldOnThisThread;
  std::vector<Held> held;                          // on `strand`
  std::vector<Sockets::OutgoingDatagram> outgoing;  // on `strand`
  // What its query tasks answer with; they hold the socket, and through it this.
  const std::shared_ptr<Shared> shared;
  const std::size_t maxInFlight;
  const std::size_t maxInFlightBytes;
  std::atomic<std::size_t> inFlight{0};
  std::atomic<std::size_t> inFlightBytes{0};
};

thread_local UDPSocket* UDPSocket::heldOnThisThread = nullptr;

// Holds a socket's answers for as long as it lives; never across a suspension.
struct HeldSends {
  explicit HeldSends(UDPSocket& socket) : socket(socket) { socket.holdSends(); }
  ~HeldSends() { socket.sendHeld(); }
  HeldSends(const HeldSends&) = delete;
  HeldSends& operator=(const HeldSends&) = delete;
  UDPSocket& socket;
};

// Several sockets share the port through SO_REUSEPORT, each with its own receive loop, so the
// kernel spreads clients over the loop's threads.
struct UDPListener final : DNSServer::Listener {
  asio::awaitable<void> close() override;
  void closeLater() override {
    for (auto& socket : sockets) asio::post(socket->strand, [socket] { socket->closeNow(); });
  }
  std::vector<std::shared_ptr<UDPSocket>> sockets;
};

struct TCPListener final : DNSServer::Listener {
  explicit TCPListener(asio::io_context& group) : strand(asio::make_strand(group)), acceptor(strand), retry(strand) {}
  asio::awaitable<void> close() override;
  void closeLater() override {
    asio::post(strand, [this, keep = shared_from_this()] { closeNow(); });
  }
  void closeNow() {
    std::error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
  }
  asio::any_io_executor strand;
  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer retry;
};

template <class Target>
asio::awaitable<void> closeTask(std::shared_ptr<Target> target) {
  target->closeNow();
  co_return;
}

// Closes `target` on its strand and completes once it is closed.
template <class Target>
asio::awaitable<void> closeOnStrand(std::shared_ptr<Target> target) {
  // Named, not a temporary inside the co_await: g++ 12 mishandles those across the suspension.
  auto closing = asio::co_spawn(target->strand, closeTask(target), asio::use_awaitable);
  co_await std::move(closing);
}

asio::awaitable<void> UDPListener::close() {
  for (const auto& socket : sockets) co_await closeOnStrand(socket);
}

asio::awaitable<void> TCPListener::close() {
  auto self = std::static_pointer_cast<TCPListener>(shared_from_this());
  co_await closeOnStrand(std::move(self));
}

// A datagram's share of its socket's in-flight budget, given back however its task ends. Holds the
// socket, and through it what the task answers with; the socket's own control block, which only
// its loop touches, is the one shared count a datagram's task takes.
class DatagramSlot {
 public:
  DatagramSlot(std::shared_ptr<UDPSocket> socket, std::size_t size) : socket_(std::move(socket)), size_(size) {}
  DatagramSlot(DatagramSlot&& other) noexcept : socket_(std::move(other.socket_)), size_(other.size_) {}
  DatagramSlot(const DatagramSlot&) = delete;
  DatagramSlot& operator=(const DatagramSlot&) = delete;
  DatagramSlot& operator=(DatagramSlot&&) = delete;
  ~DatagramSlot() {
    if (socket_) socket_->releaseDatagram(size_);
  }
  UDPSocket& socket() const { return *socket_; }

 private:
  std::shared_ptr<UDPSocket> socket_;
  std::size_t size_;
};

asio::awaitable<void> answerDatagram(DatagramSlot slot, DNSBytes message, asio::ip::udp::endpoint sender,
                                     std::optional<asio::ip::address_v4> destination) {
  UDPSocket& listener = slot.socket();
  const Shared& shared = *listener.shared;
  const auto client = clientAddress(sender.address());
  auto answer = co_await shared.responder.handle(std::move(message), client, DNSTransport::udp);
  if (!answer) co_return;
  listener.send(std::move(*answer), sender, shared.wildcard ? destination : std::nullopt);
}

// Each event-loop thread's receive buffers for the listeners.
Sockets::DatagramBatch& listenerBatch() {
  thread_local Sockets::DatagramBatch batch;
  return batch;
}

// Waits until the socket is readable, then takes what is queued in batches of non-blocking reads,
// so a burst costs one wake-up and a system call per batch rather than per datagram.
asio::awaitable<void> receiveDatagrams(std::shared_ptr<UDPSocket> listener) {
  while (listener->socket.is_open()) {
    co_await listener->socket.async_wait(asio::socket_base::wait_read, asTuple);
    // The thread's own buffers: taken after the wait, which may resume on another thread.
    auto& batch = listenerBatch();
    std::size_t taken = 0;
    while (taken < datagramsPerWakeUp && listener->socket.is_open()) {
      // The answers given at once go out together after each batch, however it ends.
      const HeldSends holding(*listener);
      std::error_code error;
      const auto count = batch.receive(listener->socket.native_handle(), error);
      // Errors such as a reported ICMP unreachable leave the listener serving.
      if (error) {
        ++taken;
        continue;
      }
      for (std::size_t i = 0; i < count; ++i) {
        const auto& datagram = batch.datagram(i);
        if (!listener->admitDatagram(datagram.size)) continue;
        DatagramSlot slot(listener, datagram.size);
        const auto bytes = batch.bytes(i);
        startTask(listener->tasks, answerDatagram(std::move(slot), DNSBytes(bytes.begin(), bytes.end()), datagram.sender,
                                                datagram.destination));
      }
      taken += count;
      if (count < Sockets::DatagramBatch::capacity) break;
    }
  }
}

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
    } catch (...) {
      // No answer ends the connection; the slot is given back all the same.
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

// A TCP client outside the served ranges gets what it gets over UDP: the responder's answer to
// its first message (a REFUSED header that echoes the id, or nothing for a message that is no
// query), and then the connection ends. Only the message's length and header are looked at (what
// follows an answer is read and dropped), and the whole exchange has the refusal time-out, after
// which the socket closes whatever it waits for.
class Refusal : public std::enable_shared_from_this<Refusal> {
 public:
  // `client` has been admitted as a refused client and is released when the refusal ends.
  Refusal(asio::ip::tcp::socket socket, std::shared_ptr<Shared> shared, IPv4 client)
      : socket_(std::move(socket)), shared_(std::move(shared)), client_(client), deadline_(socket_.get_executor()) {}
  ~Refusal() { shared_->releaseConnection(client_, false); }

  static void start(asio::ip::tcp::socket socket, std::shared_ptr<Shared> shared, IPv4 client) {
    auto refusal = std::make_shared<Refusal>(std::move(socket), std::move(shared), client);
    // The deadline holds the refusal weakly: once the exchange ends the timer goes with it.
    refusal->deadline_.expires_after(refusal->shared_->limits.refusalTimeout);
    refusal->deadline_.async_wait([weak = refusal->weak_from_this()](std::error_code error) {
      const auto self = weak.lock();
      if (error || !self) return;
      std::error_code ignored;
      self->socket_.close(ignored);
    });
    const auto strand = refusal->socket_.get_executor();
    asio::co_spawn(strand, exchange(std::move(refusal)), asio::detached);
  }

 private:
  static asio::awaitable<void> exchange(std::shared_ptr<Refusal> self) {
    std::array<std::uint8_t, 2> prefix{};
    const auto [prefixError, prefixSize] = co_await asio::async_read(self->socket_, asio::buffer(prefix), asTuple);
    if (prefixError) co_return;
    // The header alone decides the refusal; a shorter message has none and goes unanswered.
    const std::size_t length = (std::size_t{prefix[0]} << 8) | prefix[1];
    DNSBytes header(std::min(length, dnsHeaderLength));
    const auto [headerError, headerSize] = co_await asio::async_read(self->socket_, asio::buffer(header), asTuple);
    if (headerError) co_return;
    const auto answer = co_await self->shared_->responder.handle(std::move(header), self->client_, DNSTransport::tcp);
    const auto framed = answer ? DNSTCPFrameDecoder::frame(*answer) : std::nullopt;
    if (framed) {
      const auto [writeError, written] = co_await asio::async_write(self->socket_, asio::buffer(*framed), asTuple);
      std::error_code ignored;
      self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      // Closing with the rest of the query unread would reset the connection, and a reset may
      // cost the client the answer it has not read yet: what is left is read and dropped until
      // the client closes its side or the deadline closes the socket.
      std::array<std::uint8_t, 512> rest{};
      while (!writeError && self->socket_.is_open()) {
        const auto [readError, size] = co_await self->socket_.async_read_some(asio::buffer(rest), asTuple);
        if (readError) break;
      }
    }
    std::error_code ignored;
    self->socket_.close(ignored);
    self->deadline_.cancel();
  }

  asio::ip::tcp::socket socket_;
  const std::shared_ptr<Shared> shared_;
  const IPv4 client_;
  asio::steady_timer deadline_;
};

// Hands an accepted socket to a connection or a refusal when its client has room; closes it at
// once otherwise, before it costs a task or a timer.
void admit(asio::ip::tcp::socket socket, const std::shared_ptr<Shared>& shared) {
  std::error_code error;
  const auto remote = socket.remote_endpoint(error);
  const auto client = error ? std::nullopt : clientAddress(remote.address());
  const bool served = client && DNSResponder::isServedClient(*client);
  if (!client || !shared->admitConnection(*client, served)) {
    socket.close(error);
    return;
  }
  if (served) {
    Connection::start(std::move(socket), shared, *client);
  } else {
    Refusal::start(std::move(socket), shared, *client);
  }
}

asio::awaitable<void> acceptConnections(std::shared_ptr<TCPListener> listener, std::shared_ptr<Shared> shared) {
  while (listener->acceptor.is_open()) {
    asio::ip::tcp::socket socket(asio::make_strand(shared->group));
    const auto [error] = co_await listener->acceptor.async_accept(socket, asTuple);
    if (!listener->acceptor.is_open()) break;
    if (error) {
      listener->retry.expires_after(acceptRetryDelay);
      co_await listener->retry.async_wait(asTuple);
      continue;
    }
    admit(std::move(socket), shared);
  }
}

}  // namespace

DNSServer::DNSServer(std::string host, std::uint16_t port, DNSResponder responder, asio::io_context& group,
                     Limits limits)
    : host_(std::move(host)), port_(port), shared_(std::make_shared<Shared>(std::move(responder), limits, group)) {}

DNSServer::~DNSServer() {
  auto taken = channels_.withLock([](auto& list) { return std::exchange(list, {}); });
  for (auto& listener : taken) listener->closeLater();
}

namespace {

// With port 0, how often the system is asked for another port when TCP finds the one UDP got
// taken (by any TCP socket on the host, a client's outgoing connection included).
constexpr int portPicks = 10;

// What each UDP listener socket asks the kernel to queue for it.
constexpr int udpReceiveBufferBytes = 4 << 20;

// Opens and binds one UDP socket; with `sharePort` the port may be shared with our other sockets.
std::error_code openUDP(asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& endpoint, bool sharePort,
                        const char*& operation) {
  std::error_code error;
  operation = "socket";
  socket.open(asio::ip::udp::v4(), error);
  if (!error && endpoint.address().is_unspecified()) {
    operation = "setsockopt";
    try {
      Sockets::reportDestinationAddress(socket.native_handle());
    } catch (const SystemCallError& failure) {
      error = std::error_code(failure.code(), std::system_category());
    }
  }
  if (!error && sharePort) {
    operation = "setsockopt";
    try {
      Sockets::sharePort(socket.native_handle());
    } catch (const SystemCallError& failure) {
      error = std::error_code(failure.code(), std::system_category());
    }
  }
  if (!error) {
    // Room for a burst: the default (about 200 KiB, some 270 queries) overflows while a busy
    // client's queries pile up behind one batch, and every query dropped there waits out the
    // client's time-out. The kernel holds this to net.core.rmem_max; a smaller buffer is no error.
    std::error_code ignored;
    socket.set_option(asio::socket_base::receive_buffer_size(udpReceiveBufferBytes), ignored);
    operation = "bind";
    socket.bind(endpoint, error);
  }
  if (!error) {
    operation = "fcntl";
    socket.non_blocking(true, error);
  }
  return error;
}

// The UDP sockets of one listener, bound but not yet serving (they close with the object). Its
// port is the one the first socket got; `error` and `operation` tell what failed.
// With `loops`, one socket on each; else `count` sockets on `group`.
std::shared_ptr<UDPListener> openUDPListener(asio::io_context& group, const std::vector<asio::io_context*>& loops,
                                             const std::shared_ptr<Shared>& shared, asio::ip::address_v4 address,
                                             std::uint16_t port, std::size_t count, std::error_code& error,
                                             const char*& operation) {
  auto udp = std::make_shared<UDPListener>();
  udp->port = port;
  if (!loops.empty()) count = loops.size();
  for (std::size_t i = 0; i < count; ++i) {
    auto socket = loops.empty() ? std::make_shared<UDPSocket>(group, false, shared, count)
                                : std::make_shared<UDPSocket>(*loops[i], true, shared, count);
    error = openUDP(socket->socket, asio::ip::udp::endpoint(address, udp->port), count > 1, operation);
    if (error) return udp;
    if (i == 0) {
      std::error_code portError;
      const auto local = socket->socket.local_endpoint(portError);
      if (!portError) udp->port = local.port();
    }
    udp->sockets.push_back(std::move(socket));
  }
  return udp;
}

// A TCP listener on `endpoint`, listening but not yet accepting.
std::shared_ptr<TCPListener> openTCPListener(asio::io_context& group, const asio::ip::tcp::endpoint& endpoint,
                                             std::error_code& error, const char*& operation) {
  auto tcp = std::make_shared<TCPListener>(group);
  tcp->port = endpoint.port();
  operation = "socket";
  tcp->acceptor.open(asio::ip::tcp::v4(), error);
  if (!error) {
    operation = "setsockopt";
    tcp->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  }
  if (!error) {
    operation = "bind";
    tcp->acceptor.bind(endpoint, error);
  }
  if (!error) {
    operation = "listen";
    tcp->acceptor.listen(asio::socket_base::max_listen_connections, error);
  }
  return tcp;
}

}  // namespace

asio::awaitable<void> DNSServer::start() {
  if (port_ != 0) probePort(host_, port_);
  const auto parsed = parseHost(host_);
  if (!parsed) throw DNSServerError::bindFailed("invalid address " + host_);
  const asio::ip::address_v4 address = *parsed;
  shared_->wildcard = address.is_unspecified();
  auto& group = shared_->group;
  const std::size_t socketCount = std::max<std::size_t>(1, shared_->limits.udpSockets);

  // Both listeners are opened before either serves, so a failure leaves nothing behind: what was
  // opened closes with its object.
  for (int pick = 1;; ++pick) {
    const char* operation = "socket";
    std::error_code error;
    // No SO_REUSEADDR on UDP: on Linux it would let any other socket share the port and take our
    // queries, and UDP has no TIME_WAIT for it to help with. SO_REUSEPORT (several sockets of our
    // own) admits only sockets of the same user.
    auto udp = openUDPListener(group, shared_->limits.udpLoops, shared_, address, port_, socketCount, error, operation);
    if (error) throw DNSServerError::fromSocketError(error, operation, port_);
    auto tcp = openTCPListener(group, asio::ip::tcp::endpoint(address, udp->port), error, operation);
    if (error) {
      // "Any port" cannot fail for want of one: with port 0, ask the system for another.
      if (port_ == 0 && error == asio::error::address_in_use && pick < portPicks) continue;
      throw DNSServerError::fromSocketError(error, operation, port_);
    }

    channels_.withLock([&](auto& list) {
      list.push_back(udp);
      list.push_back(tcp);
    });
    for (auto& socket : udp->sockets) asio::co_spawn(socket->strand, receiveDatagrams(socket), asio::detached);
    asio::co_spawn(tcp->strand, acceptConnections(tcp, shared_), asio::detached);
    co_return;
  }
}

asio::awaitable<void> DNSServer::stop() {
  auto taken = channels_.withLock([](auto& list) { return std::exchange(list, {}); });
  for (auto& listener : taken) co_await listener->close();
}

std::optional<std::uint16_t> DNSServer::boundPort() const {
  return channels_.withLock([](const auto& list) -> std::optional<std::uint16_t> {
    if (list.empty()) return std::nullopt;
    return list.front()->port;
  });
}

}  // namespace hearthwall
