// One connection of the control socket, on a strand of its own: the peer's credentials checked
// before anything is read, a slot and its share of the request bodies' bound awaited, the request
// read against its deadline and handed to the handler, and the reply written against its own.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "base/ResourceFailure.h"
#include "platform/HelperSocketParts.h"

namespace hearthwall {

namespace {

using HelperSocketParts::Local;
using HelperSocketParts::ServerState;

// A request body is read this many bytes at a time.
constexpr std::size_t bodyReadPiece = 64 * 1024;

// One accepted connection: its socket and deadline timer share one strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<ServerState> server, Local::socket socket)
      : server_(std::move(server)),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        stallTimer_(socket_.get_executor()) {}
  ~Connection() {
    if (bodyHeld_ > 0) server_->admission.releaseBody(uid_, bodyHeld_);
    if (served_) server_->admission.leave(uid_);
    // A request whose reply was let go unsent (its task failed, or the server stopped first): the
    // peer sees its connection close, and the log says it was not the peer's doing.
    if (handedOver_ && !replied_.load()) logDropped("its request ended without a reply");
  }

  asio::any_io_executor executor() { return socket_.get_executor(); }

  // The coroutines take their connection as an argument: it must live from the moment the
  // coroutine is made, not only once it first runs.
  static asio::awaitable<void> run(std::shared_ptr<Connection> self) { return self->serve(self); }

 private:
  asio::awaitable<void> serve(std::shared_ptr<Connection> /*keepAlive*/) {
    const auto credentials = readPeerCredentials(socket_.native_handle());
    if (!credentials || !server_->options.requirement || !server_->options.requirement->accepts(*credentials)) {
      if (credentials) {
        server_->log(LogLevel::error,
                     formatLog("Refused connection from pid %d (uid %u)", static_cast<int>(credentials->pid),
                               static_cast<unsigned>(credentials->uid)));
      } else {
        server_->log(LogLevel::error, "Refused connection from an unidentified peer");
      }
      co_return;
    }
    pid_ = credentials->pid;
    uid_ = credentials->uid;
    server_->log(LogLevel::debug, formatLog("Accepted control socket connection from pid %d", static_cast<int>(pid_)));
    // Its deadline starts once it is served: waiting for a slot is not the peer's delay.
    if (!co_await awaitSlot()) {
      server_->log(LogLevel::error, formatLog("Dropped connection from pid %d: too many connections of uid %u waiting",
                                              static_cast<int>(pid_), static_cast<unsigned>(uid_)));
      co_return;
    }

    arm(server_->options.requestTimeout);
    try {
      std::array<std::uint8_t, HelperWire::requestHeaderSize> header{};
      co_await asio::async_read(socket_, asio::buffer(header), asio::use_awaitable);
      const std::uint8_t operation = header[0];
      const std::uint32_t length = HelperWire::decodeLength(std::span<const std::uint8_t, 4>(header.data() + 1, 4));
      const auto limit = server_->handler->bodyLimit(operation);
      if (!limit) {
        disarm();
        server_->log(LogLevel::error, formatLog("Dropped connection from pid %d: unknown operation %u",
                                                static_cast<int>(pid_), static_cast<unsigned>(operation)));
        co_return;
      }
      std::optional<std::vector<std::uint8_t>> body;
      // Its share of the bodies' bound first: what the handler says a body of this length takes,
      // read and served (a configuration's decoded and compiled rules take more than its bytes).
      if (length > 0 && length <= *limit) {
        const std::size_t room = std::max<std::size_t>(server_->handler->bodyRoom(operation, length), 1);
        if (!co_await awaitBody(room)) {
          disarm();
          co_return;
        }
      }
      if (length <= *limit) {
        // Grown as the bytes arrive: a header announcing 32 MiB commits nothing by itself.
        body.emplace();
        std::size_t held = 0;
        watchForStall();
        while (held < length) {
          const std::size_t piece = std::min<std::size_t>(bodyReadPiece, length - held);
          if (body->size() < held + piece) body->resize(held + piece);
          const std::size_t read = co_await socket_.async_read_some(asio::buffer(body->data() + held, piece),
                                                                    asio::use_awaitable);
          held += read;
          arrivedSinceWatch_ += read;
        }
        stopWatchingForStall();
      }
      disarm();
      auto reply = makeReply();
      handedOver_ = true;
      server_->handler->serve(operation, length, std::move(body), std::move(reply));
    } catch (const std::system_error&) {
      disarm();
      stopWatchingForStall();
      if (stalled_) {
        server_->log(LogLevel::error, formatLog("Dropped connection from pid %d: its request stalled while other "
                                                "requests waited",
                                                static_cast<int>(pid_)));
      } else if (timedOut_) {
        server_->log(LogLevel::error,
                     formatLog("Dropped connection from pid %d: no complete request in time", static_cast<int>(pid_)));
      }
      // Otherwise the peer hung up before finishing its request; nothing to answer.
    } catch (const std::exception& error) {
      // Not the peer's doing: the request could not be held or handed over (memory ran short, or
      // the handler failed).
      disarm();
      stopWatchingForStall();
      handedOver_ = false;  // said here, not again as the connection goes
      logDropped(error);
    }
  }

