#pragma once
// One UDP socket an upstream resolver forwards from (UpstreamSocketPool keeps a few of them): bound
// to a port the kernel chose at random, it carries many queries under distinct random ids and
// hands each the first datagram from the server with its id and its question.
//
// Rules of one socket: an id is used once in the socket's life, so a late reply to a query that
// timed out (or was answered) can never answer a later query; anything that does not match a
// waiting query is dropped and the wait goes on; a socket that has carried its share takes no new
// query and closes once its last query has ended; a socket no query has used for the idle time
// closes, and the next query opens a fresh one.
//
// Threads: its receive loop and its time-out sweep run on a strand of its own on its event loop;
// `reserve`, `send`, `retire` and `abortAll` may be called from any thread, and its table of ids is
// a small mutex-guarded table held only for short updates.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "core/DNSMessage.h"

namespace hearthwall {

// Picks a 16-bit query id that `inUse` rejects, drawing from `random`; after a few collisions it
// walks on from the last draw, so a nearly full table still costs at most one sweep. Nothing when
// every id is in use.
std::optional<std::uint16_t> drawQueryID(const std::function<bool(std::uint16_t)>& inUse,
                                         const std::function<std::uint16_t()>& random);

class UpstreamSocket : public std::enable_shared_from_this<UpstreamSocket> {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Clock = std::chrono::steady_clock;
  // Told, on the socket's strand, that it has been idle too long and is closing, so whoever hands
  // it out hands it out no more.
  using ClosingIdle = std::function<void(const UpstreamSocket* socket)>;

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
      auto run = [handler = std::move(handler), error = std::move(error), reply = std::move(reply)]() mutable {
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

  // Forwards to `server`; takes `capacity` queries in its life, ends each that waits `timeout`
  // (checked a few times per time-out), and closes once no query has used it for `idleTimeout`.
  UpstreamSocket(const asio::any_io_executor& group, asio::ip::udp::endpoint server, std::size_t capacity,
                 std::chrono::nanoseconds timeout, std::chrono::nanoseconds idleTimeout, ClosingIdle closingIdle);

  // Binds to a port the kernel picks at random from its ephemeral range. Throws std::system_error.
  void open();

  // Starts reading replies and watching for idleness.
  void startReceiving();

  // An entry under a fresh id, or nothing when the socket takes no more queries. Throws
  // tooManyQueries when no id is left (not with a capacity below 65,536).
  std::optional<std::size_t> reserve();

  // Sends `query` under the reserved entry's id and waits with `completion` for the reply.
  void send(std::size_t index, std::unique_ptr<Completion> completion, Bytes& query, const Bytes& question,
            Clock::time_point deadline);

  // Takes no new query and closes once the last one has ended.
  void retire();

  // Fails every waiting query with connectionClosed and closes; any thread.
  void abortAll();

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
  bool shouldStop();

  std::unique_ptr<Completion> takeWaiting(std::size_t index);

  // Under the lock: ends a waiting entry and hands over its completion.
  std::unique_ptr<Completion> finish(Entry& entry);

  void stopLater();

  // On the strand. The descriptor stays open until the last holder lets go, so a sender on
  // another thread never writes to a closed (or reused) descriptor.
  void stopNow();

  // On the strand: looks again at `at` whether the socket has been idle for the idle time. One
  // wake-up per idle time at most, however busy the socket.
  void armIdle(Clock::time_point at);

  void checkIdle();

  void abortNow();

  // On the strand: while any query waits, ends the overdue ones with timeout every interval.
  void armSweep();

  void sweep();

  static asio::awaitable<void> receive(std::shared_ptr<UpstreamSocket> self);

  // Takes what is queued, matching each datagram to its waiting entry.
  void drain(Ready& ready);

  // Anything that is no reply to a waiting query (another sender, a stray or late reply, another
  // question) is dropped; the query it resembles goes on waiting.
  void match(DNSByteView datagram, const asio::ip::udp::endpoint& sender, Ready& ready);

  const asio::any_io_executor strand_;
  asio::ip::udp::socket socket_;
  asio::steady_timer sweep_;  // on the strand
  asio::steady_timer idle_;   // on the strand
  const asio::ip::udp::endpoint server_;
  const std::size_t capacity_;
  const std::chrono::nanoseconds sweepInterval_;
  const std::chrono::nanoseconds idleTimeout_;
  const ClosingIdle closingIdle_;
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

}  // namespace hearthwall
