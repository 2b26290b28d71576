#pragma once
// The control socket between the app and the daemon: one request per connection. A request is one
// operation byte, a 4-byte big-endian length and that many bytes; the reply is a 4-byte
// big-endian length and that many bytes (zero bytes: the daemon could not encode its reply).
//
// The server side runs on the daemon's event loop: it checks each peer's credentials before
// reading anything, reads the length before the body (so an oversized body is refused unread),
// bounds the time a peer may take to send its request or to take its reply, the number of
// connections served at once (in all and of each user) and the bytes of request bodies they hold,
// and hands each request to a handler that replies from any thread.
// The client side is a blocking call for the app, with one deadline for the whole exchange.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

#include <asio/io_context.hpp>

#include "base/Error.h"
#include "base/FileDescriptor.h"
#include "platform/Framing.h"
#include "platform/Logger.h"
#include "platform/PeerCredentials.h"

namespace hearthwall {

namespace HelperWire {

inline constexpr std::size_t requestHeaderSize = 5;  // operation byte + length
inline constexpr std::size_t replyHeaderSize = 4;    // length

using Framing::decodeLength;
using Framing::encodeLength;

}  // namespace HelperWire

enum class HelperSocketErrorKind {
  // The path does not fit a socket address (108 bytes with its terminator).
  pathTooLong,
  // The socket's folder is not a private folder of this user (it is shared, world-writable or
  // not a folder at all), so its permissions cannot protect the socket.
  unsafeDirectory,
  // Something other than a socket is in the way at the socket's path.
  notASocket,
  // Another process accepts connections on the socket: a second daemon must not take it over.
  alreadyServed,
  // A system call failed; the message names it.
  systemCallFailed,
};
using HelperSocketError = TypedError<HelperSocketErrorKind>;

// What the server does with one request. Called on the event loop; must not block.
class HelperRequestHandler {
 public:
  // Sends the reply blob and closes the connection. Callable once, from any thread.
  using Reply = std::function<void(std::vector<std::uint8_t>)>;

  virtual ~HelperRequestHandler() = default;
  // The largest body read for `operation` (bytes); nothing for an operation the handler does
  // not know, whose connection is closed without a reply.
  virtual std::optional<std::size_t> bodyLimit(std::uint8_t operation) const = 0;
  // The room of the request bodies' bound (HelperSocketOptions::maxBodyBytes) that a request of
  // `operation` declaring `length` bytes (within bodyLimit) holds from its length to its reply:
  // what reading and serving it may take, in the bound's bytes. Its length by default.
  virtual std::size_t bodyRoom(std::uint8_t operation, std::uint32_t length) const {
    (void)operation;
    return length;
  }
  // One request: its operation, the length it declared and its body, or no body when the
  // declared length was over bodyLimit (then nothing of it was read).
  virtual void serve(std::uint8_t operation, std::uint32_t declaredLength,
                     std::optional<std::vector<std::uint8_t>> body, Reply reply) = 0;
};

struct HelperSocketOptions {
  std::string path;
  // Folder 0750 and socket 0660 with this group; without one, folder 0700 and socket 0600.
  std::optional<gid_t> group;
  // Checked before anything is read; a refused peer is logged and disconnected.
  std::shared_ptr<const PeerRequirement> requirement;
  // From accepting a connection to having its whole request.
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(10)};
  // From having a reply to the peer taking all of it.
  std::chrono::milliseconds replyTimeout{std::chrono::seconds(10)};
  // Connections served at once, and of them at most maxConnectionsPerPeer of one user; further
  // peers wait for a slot, accepted, before their request deadline starts. Of the waiting places
  // no user holds more than another may claim back: a user with fewer waiting takes the place of
  // the newest waiting connection of the user with the most, so one member's idle connections
  // never keep another member (or root) waiting.
  std::size_t maxConnections = 16;
  std::size_t maxConnectionsPerPeer = 4;
  std::size_t maxWaitingConnections = 256;
  // Bytes of request bodies the served connections hold at once, each counted at the room the
  // handler names for its declared length (HelperRequestHandler::bodyRoom) from its request's
  // length until its connection ends (the reply sent, so the handler's work on the body is
  // covered). A request whose body would pass the bound waits before its body is read, its slot
  // given up meanwhile for a place among the waiting bodies (as many as the slots, in all and of
  // one user; past them it waits keeping its slot), so requests waiting their turn keep no status
  // request out; waiting bodies go by user in turn (HelperSocketAdmission::reserveBody); its
  // request deadline starts again when it goes on; a body larger than the whole bound goes alone.
  // Requests without a body never wait. Without it sixteen connections could each hold a
  // configuration and the handler's decoded and compiled copies of it.
  std::size_t maxBodyBytes = 64 * 1024 * 1024;
  // A connection whose body may be read but whose peer sends under 64 KiB of it in this long while
  // another body waits for room is dropped: a stalled or trickling sender must not keep every other
  // member's request waiting out its whole request deadline. Alone it may take its time.
  std::chrono::milliseconds bodyStallTimeout{std::chrono::milliseconds(500)};
  // The connection log ("Accepted control socket connection from pid %d" and refusals).
  std::shared_ptr<Logger> logger;
};

