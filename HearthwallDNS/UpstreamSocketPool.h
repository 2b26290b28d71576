#pragma once
// The UDP sockets one upstream resolver forwards from: a few sockets, each bound to its own
// kernel-chosen random port and shared by many queries under distinct random ids, each replaced by
// a fresh socket on a fresh port after a bounded number of queries or a bounded age. Opening,
// binding and closing a socket per query cost more than the query itself; a short-lived shared
// port keeps most of what a port per query gave (see below) at a fraction of the cost.
//
// What the ports keep: every query still leaves from a port the kernel chose at random, under a
// random id, and a reply is taken only from the server's address and port with that id and the
// same question (letter case aside). To a blind off-path attacker a query's port is as unknown as
// before. What is given up: up to `queriesPerSocket` queries (over at most `socketLifetime`) share
// a port, so an attacker who learns one of them (by making the filter forward a name whose
// server it watches) faces the 16-bit id and which of the `sockets` ports carries the query,
// rather than a fresh port too, until that socket is replaced.
//
// Renewal ahead of use: while an event loop's sockets have carried a query within `keepFresh`,
// those that reach their age are replaced on a timer of that loop's, rather than by the next query
// that needs one. A page's lookups after a pause of a few seconds otherwise found every socket past
// its age and opened all of them (a socket, a bind and two registrations each, and the old ones'
// closing) before their answers could come back. A loop whose sockets have carried no query for
// `keepFresh` is left alone, and its sockets close once idle.
//
// What one socket keeps (an id used once, strays dropped, closing once retired and done or idle)
// is UpstreamSocket's.
//
// Threads: `exchange` from a coroutine on any event loop, which lends the loop its own sockets
// (those of `group` for a loop that is no io_context); `shutdown` from any thread. The pool's slots
// are a small mutex-guarded table held only for short updates. The loops must outlive the pool's
// sockets.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

namespace hearthwall {

class UpstreamSocket;

struct UpstreamSocketPoolLimits {
  // Sockets taking new queries at once; queries go to them in turn.
  std::size_t sockets = 8;
  // Queries one socket carries before a fresh socket on a fresh port takes its place.
  std::size_t queriesPerSocket = 64;
  // Age after which a socket takes no new query, however few it carried, so a quiet household's
  // port changes too.
  std::chrono::nanoseconds socketLifetime = std::chrono::seconds(5);
  // A socket that has carried no query for this long closes, so the sockets a burst of forwards
  // opened do not stay open (one descriptor each) for as long as the daemon runs.
  std::chrono::nanoseconds idleTimeout = std::chrono::seconds(10);
  // How long after an event loop's last query its sockets are still replaced as they age, ahead of
  // the next query; zero: only when a query needs one.
  std::chrono::nanoseconds keepFresh = std::chrono::seconds(60);
};

class UpstreamSocketPool : public std::enable_shared_from_this<UpstreamSocketPool> {
 public:
  using Limits = UpstreamSocketPoolLimits;
  using Bytes = std::vector<std::uint8_t>;

  // A pool forwarding to `server` whose exchanges wait `timeout` for their reply, its sockets and
  // timers on `group`. Opens its first socket at once, so a host that cannot open and bind a UDP
  // socket at all is refused here: throws std::system_error.
  static std::shared_ptr<UpstreamSocketPool> open(asio::any_io_executor group, asio::ip::udp::endpoint server,
                                                  std::chrono::nanoseconds timeout, Limits limits = {});

  // Sends `query` (at least a header long) under a fresh id from one of the pool's sockets (one of
  // those of the event loop the exchange runs on) and completes with the first datagram from the
  // server carrying that id and `question` (the query's question section with ASCII letters
  // lowered; the caller keeps it alive until this completes), unchanged (its id is the fresh one).
  // Throws UpstreamError: timeout once the pool's time-out has passed (checked a few times per
  // time-out, so up to a quarter of it, at most 100 ms, later), connectionClosed after `shutdown`;
  // or std::system_error when no socket can be opened or the datagram cannot be sent.
  asio::awaitable<Bytes> exchange(Bytes query, const Bytes& question);

  // Fails every waiting exchange with connectionClosed, and every later one at once. Never blocks.
  void shutdown() noexcept;

  ~UpstreamSocketPool();
  UpstreamSocketPool(const UpstreamSocketPool&) = delete;
  UpstreamSocketPool& operator=(const UpstreamSocketPool&) = delete;

 private:
  UpstreamSocketPool(asio::any_io_executor group, asio::ip::udp::endpoint server, std::chrono::nanoseconds timeout,
                     Limits limits);
  struct Slot {
    std::shared_ptr<UpstreamSocket> socket;
    std::size_t assigned = 0;
    std::chrono::steady_clock::time_point opened;
  };
  // The sockets of one event loop: an exchange takes those of the loop it runs on, so its reply
  // is read on the thread that resumes it. The first lane is `group`'s.
  struct Lane {
    const asio::execution_context* context = nullptr;
    asio::any_io_executor executor;
    std::size_t next = 0;
    std::vector<Slot> slots;
    // The renewal's timer, on `executor`; used only under the lock. Shared, so a lane moved by the
    // lanes' growth keeps its waiting timer.
    std::shared_ptr<asio::steady_timer> renewal;
    bool renewalArmed = false;
    std::chrono::steady_clock::time_point lastQuery{};
  };

  // Under the lock (or before the pool is shared): a new lane whose sockets live on `executor`;
  // returns its index.
  std::size_t addLane(asio::any_io_executor executor);
  // Under the lock: the index of the lane of the event loop `executor` belongs to, made on first
  // use (the first lane when that loop is no io_context).
  std::size_t laneFor(const asio::any_io_executor& executor);
  // The socket the next query from `lane` goes to, replacing a slot's socket that has carried its
  // share or is `refused` (it would take no more queries).
  std::shared_ptr<UpstreamSocket> take(std::size_t lane, const std::shared_ptr<UpstreamSocket>& refused);
  // Under the lock.
  std::shared_ptr<UpstreamSocket> openSocket(const asio::any_io_executor& executor);
  // Lets go of `socket`, which has been idle too long and is closing: no slot hands it out again.
  void forget(const UpstreamSocket* socket);
  // Under the lock: arms the lane's renewal for when its oldest socket reaches its age, unless it
  // is armed or renewal is off.
  void armRenewal(std::size_t lane);
  // On the lane's loop: replaces the lane's sockets past half their age, while it has carried a
  // query within keepFresh, and arms itself again.
  static void renew(const std::weak_ptr<UpstreamSocketPool>& weak, std::size_t lane);

  const asio::any_io_executor group_;
  const asio::ip::udp::endpoint server_;
  const std::chrono::nanoseconds timeout_;
  const Limits limits_;

  std::mutex mutex_;
  bool closed_ = false;
  std::vector<Lane> lanes_;
  // Every socket still open, the replaced ones that are waiting for their last replies included,
  // so `shutdown` reaches them all.
  std::vector<std::weak_ptr<UpstreamSocket>> open_;
};

}  // namespace hearthwall
