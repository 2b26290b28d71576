#include "platform/HelperSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "base/FileDescriptor.h"

namespace hearthwall {

namespace {

using Local = asio::local::stream_protocol;

// A request body is read this many bytes at a time.
constexpr std::size_t bodyReadPiece = 64 * 1024;

[[noreturn]] void systemCallFailed(const std::string& what, int code) {
  throw HelperSocketError(HelperSocketErrorKind::systemCallFailed, what + ": " + std::strerror(code));
}

// The socket's folder must be ours alone before its mode can guard the socket: a shared folder
// (/tmp) would let anyone swap the socket for their own.
void prepareDirectory(const std::filesystem::path& directory, std::optional<gid_t> group) {
  std::error_code ignored;
  if (!directory.parent_path().empty()) std::filesystem::create_directories(directory.parent_path(), ignored);
  // Only when missing: a process that may use the folder need not be able to write its parent.
  struct stat existing{};
  if (::lstat(directory.c_str(), &existing) != 0 && ::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    systemCallFailed("mkdir " + directory.string(), errno);
  }
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOTDIR || errno == ELOOP) {
      throw HelperSocketError(HelperSocketErrorKind::unsafeDirectory,
                              "The socket folder " + directory.string() + " is not a folder.");
    }
    systemCallFailed("open " + directory.string(), errno);
  }
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) systemCallFailed("stat " + directory.string(), errno);
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWOTH | S_ISVTX)) != 0) {
    throw HelperSocketError(HelperSocketErrorKind::unsafeDirectory,
                            "The socket folder " + directory.string() + " is shared with other users.");
  }
  // Changed only when needed: a serving process that is not root may own the folder but not be a
  // member of the group, which a root step gave the folder beforehand.
  if (group && info.st_gid != *group && ::fchown(fd.get(), static_cast<uid_t>(-1), *group) != 0) {
    systemCallFailed("chown " + directory.string(), errno);
  }
  // With a group, set-group-ID: a socket made inside belongs to that group from the start.
  if (::fchmod(fd.get(), group ? 02750 : 0700) != 0) systemCallFailed("chmod " + directory.string(), errno);
}

void removeStaleSocket(const std::string& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    systemCallFailed("stat " + path, errno);
  }
  if (!S_ISSOCK(info.st_mode)) {
    throw HelperSocketError(HelperSocketErrorKind::notASocket, path + " exists and is not a socket.");
  }
  if (::unlink(path.c_str()) != 0) systemCallFailed("unlink " + path, errno);
}

}  // namespace

bool isSocketServed(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // A listener whose backlog is full still answers EAGAIN: it is there.
  const int result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return result == 0 || errno == EAGAIN;
}

