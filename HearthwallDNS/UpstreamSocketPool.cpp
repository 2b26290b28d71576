#include "HearthwallDNS/UpstreamSocketPool.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "HearthwallDNS/UpstreamError.h"
#include "core/DNSMessage.h"
#include "platform/Sockets.h"
#include "platform/SystemRandom.h"

namespace hearthwall {

namespace {

using Bytes = UpstreamSocketPool::Bytes;
using Clock = std::chrono::steady_clock;
constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t headerLength = 12;
// Batches taken per wake-up before the loop yields to other work.
constexpr int batchesPerWakeUp = 4;

// The waiting exchange's completion handler, whatever its type.
struct Completion {
  virtual ~Completion() = default;
  // Resumes the exchange with `error` or `reply`: on this thread at once when `mayRunHere` and the
  // exchange's executor allows it, else through that executor.
  virtual void complete(std::exception_ptr error, Bytes reply, bool mayRunHere) = 0;
};

template <class Handler>
struct HandlerCompletion final : Completion {
  explicit HandlerCompletion(Handler handler) : handler(std::move(handler)) {}
  void complete(std::exception_ptr error, Bytes reply, bool mayRunHere) override {
    const auto executor = asio::get_associated_executor(handler);
    auto run = [handler = std::move(handler), error, reply = std::move(reply)]() mutable {
      std::move(handler)(error, std::move(reply));
    };
    if (mayRunHere) {
      asio::dispatch(executor, std::move(run));
    } else {
      asio::post(executor, std::move(run));
    }
  }
  Handler handler;
};

// Whether a reply's question section is `lowered` but for the case of ASCII letters.
bool sameQuestion(DNSByteView section, const Bytes& lowered) {
  if (section.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < section.size(); ++i) {
    auto byte = section[i];
    if (byte >= 0x41 && byte <= 0x5A) byte |= 0x20;
    if (byte != lowered[i]) return false;
  }
  return true;
}

// Each event-loop thread's receive buffers for the pool's sockets.
Sockets::DatagramBatch& receiveBatch() {
  thread_local Sockets::DatagramBatch batch;
  return batch;
}

std::exception_ptr failure(UpstreamErrorKind kind) { return std::make_exception_ptr(upstreamError(kind)); }

}  // namespace

class UpstreamSocketPool::Socket : public std::enable_shared_from_this<Socket> {
 public:
  Socket(const asio::any_io_executor& group, asio::ip::udp::endpoint server, std::size_t capacity,
         std::chrono::nanoseconds timeout, std::chrono::nanoseconds idleTimeout, std::weak_ptr<UpstreamSocketPool> pool)
      : strand_(asio::make_strand(group)),
        socket_(strand_),
        sweep_(strand_),
        idle_(strand_),
        server_(std::move(server)),
        capacity_(std::max<std::size_t>(1, capacity)),
        sweepInterval_(std::clamp<std::chrono::nanoseconds>(timeout / 4, std::chrono::milliseconds(1),
                                                            std::chrono::milliseconds(100))),
        idleTimeout_(idleTimeout),
        pool_(std::move(pool)),
        lastUsed_(Clock::now()) {
    entries_.reserve(capacity_);
  }

  // Binds to a port the kernel picks at random from its ephemeral range. Throws std::system_error.
  void open() {
    socket_.open(asio::ip::udp::v4());
    socket_.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
    socket_.non_blocking(true);
  }

  // Starts reading replies and watching for idleness.
  void startReceiving() {
    asio::co_spawn(strand_, receive(shared_from_this()), asio::detached);
    asio::post(strand_, [self = shared_from_this()] { self->armIdle(Clock::now() + self->idleTimeout_); });
  }

  // An entry under a fresh id, or nothing when the socket takes no more queries. Throws
  // tooManyQueries when no id is left (not with a capacity below 65,536).
  std::optional<std::size_t> reserve() {
    std::lock_guard lock(mutex_);
    if (closed_ || retired_ || stopping_) return std::nullopt;
    const auto id = drawQueryID(
        [this](std::uint16_t candidate) {
          return std::any_of(entries_.begin(), entries_.end(),
                             [candidate](const Entry& entry) { return entry.id == candidate; });
        },
        randomUInt16);
    if (!id) throw upstreamError(UpstreamErrorKind::tooManyQueries);
    entries_.emplace_back().id = *id;
    ++open_;
    lastUsed_ = Clock::now();
    if (entries_.size() >= capacity_) retired_ = true;
    return entries_.size() - 1;
  }

