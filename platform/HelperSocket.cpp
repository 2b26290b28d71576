// The control socket's server: accepting on the listening socket (every peer taken from the
// backlog at once), starting and stopping; each connection is served in HelperSocketConnection.cpp.
#include "platform/HelperSocket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/HelperSocketParts.h"

namespace hearthwall {

using HelperSocketParts::Local;
using HelperSocketParts::systemCallFailed;

asio::awaitable<void> HelperSocketParts::ServerState::acceptLoop(std::shared_ptr<ServerState> self) {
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
    HelperSocketParts::startConnection(self, std::move(socket));
  }
}

std::shared_ptr<HelperSocketServer> HelperSocketServer::listen(asio::io_context& context, HelperSocketOptions options,
                                                               std::shared_ptr<HelperRequestHandler> handler) {
  FileDescriptor listener = openHelperSocket(options);
  return serve(context, std::move(listener), std::move(options), std::move(handler));
}

std::shared_ptr<HelperSocketServer> HelperSocketServer::serve(asio::io_context& context, FileDescriptor listener,
                                                              HelperSocketOptions options,
                                                              std::shared_ptr<HelperRequestHandler> handler) {
  auto impl = std::make_shared<HelperSocketParts::ServerState>(context, std::move(options), std::move(handler));
  struct stat info {};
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

HelperSocketServer::HelperSocketServer(std::shared_ptr<HelperSocketParts::ServerState> impl) : impl_(std::move(impl)) {}

HelperSocketServer::~HelperSocketServer() { stop(); }

void HelperSocketServer::stop() {
  if (impl_->stopped.exchange(true)) return;
  // Refusing from now on, as the accept loop does.
  impl_->admission.stop();
  struct stat info {};
  const std::string& path = impl_->options.path;
  if (::lstat(path.c_str(), &info) == 0 && info.st_dev == impl_->socketDevice && info.st_ino == impl_->socketInode) {
    ::unlink(path.c_str());
  }
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    std::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

}  // namespace hearthwall