struct HelperSocketServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& context, HelperSocketOptions options, std::shared_ptr<HelperRequestHandler> handler)
      : context(context), acceptor(asio::make_strand(context)), options(std::move(options)),
        handler(std::move(handler)) {}

  // Where a connection of a known peer goes: served now, waiting for a slot, or turned away.
  enum class Entry { served, waiting, refused };
  // Wakes a waiting connection: true when it is served now, false when it must go.
  using Wake = std::function<void(bool served)>;

  // A connection of `uid` asks to be served. With its user's slots or all slots taken it waits
  // (`wake` tells it later); with every waiting place taken too, one of the user holding the most
  // places gives its place up, unless that user is this one: no user can keep another waiting.
  Entry enter(uid_t uid, Wake wake) {
    Wake evicted;
    {
      std::lock_guard lock(slotsMutex);
      if (stopped) return Entry::refused;
      const auto mine = servedByPeer.find(uid);
      if ((mine == servedByPeer.end() || mine->second < options.maxConnectionsPerPeer) &&
          served < options.maxConnections) {
        ++served;
        ++servedByPeer[uid];
        return Entry::served;
      }
      if (waiting.size() >= options.maxWaitingConnections) {
        const auto most = std::max_element(waitingByPeer.begin(), waitingByPeer.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        const auto waitingOfMine = waitingByPeer.find(uid);
        if (most == waitingByPeer.end() || most->first == uid ||
            (waitingOfMine != waitingByPeer.end() && waitingOfMine->second >= most->second)) {
          return Entry::refused;
        }
        // Its newest: the one that has waited least.
        const auto victim = std::find_if(waiting.rbegin(), waiting.rend(),
                                         [&](const Waiting& w) { return w.uid == most->first; });
        evicted = std::move(victim->wake);
        if (--waitingByPeer[victim->uid] == 0) waitingByPeer.erase(victim->uid);
        waiting.erase(std::next(victim).base());
      }
      waiting.push_back(Waiting{uid, std::move(wake)});
      ++waitingByPeer[uid];
    }
    if (evicted) evicted(false);
    return Entry::waiting;
  }

  // A served connection of `uid` ended: a waiting connection whose user has a slot free now is
  // served, of the user holding the fewest connections (the longest waiting of them): a user with
  // many connections waiting goes after one with few.
  void leave(uid_t uid) {
    Wake admitted;
    {
      std::lock_guard lock(slotsMutex);
      --served;
      if (--servedByPeer[uid] == 0) servedByPeer.erase(uid);
      const auto count = [](const std::map<uid_t, std::size_t>& counts, uid_t peer) {
        const auto found = counts.find(peer);
        return found == counts.end() ? std::size_t{0} : found->second;
      };
      auto next = waiting.end();
      std::size_t fewest = 0;
      for (auto w = waiting.begin(); w != waiting.end(); ++w) {
        const std::size_t servedOfPeer = count(servedByPeer, w->uid);
        if (servedOfPeer >= options.maxConnectionsPerPeer) continue;
        const std::size_t held = servedOfPeer + count(waitingByPeer, w->uid);
        if (next == waiting.end() || held < fewest) {
          next = w;
          fewest = held;
        }
      }
      if (next == waiting.end()) return;
      admitted = std::move(next->wake);
      if (--waitingByPeer[next->uid] == 0) waitingByPeer.erase(next->uid);
      ++served;
      ++servedByPeer[next->uid];
      waiting.erase(next);
    }
    admitted(true);
  }

  // A served connection asks to hold a body of `size` bytes: served when it may read it now;
  // otherwise it waits in the order it came, and `wake` tells it later (false: the server stopped).
  Entry reserveBody(std::size_t size, Wake wake) {
    std::lock_guard lock(slotsMutex);
    if (stopped) return Entry::refused;
    if (bodyFits(size)) {
      bodyBytes += size;
      return Entry::served;
    }
    bodyWaiting.push_back(BodyWaiting{size, std::move(wake)});
    return Entry::waiting;
  }

  // A connection that held a body of `size` bytes ended: the waiting bodies that fit now go on,
  // in the order they came.
  void releaseBody(std::size_t size) {
    std::vector<Wake> admitted;
    {
      std::lock_guard lock(slotsMutex);
      bodyBytes -= size;
      for (auto w = bodyWaiting.begin(); w != bodyWaiting.end();) {
        if (!bodyFits(w->size)) {
          ++w;
          continue;
        }
        bodyBytes += w->size;
        admitted.push_back(std::move(w->wake));
        w = bodyWaiting.erase(w);
      }
    }
    for (auto& wake : admitted) wake(true);
  }

  // Stopping: every waiting connection goes.
  void dismissWaiting() {
    std::list<Waiting> dismissed;
    std::list<BodyWaiting> dismissedBodies;
    {
      std::lock_guard lock(slotsMutex);
      dismissed.swap(waiting);
      waitingByPeer.clear();
      dismissedBodies.swap(bodyWaiting);
    }
    for (auto& w : dismissed) w.wake(false);
    for (auto& w : dismissedBodies) w.wake(false);
  }

  // `self` is this server, kept alive while the loop runs.
  asio::awaitable<void> acceptLoop(std::shared_ptr<Impl> self);
  void log(LogLevel level, const std::string& message) const {
    if (options.logger) options.logger->log(level, message);
  }

  struct Waiting {
    uid_t uid;
    Wake wake;
  };
  struct BodyWaiting {
    std::size_t size;
    Wake wake;
  };

  // Called with slotsMutex held. A body over the whole bound fits only when no other is held.
  bool bodyFits(std::size_t size) const { return bodyBytes == 0 || bodyBytes + size <= options.maxBodyBytes; }

  asio::io_context& context;
  Local::acceptor acceptor;
  HelperSocketOptions options;
  std::shared_ptr<HelperRequestHandler> handler;
  std::mutex slotsMutex;
  std::size_t served = 0;
  std::map<uid_t, std::size_t> servedByPeer;
  // In the order they came.
  std::list<Waiting> waiting;
  std::map<uid_t, std::size_t> waitingByPeer;
  // Bytes of bodies the served connections hold, and those waiting to read theirs, in order.
  std::size_t bodyBytes = 0;
  std::list<BodyWaiting> bodyWaiting;
  std::atomic<bool> stopped{false};
  // The bound socket file, so stop() removes only our own.
  dev_t socketDevice = 0;
  ino_t socketInode = 0;
};