  // Sends `query` under the reserved entry's id and waits with `handler` for the reply.
  template <class Handler>
  void send(std::size_t index, Handler handler, Bytes& query, const Bytes& question, Clock::time_point deadline) {
    // Once the entry holds the handler, the reply may resume (and end) the exchange on another
    // thread before this returns: what is used afterwards must not belong to the exchange.
    const auto self = shared_from_this();
    Bytes datagram = std::move(query);
    std::unique_ptr<Completion> completion = std::make_unique<HandlerCompletion<Handler>>(std::move(handler));
    std::uint16_t id = 0;
    bool armSweep = false;
    bool stop = false;
    bool aborted = false;
    {
      std::lock_guard lock(mutex_);
      Entry& entry = entries_[index];
      if (entry.state == Entry::State::aborted) {
        entry.state = Entry::State::done;
        --open_;
        stop = shouldStop();
        aborted = true;
      } else {
        entry.state = Entry::State::waiting;
        entry.question = &question;
        entry.deadline = deadline;
        entry.completion = std::move(completion);
        id = entry.id;
        armSweep = !sweepArmed_;
        sweepArmed_ = true;
      }
    }
    if (stop) stopLater();
    // Inside the initiation the exchange must not be resumed on this thread.
    if (aborted) return completion->complete(failure(UpstreamErrorKind::connectionClosed), {}, false);
    if (armSweep) asio::post(strand_, [self] { self->armSweep(); });

    datagram[0] = static_cast<std::uint8_t>(id >> 8);
    datagram[1] = static_cast<std::uint8_t>(id & 0xFF);
    if (!Sockets::sendDatagramNow(socket_.native_handle(), datagram, server_)) {
      const std::error_code error(errno, std::system_category());
      if (auto taken = takeWaiting(index)) {
        taken->complete(std::make_exception_ptr(std::system_error(error)), {}, false);
      }
    }
  }

  // Takes no new query and closes once the last one has ended.
  void retire() {
    bool stop = false;
    {
      std::lock_guard lock(mutex_);
      retired_ = true;
      stop = shouldStop();
    }
    if (stop) stopLater();
  }

  // Fails every waiting query with connectionClosed and closes; any thread.
  void abortAll() {
    asio::post(strand_, [self = shared_from_this()] { self->abortNow(); });
  }

 private:
  struct Entry {
    enum class State { reserved, waiting, aborted, done };
    std::uint16_t id = 0;
    State state = State::reserved;
    const Bytes* question = nullptr;  // the exchange's, alive while it waits
    Clock::time_point deadline{};
    std::unique_ptr<Completion> completion;
  };
  using Ready = std::vector<std::pair<std::unique_ptr<Completion>, Bytes>>;

  // Under the lock: whether the socket has just become due to close.
  bool shouldStop() {
    if (stopping_ || open_ > 0 || !(retired_ || closed_)) return false;
    stopping_ = true;
    return true;
  }

  std::unique_ptr<Completion> takeWaiting(std::size_t index) {
    bool stop = false;
    std::unique_ptr<Completion> taken;
    {
      std::lock_guard lock(mutex_);
      Entry& entry = entries_[index];
      if (entry.state != Entry::State::waiting) return nullptr;
      taken = finish(entry);
      stop = shouldStop();
    }
    if (stop) stopLater();
    return taken;
  }

  // Under the lock: ends a waiting entry and hands over its completion.
  std::unique_ptr<Completion> finish(Entry& entry) {
    entry.state = Entry::State::done;
    entry.question = nullptr;
    --open_;
    return std::move(entry.completion);
  }

  void stopLater() {
    asio::post(strand_, [self = shared_from_this()] { self->stopNow(); });
  }

  // On the strand. The descriptor stays open until the last holder lets go, so a sender on
  // another thread never writes to a closed (or reused) descriptor.
  void stopNow() {
    stopped_ = true;
    std::error_code ignored;
    socket_.cancel(ignored);
    sweep_.cancel();
    idle_.cancel();
  }

