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
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "base/Error.h"
#include "base/FileDescriptor.h"
#include "platform/HelperSocketServing.h"
#include "platform/PeerCredentials.h"

namespace hearthwall {

namespace HelperSocketParts {
// A listening socket's own state, defined in HelperSocketParts.h below this header.
struct ServerState;
}  // namespace HelperSocketParts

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

 private:
  explicit HelperSocketServer(std::shared_ptr<HelperSocketParts::ServerState> impl);
  std::shared_ptr<HelperSocketParts::ServerState> impl_;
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
