#include "HearthwallDNS/UpstreamSocket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "HearthwallDNS/UpstreamError.h"
#include "platform/Sockets.h"
#include "platform/SystemRandom.h"

namespace hearthwall {

namespace {

using Bytes = UpstreamSocket::Bytes;
using Clock = std::chrono::steady_clock;
constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t headerLength = 12;
// Batches taken per wake-up before the loop yields to other work.
constexpr int batchesPerWakeUp = 4;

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

UpstreamSocket::UpstreamSocket(const asio::any_io_executor& group, asio::ip::udp::endpoint server, std::size_t capacity,
                               std::chrono::nanoseconds timeout, std::chrono::nanoseconds idleTimeout,
                               ClosingIdle closingIdle)
    : strand_(asio::make_strand(group)),
      socket_(strand_),
      sweep_(strand_),
      idle_(strand_),
      server_(std::move(server)),
      capacity_(std::max<std::size_t>(1, capacity)),
      sweepInterval_(std::clamp<std::chrono::nanoseconds>(timeout / 4, std::chrono::milliseconds(1),
                                                          std::chrono::milliseconds(100))),
      idleTimeout_(idleTimeout),
      closingIdle_(std::move(closingIdle)),
      lastUsed_(Clock::now()) {
  entries_.reserve(capacity_);
}

void UpstreamSocket::open() {
  socket_.open(asio::ip::udp::v4());
  socket_.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
  socket_.non_blocking(true);
}

void UpstreamSocket::startReceiving() {
  asio::co_spawn(strand_, receive(shared_from_this()), asio::detached);
  asio::post(strand_, [self = shared_from_this()] { self->armIdle(Clock::now() + self->idleTimeout_); });
}

std::optional<std::size_t> UpstreamSocket::reserve() {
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

void UpstreamSocket::send(std::size_t index, std::unique_ptr<Completion> completion, Bytes& query,
                          const Bytes& question, Clock::time_point deadline) {
  // Once the entry holds the handler, the reply may resume (and end) the exchange on another
  // thread before this returns: what is used afterwards must not belong to the exchange.
  const auto self = shared_from_this();
  Bytes datagram = std::move(query);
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

void UpstreamSocket::retire() {
  bool stop = false;
  {
    std::lock_guard lock(mutex_);
    retired_ = true;
    stop = shouldStop();
  }
  if (stop) stopLater();
}

void UpstreamSocket::abortAll() {
  asio::post(strand_, [self = shared_from_this()] { self->abortNow(); });
}

bool UpstreamSocket::shouldStop() {
  if (stopping_ || open_ > 0 || !(retired_ || closed_)) return false;
  stopping_ = true;
  return true;
}

std::unique_ptr<UpstreamSocket::Completion> UpstreamSocket::takeWaiting(std::size_t index) {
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

std::unique_ptr<UpstreamSocket::Completion> UpstreamSocket::finish(Entry& entry) {
  entry.state = Entry::State::done;
  entry.question = nullptr;
  --open_;
  return std::move(entry.completion);
}

void UpstreamSocket::stopLater() {
  asio::post(strand_, [self = shared_from_this()] { self->stopNow(); });
}

void UpstreamSocket::stopNow() {
  stopped_ = true;
  std::error_code ignored;
  socket_.cancel(ignored);
  sweep_.cancel();
  idle_.cancel();
}

void UpstreamSocket::armIdle(Clock::time_point at) {
  if (stopped_) return;
  idle_.expires_at(at);
  idle_.async_wait([self = shared_from_this()](std::error_code error) {
    if (!error) self->checkIdle();
  });
}

void UpstreamSocket::checkIdle() {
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
  closingIdle_(this);
  if (stop) stopNow();
}

void UpstreamSocket::abortNow() {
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

void UpstreamSocket::armSweep() {
  if (stopped_) return;
  sweep_.expires_after(sweepInterval_);
  sweep_.async_wait([self = shared_from_this()](std::error_code error) {
    if (!error) self->sweep();
  });
}

void UpstreamSocket::sweep() {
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

asio::awaitable<void> UpstreamSocket::receive(std::shared_ptr<UpstreamSocket> self) {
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

void UpstreamSocket::drain(Ready& ready) {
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

void UpstreamSocket::match(DNSByteView datagram, const asio::ip::udp::endpoint& sender, Ready& ready) {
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