  // On the strand: looks again at `at` whether the socket has been idle for the idle time. One
  // wake-up per idle time at most, however busy the socket.
  void armIdle(Clock::time_point at) {
    if (stopped_) return;
    idle_.expires_at(at);
    idle_.async_wait([self = shared_from_this()](std::error_code error) {
      if (!error) self->checkIdle();
    });
  }

  void checkIdle() {
    if (stopped_) return;
    std::optional<Clock::time_point> again;
    bool stop = false;
    {
      std::lock_guard lock(mutex_);
      // A retired socket closes with its last query already.
      if (retired_ || closed_ || stopping_) return;
      const auto now = Clock::now();
      if (open_ > 0) {
        again = now + idleTimeout_;
      } else if (now - lastUsed_ < idleTimeout_) {
        again = lastUsed_ + idleTimeout_;
      } else {
        retired_ = true;
        stop = shouldStop();
      }
    }
    if (again) return armIdle(*again);
    // Out of its slot first, so the pool no longer holds it; the descriptor closes once the last
    // holder (its receive loop, ended by the stop) lets go.
    if (const auto pool = pool_.lock()) pool->forget(this);
    if (stop) stopNow();
  }

  void abortNow() {
    std::vector<std::unique_ptr<Completion>> aborted;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      for (auto& entry : entries_) {
        if (entry.state == Entry::State::waiting) aborted.push_back(finish(entry));
        // The sender still has to store its handler; it finds the entry aborted and fails.
        if (entry.state == Entry::State::reserved) entry.state = Entry::State::aborted;
      }
      shouldStop();
    }
    stopNow();
    for (auto& completion : aborted) completion->complete(failure(UpstreamErrorKind::connectionClosed), {}, true);
  }

  // On the strand: while any query waits, ends the overdue ones with timeout every interval.
  void armSweep() {
    if (stopped_) return;
    sweep_.expires_after(sweepInterval_);
    sweep_.async_wait([self = shared_from_this()](std::error_code error) {
      if (!error) self->sweep();
    });
  }

  void sweep() {
    std::vector<std::unique_ptr<Completion>> overdue;
    bool again = false;
    bool stop = false;
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      for (auto& entry : entries_) {
        if (entry.state == Entry::State::waiting && entry.deadline <= now) overdue.push_back(finish(entry));
      }
      again = open_ > 0;
      sweepArmed_ = again;
      stop = shouldStop();
    }
    if (again) armSweep();
    if (stop) stopNow();
    for (auto& completion : overdue) completion->complete(failure(UpstreamErrorKind::timeout), {}, true);
  }

  static asio::awaitable<void> receive(std::shared_ptr<Socket> self) {
    Ready ready;
    while (!self->stopped_) {
      const auto [error] = co_await self->socket_.async_wait(asio::socket_base::wait_read, asTuple);
      if (error || self->stopped_) break;
      self->drain(ready);
      // Resumed only once the batch is read: a resumed exchange may run on this thread at once.
      for (auto& [completion, reply] : ready) completion->complete(nullptr, std::move(reply), true);
      ready.clear();
    }
  }

  // Takes what is queued, matching each datagram to its waiting entry.
  void drain(Ready& ready) {
    auto& batch = receiveBatch();
    for (int taken = 0; taken < batchesPerWakeUp; ++taken) {
      std::error_code error;
      const auto count = batch.receive(socket_.native_handle(), error);
      // A reported error (an ICMP unreachable, say) is cleared by the read; the wait goes on.
      if (error) continue;
      for (std::size_t i = 0; i < count; ++i) match(batch.bytes(i), batch.datagram(i).sender, ready);
      if (count < Sockets::DatagramBatch::capacity) break;
    }
  }

  // Anything that is no reply to a waiting query (another sender, a stray or late reply, another
  // question) is dropped; the query it resembles goes on waiting.
  void match(DNSByteView datagram, const asio::ip::udp::endpoint& sender, Ready& ready) {
    if (sender != server_ || datagram.size() < headerLength) return;
    const auto id = static_cast<std::uint16_t>((datagram[0] << 8) | datagram[1]);
    const auto section = DNSResponseReader::questionSection(datagram);
    if (!section) return;
    std::unique_ptr<Completion> completion;
    bool stop = false;
    {
      std::lock_guard lock(mutex_);
      const auto entry = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
      if (entry == entries_.end() || entry->state != Entry::State::waiting) return;
      if (!sameQuestion(*section, *entry->question)) return;
      completion = finish(*entry);
      stop = shouldStop();
    }
    if (stop) stopNow();
    ready.emplace_back(std::move(completion), Bytes(datagram.begin(), datagram.end()));
  }

  const asio::any_io_executor strand_;
  asio::ip::udp::socket socket_;
  asio::steady_timer sweep_;  // on the strand
  asio::steady_timer idle_;   // on the strand
  const asio::ip::udp::endpoint server_;
  const std::size_t capacity_;
  const std::chrono::nanoseconds sweepInterval_;
  const std::chrono::nanoseconds idleTimeout_;
  const std::weak_ptr<UpstreamSocketPool> pool_;
  bool stopped_ = false;  // on the strand

  std::mutex mutex_;
  // One entry per query in the order they came; ids are used once, so it never shrinks.
  std::vector<Entry> entries_;
  std::size_t open_ = 0;        // entries reserved or waiting
  Clock::time_point lastUsed_;  // the last reservation, or the opening
  bool retired_ = false;
  bool closed_ = false;
  bool stopping_ = false;
  bool sweepArmed_ = false;
};

