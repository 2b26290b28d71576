#pragma once
// The server side of the control socket, as its own files share it (HelperSocket.cpp accepts,
// HelperSocketConnection.cpp serves one connection, HelperSocketSetup.cpp makes the socket): the
// state a listening socket's connections share. Nothing outside platform/ includes it; it stands
// below HelperSocket.h, the control socket's interface, and sees only what serving takes
// (HelperSocketServing.h).
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/strand.hpp>

#include "platform/HelperSocketAdmission.h"
#include "platform/HelperSocketServing.h"

namespace hearthwall {

namespace HelperSocketParts {

using Local = asio::local::stream_protocol;

// Throws HelperSocketError systemCallFailed: "<what>: <strerror(code)>".
[[noreturn]] void systemCallFailed(const std::string& what, int code);

// What a listening socket's connections share.
struct ServerState : std::enable_shared_from_this<ServerState> {
  ServerState(asio::io_context& context, HelperSocketOptions options, std::shared_ptr<HelperRequestHandler> handler)
      : context(context),
        acceptor(asio::make_strand(context)),
        options(std::move(options)),
        handler(std::move(handler)),
        admission({this->options.maxConnections, this->options.maxConnectionsPerPeer,
                   this->options.maxWaitingConnections, this->options.maxBodyBytes}) {}

  // `self` is this server, kept alive while the loop runs.
  asio::awaitable<void> acceptLoop(std::shared_ptr<ServerState> self);
  void log(LogLevel level, const std::string& message) const {
    if (options.logger) options.logger->log(level, message);
  }

  asio::io_context& context;
  Local::acceptor acceptor;
  HelperSocketOptions options;
  std::shared_ptr<HelperRequestHandler> handler;
  // Which connections are served, wait or go, and the bodies they may hold.
  HelperSocketAdmission admission;
  std::atomic<bool> stopped{false};
  // The bound socket file, so stop() removes only our own.
  dev_t socketDevice = 0;
  ino_t socketInode = 0;
};

// Serves one accepted connection of `server` on its own strand until its reply is sent.
void startConnection(std::shared_ptr<ServerState> server, Local::socket socket);

}  // namespace HelperSocketParts

}  // namespace hearthwall