namespace {

// One accepted connection: its socket and deadline timer share one strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<HelperSocketServer::Impl> server, Local::socket socket)
      : server_(std::move(server)), socket_(std::move(socket)), timer_(socket_.get_executor()) {}
  ~Connection() {
    if (bodyHeld_ > 0) server_->releaseBody(bodyHeld_);
    if (served_) server_->leave(uid_);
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
        server_->log(LogLevel::error, formatLog("Refused connection from pid %d (uid %u)",
                                                static_cast<int>(credentials->pid),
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
      server_->log(LogLevel::error,
                   formatLog("Dropped connection from pid %d: too many connections of uid %u waiting",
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
      // Its share of the bodies' bound first: the most its operation may send, whatever this one
      // declares, since what the handler builds from a body is not bounded by its bytes (a small
      // configuration may compile into far more than a large one of spaces).
      if (length > 0 && length <= *limit && !co_await awaitBody(*limit)) {
        disarm();
        co_return;
      }
      if (length <= *limit) {
        // Grown as the bytes arrive: a header announcing 32 MiB commits nothing by itself.
        body.emplace();
        while (body->size() < length) {
          const std::size_t held = body->size();
          const std::size_t piece = std::min<std::size_t>(bodyReadPiece, length - held);
          body->resize(held + piece);
          co_await asio::async_read(socket_, asio::buffer(body->data() + held, piece), asio::use_awaitable);
        }
      }
      disarm();
      server_->handler->serve(operation, length, std::move(body), makeReply());
    } catch (const std::exception&) {
      disarm();
      if (timedOut_) {
        server_->log(LogLevel::error,
                     formatLog("Dropped connection from pid %d: no complete request in time", static_cast<int>(pid_)));
      }
      // Otherwise the peer hung up before finishing its request; nothing to answer.
    }
  }

  // How a wait in one of the server's lists ended: told on this connection's strand.
  struct Wakeup {
    bool woken = false;
    bool go = false;
  };

  // The wake the server calls, from any thread, to end this connection's wait in `wakeup`.
  HelperSocketServer::Impl::Wake wakeInto(Wakeup Connection::*wakeup) {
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
    const auto entry = server_->enter(uid_, wakeInto(&Connection::slotWait_));
    if (entry == HelperSocketServer::Impl::Entry::refused) co_return false;
    if (entry == HelperSocketServer::Impl::Entry::served) {
      served_ = true;
    } else {
      served_ = co_await sleepUntilWoken(slotWait_);
    }
    co_return served_;
  }

  // True once this connection holds `size` bytes of the bodies' bound; false when the server
  // stopped first. Waiting for it is not the peer's delay: the request deadline is paused meanwhile
  // and starts again when the body may be read.
  asio::awaitable<bool> awaitBody(std::size_t size) {
    const auto entry = server_->reserveBody(size, wakeInto(&Connection::bodyWait_));
    if (entry == HelperSocketServer::Impl::Entry::refused) co_return false;
    if (entry == HelperSocketServer::Impl::Entry::waiting) {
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
      asio::co_spawn(self->executor(), self->writeReply(self, std::move(blob)), asio::detached);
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
    } catch (const std::exception&) {
      if (timedOut_) {
        server_->log(LogLevel::error,
                     formatLog("Dropped connection from pid %d: reply not taken in time", static_cast<int>(pid_)));
      }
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

  std::shared_ptr<HelperSocketServer::Impl> server_;
  Local::socket socket_;
  asio::steady_timer timer_;
  pid_t pid_ = 0;
  uid_t uid_ = 0;
  // Whether it holds one of its user's slots, and the bytes of the bodies' bound it holds (both
  // released when it goes), and how its waits for them ended.
  bool served_ = false;
  std::size_t bodyHeld_ = 0;
  Wakeup slotWait_;
  Wakeup bodyWait_;
  std::uint64_t generation_ = 0;
  bool timedOut_ = false;
  std::atomic<bool> replied_{false};
};

}  // namespace

asio::awaitable<void> HelperSocketServer::Impl::acceptLoop(std::shared_ptr<Impl> self) {
  for (;;) {
    // Every peer is taken from the listen backlog at once and waits, if it must, in a place of
    // its own user's: left in the backlog, one user's idle connections would queue ahead of
    // everyone else's.
    Local::socket socket(asio::make_strand(context));
    std::error_code failure;
    try {
      co_await acceptor.async_accept(socket, asio::use_awaitable);
    } catch (const std::system_error& error) {
      failure = error.code();
    }
    if (failure) {
      if (stopped || !acceptor.is_open() || failure == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: pause instead of spinning.
      log(LogLevel::error, "Could not accept a connection: " + failure.message());
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    auto connection = std::make_shared<Connection>(self, std::move(socket));
    asio::co_spawn(connection->executor(), Connection::run(connection), asio::detached);
  }
}

FileDescriptor openHelperSocket(const HelperSocketOptions& options) {
  if (options.path.empty() || options.path.size() >= sizeof(sockaddr_un::sun_path)) {
    throw HelperSocketError(HelperSocketErrorKind::pathTooLong,
                            "The socket path " + options.path + " does not fit a socket address.");
  }
  const std::filesystem::path path(options.path);
  prepareDirectory(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path(), options.group);
  if (isSocketServed(options.path)) {
    throw HelperSocketError(HelperSocketErrorKind::alreadyServed,
                            "Another HearthwallHelper is already running and answering at " + options.path + ".");
  }
  removeStaleSocket(options.path);

  FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) systemCallFailed("socket " + options.path, errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, options.path.data(), options.path.size());
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    systemCallFailed("bind " + options.path, errno);
  }
  struct stat made{};
  if (::lstat(options.path.c_str(), &made) != 0) systemCallFailed("stat " + options.path, errno);
  if (options.group && made.st_gid != *options.group &&
      ::chown(options.path.c_str(), static_cast<uid_t>(-1), *options.group) != 0) {
    systemCallFailed("chown " + options.path, errno);
  }
  if (::chmod(options.path.c_str(), options.group ? 0660 : 0600) != 0) systemCallFailed("chmod " + options.path, errno);
  if (::listen(listener.get(), SOMAXCONN) != 0) systemCallFailed("listen " + options.path, errno);
  return listener;
}

std::shared_ptr<HelperSocketServer> HelperSocketServer::listen(asio::io_context& context, HelperSocketOptions options,
                                                               std::shared_ptr<HelperRequestHandler> handler) {
  FileDescriptor listener = openHelperSocket(options);
  return serve(context, std::move(listener), std::move(options), std::move(handler));
}

std::shared_ptr<HelperSocketServer> HelperSocketServer::serve(asio::io_context& context, FileDescriptor listener,
                                                              HelperSocketOptions options,
                                                              std::shared_ptr<HelperRequestHandler> handler) {
  auto impl = std::make_shared<Impl>(context, std::move(options), std::move(handler));
  struct stat info{};
  if (::lstat(impl->options.path.c_str(), &info) == 0) {
    impl->socketDevice = info.st_dev;
    impl->socketInode = info.st_ino;
  }
  std::error_code error;
  impl->acceptor.assign(Local(), listener.release(), error);
  if (error) systemCallFailed("accept on " + impl->options.path, error.value());
  asio::co_spawn(impl->acceptor.get_executor(), impl->acceptLoop(impl), asio::detached);
  return std::shared_ptr<HelperSocketServer>(new HelperSocketServer(std::move(impl)));
}

HelperSocketServer::HelperSocketServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HelperSocketServer::~HelperSocketServer() { stop(); }

void HelperSocketServer::stop() {
  if (impl_->stopped.exchange(true)) return;
  struct stat info{};
  const std::string& path = impl_->options.path;
  if (::lstat(path.c_str(), &info) == 0 && info.st_dev == impl_->socketDevice && info.st_ino == impl_->socketInode) {
    ::unlink(path.c_str());
  }
  impl_->dismissWaiting();
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    std::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

// ---- client ----

namespace {

using SteadyClock = std::chrono::steady_clock;

[[noreturn]] void clientFailure(HelperClientErrorKind kind, const std::string& message) {
  throw HelperClientError(kind, message);
}

[[noreturn]] void timedOut() {
  clientFailure(HelperClientErrorKind::timedOut, "The Hearthwall helper did not answer in time.");
}

// A wait that ran out or failed ends the exchange, whichever step it was in.
void throwIfWaitEnded(const Framing::Outcome& outcome) {
  if (outcome.status == Framing::Status::timedOut) timedOut();
  if (outcome.status == Framing::Status::waitFailed) {
    clientFailure(HelperClientErrorKind::noReply, std::string("poll failed: ") + std::strerror(outcome.error));
  }
}

// Sends everything; false when the server closed its end early (it may have refused the request
// unread and already replied).
bool sendAll(int fd, std::span<const std::uint8_t> bytes, Framing::Deadline deadline) {
  const auto sent = Framing::sendAll(fd, std::as_bytes(bytes), deadline);
  throwIfWaitEnded(sent);
  if (sent.status == Framing::Status::failed) {
    clientFailure(HelperClientErrorKind::sendFailed, std::string("send failed: ") + std::strerror(sent.error));
  }
  return static_cast<bool>(sent);
}

}  // namespace

std::vector<std::uint8_t> callHelper(const HelperClientOptions& options, std::uint8_t operation,
                                     std::span<const std::uint8_t> body) {
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) {
    clientFailure(HelperClientErrorKind::requestTooLarge, "The request is too large to send.");
  }
  const auto deadline = SteadyClock::now() + options.timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (options.path.empty() || options.path.size() >= sizeof address.sun_path) {
    clientFailure(HelperClientErrorKind::connectFailed, "The socket path " + options.path + " is too long.");
  }
  std::memcpy(address.sun_path, options.path.data(), options.path.size());

  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    clientFailure(HelperClientErrorKind::connectFailed, std::string("socket failed: ") + std::strerror(errno));
  }
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // The daemon's backlog is full; try again shortly, within the deadline.
      if (SteadyClock::now() >= deadline) timedOut();
      ::poll(nullptr, 0, 10);
      continue;
    }
    const int failure = errno;
    clientFailure(failure == EACCES ? HelperClientErrorKind::accessDenied : HelperClientErrorKind::connectFailed,
                  "Could not connect to the Hearthwall helper: " + std::string(std::strerror(failure)));
  }

  const auto peer = readPeerCredentials(fd.get());
  if (!peer || !options.requirement || !options.requirement->accepts(*peer)) {
    clientFailure(HelperClientErrorKind::untrustedPeer, "The process at " + options.path + " is not the Hearthwall helper.");
  }

  std::vector<std::uint8_t> header(HelperWire::requestHeaderSize);
  header[0] = operation;
  const auto length = HelperWire::encodeLength(static_cast<std::uint32_t>(body.size()));
  std::copy(length.begin(), length.end(), header.begin() + 1);
  if (sendAll(fd.get(), header, deadline)) sendAll(fd.get(), body, deadline);

  std::vector<std::uint8_t> reply;
  const auto received = Framing::receiveFrame(fd.get(), reply, options.maxReplyBytes, deadline);
  throwIfWaitEnded(received);
  if (received.status == Framing::Status::tooLarge) {
    clientFailure(HelperClientErrorKind::replyTooLarge, "The Hearthwall helper's reply is too large.");
  }
  if (!received) {
    clientFailure(HelperClientErrorKind::noReply, "The Hearthwall helper closed the connection without replying.");
  }
  return reply;
}

}  // namespace hearthwall