UpstreamSocketPool::UpstreamSocketPool(asio::any_io_executor group, asio::ip::udp::endpoint server,
                                       std::chrono::nanoseconds timeout, Limits limits)
    : group_(std::move(group)), server_(std::move(server)), timeout_(timeout), limits_(limits) {
  addLane(group_);
}

std::shared_ptr<UpstreamSocketPool> UpstreamSocketPool::open(asio::any_io_executor group,
                                                             asio::ip::udp::endpoint server,
                                                             std::chrono::nanoseconds timeout, Limits limits) {
  std::shared_ptr<UpstreamSocketPool> pool(
      new UpstreamSocketPool(std::move(group), std::move(server), timeout, limits));
  std::lock_guard lock(pool->mutex_);
  pool->lanes_[0].slots[0] = {pool->openSocket(pool->group_), 0, Clock::now()};
  return pool;
}

UpstreamSocketPool::~UpstreamSocketPool() {
  // Sockets still waiting for replies finish those first.
  for (auto& lane : lanes_) {
    for (auto& slot : lane.slots) {
      if (slot.socket) slot.socket->retire();
    }
  }
}

std::shared_ptr<UpstreamSocketPool::Socket> UpstreamSocketPool::openSocket(const asio::any_io_executor& executor) {
  auto socket = std::make_shared<Socket>(executor, server_, limits_.queriesPerSocket, timeout_, limits_.idleTimeout,
                                         weak_from_this());
  socket->open();
  socket->startReceiving();
  std::erase_if(open_, [](const std::weak_ptr<Socket>& entry) { return entry.expired(); });
  open_.push_back(socket);
  return socket;
}

void UpstreamSocketPool::forget(const Socket* socket) {
  std::lock_guard lock(mutex_);
  for (auto& lane : lanes_) {
    for (auto& slot : lane.slots) {
      if (slot.socket.get() == socket) slot.socket.reset();
    }
  }
}

std::size_t UpstreamSocketPool::addLane(asio::any_io_executor executor) {
  auto& lane = lanes_.emplace_back();
  lane.context = &asio::query(executor, asio::execution::context_as<asio::execution_context&>);
  lane.executor = std::move(executor);
  lane.slots.resize(std::max<std::size_t>(1, limits_.sockets));
  lane.renewal = std::make_shared<asio::steady_timer>(lane.executor);
  return lanes_.size() - 1;
}

void UpstreamSocketPool::armRenewal(std::size_t laneIndex) {
  auto& lane = lanes_[laneIndex];
  if (lane.renewalArmed || limits_.keepFresh <= std::chrono::nanoseconds::zero() ||
      limits_.socketLifetime <= std::chrono::nanoseconds::zero()) {
    return;
  }
  std::optional<Clock::time_point> oldest;
  for (const auto& slot : lane.slots) {
    if (slot.socket && (!oldest || slot.opened < *oldest)) oldest = slot.opened;
  }
  if (!oldest) return;
  lane.renewalArmed = true;
  lane.renewal->expires_at(*oldest + std::chrono::duration_cast<Clock::duration>(limits_.socketLifetime));
  // Cancelled only by shutdown and by the pool's end, which the handler finds for itself.
  lane.renewal->async_wait([weak = weak_from_this(), laneIndex](std::error_code) { renew(weak, laneIndex); });
}