  // Called where nothing may throw: the destructor, and a reply's sender on the handler's thread.
  void logDropped(const char* why) noexcept {
    try {
      server_->log(LogLevel::error, formatLog("Dropped connection from pid %d: %s", static_cast<int>(pid_), why));
    } catch (const std::exception&) {
      // No memory even for the line: the connection closes all the same.
    }
  }
  void logDropped(const std::exception& error) noexcept {
    try {
      logDropped(describeFailure(error).c_str());
    } catch (const std::exception&) {
      // As above.
    }
  }

  // How a wait in one of the server's lists ended: told on this connection's strand.
  struct Wakeup {
    bool woken = false;
    bool go = false;
  };

  // The wake the server calls, from any thread, to end this connection's wait in `wakeup`.
  HelperSocketAdmission::Wake wakeInto(Wakeup Connection::*wakeup) {
    return [weak = weak_from_this(), wakeup](bool go) {
      const auto self = weak.lock();
      if (!self) return;
      asio::post(self->executor(), [self, wakeup, go] {
        (self.get()->*wakeup).woken = true;
        (self.get()->*wakeup).go = go;
        self->timer_.cancel();
      });
    };
  }

  // Until the wake comes; whether the connection may go on. Woken on this strand, which runs
  // nothing else of this connection until the wait begins.
  asio::awaitable<bool> sleepUntilWoken(const Wakeup& wakeup) {
    while (!wakeup.woken) {
      timer_.expires_at(asio::steady_timer::time_point::max());
      std::error_code ignored;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    co_return wakeup.go;
  }

  // True once this connection is served; false when it was turned away or the server stopped.
  asio::awaitable<bool> awaitSlot() {
    const auto entry = server_->admission.enter(uid_, wakeInto(&Connection::slotWait_));
    if (entry == HelperSocketAdmission::Entry::refused) co_return false;
    if (entry == HelperSocketAdmission::Entry::served) {
      served_ = true;
    } else {
      served_ = co_await sleepUntilWoken(slotWait_);
    }
    co_return served_;
  }

  // True once this connection holds `size` bytes of the bodies' bound; false when the server
  // stopped first. Waiting for it is not the peer's delay: the request deadline is paused meanwhile
  // and starts again when the body may be read. Queued, it gave its slot up and goes on without.
  asio::awaitable<bool> awaitBody(std::size_t size) {
    const auto entry = server_->admission.reserveBody(uid_, size, wakeInto(&Connection::bodyWait_));
    if (entry == HelperSocketAdmission::Entry::refused) co_return false;
    if (entry == HelperSocketAdmission::Entry::queued) served_ = false;
    if (entry != HelperSocketAdmission::Entry::served) {
      disarm();
      if (!co_await sleepUntilWoken(bodyWait_)) co_return false;
      arm(server_->options.requestTimeout);
    }
    bodyHeld_ = size;
    co_return true;
  }

  HelperRequestHandler::Reply makeReply() {
    return [self = shared_from_this()](std::vector<std::uint8_t> blob) {
      if (self->replied_.exchange(true)) return;
      // Called from the handler's thread, which has nothing to do with a failure to send: it is
      // logged here, and the connection closes as the last hold on it goes.
      try {
        asio::co_spawn(self->executor(), self->writeReply(self, std::move(blob)), asio::detached);
      } catch (const std::exception& error) {
        self->logDropped(error);
      }
    };
  }

  asio::awaitable<void> writeReply(std::shared_ptr<Connection> /*keepAlive*/, std::vector<std::uint8_t> blob) {
    // A reply the length cannot express goes out as the "could not encode" reply.
    if (blob.size() > std::numeric_limits<std::uint32_t>::max()) blob.clear();
    const auto length = HelperWire::encodeLength(static_cast<std::uint32_t>(blob.size()));
    arm(server_->options.replyTimeout);
    try {
      const std::array<asio::const_buffer, 2> buffers{asio::buffer(length), asio::buffer(blob)};
      co_await asio::async_write(socket_, buffers, asio::use_awaitable);
    } catch (const std::system_error&) {
      if (timedOut_) {
        server_->log(LogLevel::error,
                     formatLog("Dropped connection from pid %d: reply not taken in time", static_cast<int>(pid_)));
      }
      // Otherwise the peer hung up before taking its reply.
    } catch (const std::exception& error) {
      logDropped(error);
    }
    disarm();
    std::error_code ignored;
    socket_.shutdown(Local::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // A deadline that closes the socket, which ends whatever read or write waits on it. The
  // generation keeps a deadline that expired just before being disarmed from firing late.
  void arm(std::chrono::milliseconds limit) {
    const auto generation = ++generation_;
    timer_.expires_after(limit);
    timer_.async_wait([weak = weak_from_this(), generation](std::error_code error) {
      if (error) return;
      const auto self = weak.lock();
      if (!self || self->generation_ != generation) return;
      self->timedOut_ = true;
      std::error_code ignored;
      self->socket_.close(ignored);
    });
  }

  void disarm() {
    ++generation_;
    timer_.cancel();
  }

  // While the body is read, every stall bound: a peer that sent less than a read piece of it in
  // that time while another body waits for room loses its connection, and the room with it. A
  // pause counts, and so does a trickle, which no pause would give away; any sender on this
  // machine that is not stopped sends far more.
  void watchForStall() {
    const auto generation = ++stallGeneration_;
    arrivedSinceWatch_ = 0;
    stallTimer_.expires_after(server_->options.bodyStallTimeout);
    stallTimer_.async_wait([weak = weak_from_this(), generation](std::error_code error) {
      if (error) return;
      const auto self = weak.lock();
      if (!self || self->stallGeneration_ != generation) return;
      // Sending, or nobody waits: it keeps its room until its request deadline, and is looked at
      // again.
      if (self->arrivedSinceWatch_ >= bodyReadPiece || !self->server_->admission.bodiesWaiting()) {
        self->watchForStall();
        return;
      }
      self->stalled_ = true;
      std::error_code ignored;
      self->socket_.close(ignored);
    });
  }

  void stopWatchingForStall() {
    ++stallGeneration_;
    stallTimer_.cancel();
  }

  std::shared_ptr<ServerState> server_;
  Local::socket socket_;
  asio::steady_timer timer_;
  asio::steady_timer stallTimer_;
  pid_t pid_ = 0;
  uid_t uid_ = 0;
  // Whether it holds one of its user's slots (given up while its body waits in a place), and the
  // bytes of the bodies' bound it holds (both released when it goes), and how its waits ended.
  bool served_ = false;
  std::size_t bodyHeld_ = 0;
  Wakeup slotWait_;
  Wakeup bodyWait_;
  std::uint64_t generation_ = 0;
  std::uint64_t stallGeneration_ = 0;
  // Bytes of the body read since the stall bound's watch began.
  std::size_t arrivedSinceWatch_ = 0;
  bool timedOut_ = false;
  bool stalled_ = false;
  // Whether the request went to the handler, whose reply (once) closes the connection.
  bool handedOver_ = false;
  std::atomic<bool> replied_{false};
};

}  // namespace

namespace HelperSocketParts {

void startConnection(std::shared_ptr<ServerState> server, Local::socket socket) {
  auto connection = std::make_shared<Connection>(std::move(server), std::move(socket));
  asio::co_spawn(connection->executor(), Connection::run(connection), asio::detached);
}

}  // namespace HelperSocketParts

}  // namespace hearthwall