// Whether some process accepts connections on the socket at `path` now (a stale socket file, or
// none, says no). Blocking for at most a connect.
bool isSocketServed(const std::string& path);

// Prepares the folder and socket at `options.path` with their permissions (replacing a stale
// socket, never one that another process serves) and returns the socket, bound and listening.
// What root does before the serving process gives up root. Throws HelperSocketError.
FileDescriptor openHelperSocket(const HelperSocketOptions& options);

class HelperSocketServer {
 public:
  // openHelperSocket, then serve.
  static std::shared_ptr<HelperSocketServer> listen(asio::io_context& context, HelperSocketOptions options,
                                                    std::shared_ptr<HelperRequestHandler> handler);
  // Accepts on `listener` (from openHelperSocket, possibly made by another process) on `context`.
  // Throws HelperSocketError.
  static std::shared_ptr<HelperSocketServer> serve(asio::io_context& context, FileDescriptor listener,
                                                   HelperSocketOptions options,
                                                   std::shared_ptr<HelperRequestHandler> handler);
  ~HelperSocketServer();
  HelperSocketServer(const HelperSocketServer&) = delete;
  HelperSocketServer& operator=(const HelperSocketServer&) = delete;

  // Stops accepting and removes the socket file; connections in progress finish.
  void stop();

  struct Impl;

 private:
  explicit HelperSocketServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

enum class HelperClientErrorKind {
  // Nothing listens at the path, or the connection was refused.
  connectFailed,
  // The socket's permissions keep this user out (not a member of the group that may use it).
  accessDenied,
  // The process that listens does not meet the requirement.
  untrustedPeer,
  // The request could not be sent.
  sendFailed,
  // The connection closed before a whole reply arrived.
  noReply,
  // The deadline passed.
  timedOut,
  // The reply announced more bytes than the client accepts.
  replyTooLarge,
  // The request body does not fit the 4-byte length.
  requestTooLarge,
  // The daemon refused the request; the message is the daemon's own ("Unknown error" when it gave
  // none).
  rejected,
  // The daemon replied with nothing where a document was due: "The Hearthwall helper returned an
  // empty reply."
  emptyReply,
  // The app's own workers stayed taken so long that the request was never sent: "Hearthwall is
  // too busy to reach its helper right now." Says nothing about the daemon.
  appBusy,
};
using HelperClientError = TypedError<HelperClientErrorKind>;

struct HelperClientOptions {
  std::string path;
  // The daemon runs as root; tests name their own user.
  std::shared_ptr<const PeerRequirement> requirement = std::make_shared<UserRequirement>(0);
  // The whole exchange: connect, send, wait and read.
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
  std::size_t maxReplyBytes = 256u * 1024u * 1024u;
};

// One request and its reply blob (possibly empty). Blocking. Throws HelperClientError.
std::vector<std::uint8_t> callHelper(const HelperClientOptions& options, std::uint8_t operation,
                                     std::span<const std::uint8_t> body);

}  // namespace hearthwall