void UpstreamSocketPool::renew(const std::weak_ptr<UpstreamSocketPool>& weak, std::size_t laneIndex) {
  const auto pool = weak.lock();
  if (!pool) return;
  std::lock_guard lock(pool->mutex_);
  auto& lane = pool->lanes_[laneIndex];
  lane.renewalArmed = false;
  const auto now = Clock::now();
  if (pool->closed_ || now - lane.lastQuery >= pool->limits_.keepFresh) return;
  try {
    // Those past half their age go together, so the lane's sockets, opened within moments of each
    // other by a burst, take one wake-up per age rather than one each.
    for (auto& slot : lane.slots) {
      if (!slot.socket || now - slot.opened < pool->limits_.socketLifetime / 2) continue;
      auto fresh = pool->openSocket(lane.executor);
      slot.socket->retire();
      slot = {std::move(fresh), 0, now};
    }
  } catch (const std::system_error&) {
    // No descriptor to be had, say: the query that needs a socket tries again, and fails alone.
  }
  pool->armRenewal(laneIndex);
}

std::size_t UpstreamSocketPool::laneFor(const asio::any_io_executor& executor) {
  const auto* context = &asio::query(executor, asio::execution::context_as<asio::execution_context&>);
  for (std::size_t index = 0; index < lanes_.size(); ++index) {
    if (lanes_[index].context == context) return index;
  }
  // A new lane's sockets need the loop's own executor, not the exchange's strand or wrapper.
  std::optional<asio::io_context::executor_type> loop;
  if (const auto* plain = executor.target<asio::io_context::executor_type>()) {
    loop = *plain;
  } else if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
    loop = strand->get_inner_executor();
  }
  if (!loop) return 0;
  return addLane(*loop);
}

std::shared_ptr<UpstreamSocketPool::Socket> UpstreamSocketPool::take(std::size_t laneIndex,
                                                                     const std::shared_ptr<Socket>& refused) {
  std::lock_guard lock(mutex_);
  if (closed_) throw upstreamError(UpstreamErrorKind::connectionClosed);
  auto& lane = lanes_[laneIndex];
  if (refused) {
    for (auto& slot : lane.slots) {
      if (slot.socket == refused) slot.assigned = limits_.queriesPerSocket;
    }
  }
  Slot& slot = lane.slots[lane.next++ % lane.slots.size()];
  const auto now = Clock::now();
  if (!slot.socket || slot.assigned >= limits_.queriesPerSocket || now - slot.opened >= limits_.socketLifetime) {
    // The new socket is bound before the old one can close, so the two never share a port.
    auto fresh = openSocket(lane.executor);
    if (slot.socket) slot.socket->retire();
    slot = {std::move(fresh), 0, now};
  }
  ++slot.assigned;
  lane.lastQuery = now;
  armRenewal(laneIndex);
  return slot.socket;
}

asio::awaitable<Bytes> UpstreamSocketPool::exchange(Bytes query, const Bytes& question) {
  const auto executor = co_await asio::this_coro::executor;
  std::size_t lane = 0;
  {
    std::lock_guard lock(mutex_);
    lane = laneFor(executor);
  }
  std::shared_ptr<Socket> socket;
  std::optional<std::size_t> index;
  // A socket that turned the query away has just closed; another is taken (a fresh one, at worst).
  for (std::size_t pick = 0; !index; ++pick) {
    if (pick > std::max<std::size_t>(1, limits_.sockets)) throw upstreamError(UpstreamErrorKind::connectionClosed);
    socket = take(lane, socket);
    index = socket->reserve();
  }
  const auto deadline = Clock::now() + timeout_;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Bytes)>(
      [&](auto handler) { socket->send(*index, std::move(handler), query, question, deadline); }, asio::use_awaitable);
}

void UpstreamSocketPool::shutdown() noexcept {
  std::vector<std::shared_ptr<Socket>> sockets;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& entry : open_) {
      if (auto socket = entry.lock()) sockets.push_back(std::move(socket));
    }
    for (auto& lane : lanes_) {
      for (auto& slot : lane.slots) slot.socket.reset();
      // Under the lock, like every use of the timer.
      lane.renewal->cancel();
    }
  }
  for (auto& socket : sockets) socket->abortAll();
}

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

}  // namespace hearthwall
