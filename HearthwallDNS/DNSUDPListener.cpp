#include "HearthwallDNS/DNSUDPListener.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <shared_mutex>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "HearthwallDNS/BurstSpread.h"
#include "base/SystemCallError.h"
#include "platform/Sockets.h"

namespace hearthwall::dnsserver {

namespace {
// Datagrams read per wake-up of the UDP listener before it yields to other work.
constexpr std::size_t datagramsPerWakeUp = 64;

// After a wake-up whose work failed, the wait before the listener tries again.
constexpr auto receiveRetryDelay = std::chrono::milliseconds(100);

// What each UDP listener socket asks the kernel to queue for it.
constexpr int udpReceiveBufferBytes = 4 << 20;

}  // namespace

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
  std::vector<Held> held;                           // on `strand`
  std::vector<Sockets::OutgoingDatagram> outgoing;  // on `strand`
  // What its query tasks answer with; they hold the socket, and through it this.
  const std::shared_ptr<Shared> shared;
  const std::size_t maxInFlight;
  const std::size_t maxInFlightBytes;
  std::atomic<std::size_t> inFlight{0};
  std::atomic<std::size_t> inFlightBytes{0};
  // Whether the port's sockets divide one client's datagrams by query id; shared by the group's
  // sockets, none when the port has one.
  std::shared_ptr<BurstSpread> spread;
};

thread_local UDPSocket* UDPSocket::heldOnThisThread = nullptr;

namespace {

// Holds a socket's answers for as long as it lives; never across a suspension.
struct HeldSends {
  explicit HeldSends(UDPSocket& socket) : socket(socket) { socket.holdSends(); }
  ~HeldSends() { socket.sendHeld(); }
  HeldSends(const HeldSends&) = delete;
  HeldSends& operator=(const HeldSends&) = delete;
  UDPSocket& socket;
};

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
  std::optional<DNSBytes> answer;
  try {
    answer = co_await shared.responder.handle(std::move(message), client, DNSTransport::udp);
  } catch (const std::exception& error) {
    // The client asks again; the log hears of it.
    listener.shared->failures.note("answer a query", error);
  }
  if (!answer) co_return;
  listener.send(std::move(*answer), sender, shared.wildcard ? destination : std::nullopt);
}

// Each event-loop thread's receive buffers for the listeners.
Sockets::DatagramBatch& listenerBatch() {
  thread_local Sockets::DatagramBatch batch;
  return batch;
}

// Takes what is queued in batches of non-blocking reads and starts a task for each query, so a
// burst costs one wake-up and a system call per batch rather than per datagram.
void takeQueued(const std::shared_ptr<UDPSocket>& listener) {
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
    if (listener->spread && count > 0) listener->spread->afterRead(count, BurstSpread::Clock::now());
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

// Waits until the socket is readable, then takes what is queued. A wake-up whose work fails (no
// memory for the thread's buffers or a query's task) is noted and the wait tried again after a
// pause, with what it had not read still queued: the loop must outlive any one failure, or the
// socket would stop answering while the daemon runs on and says it listens.
asio::awaitable<void> receiveDatagrams(std::shared_ptr<UDPSocket> listener) {
  std::optional<asio::steady_timer> pause;
  while (listener->socket.is_open()) {
    try {
      co_await listener->socket.async_wait(asio::socket_base::wait_read, asTuple);
      takeQueued(listener);
      continue;
    } catch (const std::exception& error) {
      listener->shared->failures.note("read queries", error);
    }
    try {
      if (!pause) pause.emplace(listener->strand);
      pause->expires_after(receiveRetryDelay);
      co_await pause->async_wait(asTuple);
    } catch (const std::exception&) {
      // Not even the pause: back to the wait, which will be noted if it fails again.
    }
  }
}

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

}  // namespace

asio::awaitable<void> UDPListener::close() {
  for (const auto& socket : sockets) co_await closeOnStrand(socket);
}

void UDPListener::closeLater() {
  for (auto& socket : sockets) asio::post(socket->strand, [socket] { socket->closeNow(); });
}

Opened<UDPListener> openUDPListener(asio::io_context& group, const std::vector<asio::io_context*>& loops,
                                    const std::shared_ptr<Shared>& shared, asio::ip::address_v4 address,
                                    std::uint16_t port, std::size_t count) {
  auto udp = std::make_shared<UDPListener>();
  udp->port = port;
  if (!loops.empty()) count = loops.size();
  for (std::size_t i = 0; i < count; ++i) {
    auto socket = loops.empty() ? std::make_shared<UDPSocket>(group, false, shared, count)
                                : std::make_shared<UDPSocket>(*loops[i], true, shared, count);
    const char* operation = "";
    if (const auto error = openUDP(socket->socket, asio::ip::udp::endpoint(address, udp->port), count > 1, operation)) {
      return {nullptr, error, operation};
    }
    if (i == 0) {
      std::error_code portError;
      const auto local = socket->socket.local_endpoint(portError);
      if (!portError) udp->port = local.port();
    }
    udp->sockets.push_back(std::move(socket));
  }
  if (count > 1) {
    // One client's burst (a page's lookups from one socket) would otherwise all queue on the one
    // socket its address hashes to, and wait for that loop alone while the others sit idle; at a
    // steady pace the address's socket answers a client's queries with fewer wake-ups
    // (BurstSpread). The program goes on the group through its first socket.
    const std::weak_ptr<UDPSocket> first = udp->sockets.front();
    const auto group = static_cast<std::uint32_t>(count);
    auto spread = std::make_shared<BurstSpread>([first, group](bool on) {
      const auto socket = first.lock();
      if (!socket) return;
      std::shared_lock lock(socket->descriptorLock);
      if (!socket->socket.is_open()) return;
      if (on) {
        Sockets::spreadByFirstTwoBytes(socket->socket.native_handle(), group);
      } else {
        Sockets::stopSpreading(socket->socket.native_handle());
      }
    });
    for (auto& socket : udp->sockets) socket->spread = spread;
  }
  return {std::move(udp), {}, ""};
}

void serveDatagrams(const std::shared_ptr<UDPListener>& listener) {
  for (auto& socket : listener->sockets) {
    asio::co_spawn(socket->strand, receiveDatagrams(socket), asio::detached);
  }
}

}  // namespace hearthwall::dnsserver
