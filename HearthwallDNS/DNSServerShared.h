#pragma once
// What the DNS server's parts share: the state every listener, connection and query task holds on
// to (the responder, the limits, the TCP connection counts), the listeners' common base and what
// opening one gives back, and how a query task is started. Only the server and its parts
// (DNSUDPListener, DNSTCPListener, DNSTCPConnection) include this.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/use_awaitable.hpp>

#include "HearthwallDNS/DNSResponder.h"
#include "HearthwallDNS/DNSServerLimits.h"
#include "platform/Logger.h"

namespace hearthwall {

// The server's parts, seen only by one another and the server.
namespace dnsserver {

using Clock = std::chrono::steady_clock;

// Failures of the server's own work rather than of a query: a socket it could not read, a
// connection it could not take, a query whose task failed. Nearly always a shortage (of memory,
// of descriptors) that passes, so the work is retried; the log hears of them at most once every
// `quiet`, with how many came since its last line, so a shortage neither goes unsaid nor floods
// the journal while every query meets it. The daemon's status names the last one for `shown`
// after it (the app's tray and Activity show it), so a household whose filter cannot read queries
// is told where it looks, and the words go once the failures have stopped.
class ServingFailures {
 public:
  static constexpr auto quiet = std::chrono::seconds(10);
  static constexpr auto shown = std::chrono::seconds(30);

  explicit ServingFailures(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}
  // `what` is what could not be done ("read queries"); the line says the error in household words
  // when it was a shortage. Any thread; never throws.
  void note(const char* what, const std::exception& error) noexcept;
  // What the status says of the failures: the last one's words, while one came within `shown`
  // before `now`; nothing otherwise. Any thread.
  std::optional<std::string> recent(Clock::time_point now) const;

 private:
  const std::shared_ptr<Logger> logger_;
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> lastLine_;     // under mutex_
  std::size_t unsaid_ = 0;                        // under mutex_
  std::optional<Clock::time_point> lastFailure_;  // under mutex_
  // The words of the last line written: failures between lines are counted, not described again
  // (describing one takes memory, which is what is short).
  std::string statusText_;  // under mutex_
};

struct Shared {
  using Limits = DNSServerLimits;

  Shared(DNSResponder responder, Limits limits, asio::io_context& group, std::shared_ptr<Logger> logger = nullptr)
      : responder(std::move(responder)), limits(limits), group(group), failures(std::move(logger)) {}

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
  ServingFailures failures;
};

struct Listener : std::enable_shared_from_this<Listener> {
  virtual ~Listener() = default;
  // Completes once every socket of the listener is closed; its loops then end.
  virtual asio::awaitable<void> close() = 0;
  // Closes without waiting.
  virtual void closeLater() = 0;

  std::uint16_t port = 0;  // the local port, fixed once bound
};

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

// A listener just opened (bound, listening, not yet serving), or why it could not be: the socket
// error and the call that failed ("socket", "setsockopt", "bind", ...). What a failed open had
// made is closed already.
template <class Opening>
struct Opened {
  std::shared_ptr<Opening> listener;
  std::error_code error;
  const char* operation = "";
};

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

inline std::optional<IPv4> clientAddress(const asio::ip::address& address) {
  if (!address.is_v4()) return std::nullopt;
  return IPv4{address.to_v4().to_uint()};
}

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

}  // namespace dnsserver
}  // namespace hearthwall
