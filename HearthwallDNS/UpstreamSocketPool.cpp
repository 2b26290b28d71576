/*
 * Gives outgoing queries their UDP sockets from a table with one lane of slots per event loop, and
 * swaps a slot's socket once it is full, too old, refused or gone. A query runs through
 * `exchange`: find the lane, take a slot's socket, reserve an entry on it, send and wait. Renewal
 * timers and idle callbacks change the same slots, so these are guarded by `mutex_`; both hold the
 * pool weakly, which lets it be destroyed while they are pending.
 */
#include "HearthwallDNS/UpstreamSocketPool.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "HearthwallDNS/UpstreamError.h"
#include "HearthwallDNS/UpstreamSocket.h"

namespace hearthwall {

namespace {

using Bytes = UpstreamSocketPool::Bytes;
using Clock = std::chrono::steady_clock;

}  // namespace

UpstreamSocketPool::UpstreamSocketPool(asio::any_io_executor group, asio::ip::udp::endpoint server,
                                       std::chrono::nanoseconds timeout, Limits limits)
    : group_(std::move(group)), server_(std::move(server)), timeout_(timeout), limits_(limits) {
  addLane(group_);
}

std::shared_ptr<UpstreamSocketPool> UpstreamSocketPool::open(asio::any_io_executor group,
                                                             asio::ip::udp::endpoint server,
                                                             std::chrono::nanoseconds timeout, Limits limits) {
  // The first socket is opened here rather than in the constructor, because `weak_from_this` is
  // empty until a shared_ptr owns the pool, and the socket's idle callback could then never reach
  // `forget`.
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

std::shared_ptr<UpstreamSocket> UpstreamSocketPool::openSocket(const asio::any_io_executor& executor) {
  auto socket = std::make_shared<UpstreamSocket>(executor, server_, limits_.queriesPerSocket, timeout_,
                                                 limits_.idleTimeout,
                                                 [weak = weak_from_this()](const UpstreamSocket* idle) {
                                                   if (const auto pool = weak.lock()) pool->forget(idle);
                                                 });
  socket->open();
  socket->startReceiving();
  std::erase_if(open_, [](const std::weak_ptr<UpstreamSocket>& entry) { return entry.expired(); });
  open_.push_back(socket);
  return socket;
}

void UpstreamSocketPool::forget(const UpstreamSocket* socket) {
  std::lock_guard lock(mutex_);
  for (auto& lane : lanes_) {
    for (auto& slot : lane.slots) {
      // A socket replaced in the meantime matches no slot, and an emptied slot gets a new socket
      // when its turn comes in `take`.
      if (slot.socket.get() == socket) slot.socket.reset();
    }
  }
}

std::size_t UpstreamSocketPool::addLane(asio::any_io_executor executor) {
  auto& lane = lanes_.emplace_back();
  lane.context = &asio::query(executor, asio::execution::context_as<asio::execution_context&>);
  lane.executor = std::move(executor);
  // At least one slot even when `sockets` is 0, as `take` divides by the slot count.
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
  // Cleared before the early return, so that a lane left alone here is armed again by its next
  // query.
  lane.renewalArmed = false;
  const auto now = Clock::now();
  if (pool->closed_ || now - lane.lastQuery >= pool->limits_.keepFresh) return;
  try {
    // Those past half their age go together, so the lane's sockets, opened within moments of each
    // other by a burst, take one wake-up per age rather than one each.
    for (auto& slot : lane.slots) {
      // With a lifetime of 5 s and sockets opened at 10.0, 10.2 and 13.0 s, the timer fires at
      // 15.0: the first two are past 2.5 s and go, the third is 2.0 s old and stays, which sets
      // the next wake-up at 18.0.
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
  // Comparing contexts, not executors, brings a strand and the plain executor of one loop to the
  // same lane.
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
  // Any other executor type shares the first lane, so its sockets run on `group_`.
  if (!loop) return 0;
  return addLane(*loop);
}

std::shared_ptr<UpstreamSocket> UpstreamSocketPool::take(std::size_t laneIndex,
                                                         const std::shared_ptr<UpstreamSocket>& refused) {
  std::lock_guard lock(mutex_);
  if (closed_) throw upstreamError(UpstreamErrorKind::connectionClosed);
  auto& lane = lanes_[laneIndex];
  // Marking the slot full makes its next turn replace the socket; if another thread has replaced
  // it already, nothing matches and the fresh one keeps its count.
  if (refused) {
    for (auto& slot : lane.slots) {
      if (slot.socket == refused) slot.assigned = limits_.queriesPerSocket;
    }
  }
  Slot& slot = lane.slots[lane.next++ % lane.slots.size()];
  const auto now = Clock::now();
  // `assigned` counts earlier picks: with a share of 64, the 64th query finds 63 and still goes to
  // this socket, while the 65th finds 64 and gets a new one.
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
    // Released before `take`, which locks the same non-recursive mutex. The index stays good in
    // between because lanes are only ever appended, while a reference could dangle once the vector
    // grows.
    std::lock_guard lock(mutex_);
    lane = laneFor(executor);
  }
  std::shared_ptr<UpstreamSocket> socket;
  std::optional<std::size_t> index;
  // A socket that turned the query away has just closed; another is taken (a fresh one, at worst).
  for (std::size_t pick = 0; !index; ++pick) {
    // With 8 slots the picks 0 to 8 are tried, one full round and one more, and a tenth fails.
    if (pick > std::max<std::size_t>(1, limits_.sockets)) throw upstreamError(UpstreamErrorKind::connectionClosed);
    socket = take(lane, socket);
    index = socket->reserve();
  }
  const auto deadline = Clock::now() + timeout_;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Bytes)>(
      [&](auto handler) {
        socket->send(*index, std::make_unique<UpstreamSocket::HandlerCompletion<decltype(handler)>>(std::move(handler)),
                     query, question, deadline);
      },
      asio::use_awaitable);
}

void UpstreamSocketPool::shutdown() noexcept {
  std::vector<std::shared_ptr<UpstreamSocket>> sockets;
  {
    std::lock_guard lock(mutex_);
    // Set in the same locked step that collects the sockets, so no `take` can open another one
    // afterwards.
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
  // Done after the lock is released, so that a socket calling back into `forget` does not wait on
  // a mutex this thread holds.
  for (auto& socket : sockets) socket->abortAll();
}

}  // namespace hearthwall
