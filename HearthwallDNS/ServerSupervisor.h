#pragma once
// Keeps the DNS server following what the filter service wants: starts one when DNS is on and
// none runs, stops it when DNS goes off or the daemon stops, and after a failed start tries again
// every retry interval on the boot clock until a start succeeds or DNS is no longer wanted. Starts
// and stops take turns under one lock: a second start would find the port taken by the first.
// Lives on the filter service's strand; every member is called there.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "HearthwallDNS/DNSServer.h"
#include "HearthwallDNS/ServingState.h"
#include "platform/Logger.h"

namespace hearthwall {

struct ServerSupervisorSettings {
  std::string host;
  std::uint16_t port = 53;
  DNSServer::Limits limits;
  // Wait between two tries to start the server, on the boot clock.
  std::chrono::nanoseconds retryInterval = std::chrono::seconds(30);
  // Awaited right before each start; tests hold a start here. Nothing when empty.
  std::function<asio::awaitable<void>()> beforeStart;
};

class ServerSupervisor : public std::enable_shared_from_this<ServerSupervisor> {
 public:
  using Settings = ServerSupervisorSettings;
  // Whether the filter service wants a server now (a configuration with DNS on is in force).
  using Wanted = std::function<bool()>;

  // `strand` is the filter service's; `group` runs the server's sockets. Both, and `logger`, must
  // outlive the supervisor's tasks, which hold only a weak reference to it.
  static std::shared_ptr<ServerSupervisor> create(asio::any_io_executor strand, asio::io_context& group,
                                                  Settings settings, std::shared_ptr<ServingState> state, Wanted wanted,
                                                  std::shared_ptr<Logger> logger);
  ~ServerSupervisor();
  ServerSupervisor(const ServerSupervisor&) = delete;
  ServerSupervisor& operator=(const ServerSupervisor&) = delete;

  // The server step of an activation: with DNS off the server stops and its error clears; with
  // DNS on a server starts unless one runs (a running one already answers with the new rules).
  // `superseded` is asked once the lock is held: a newer activation then decides instead.
  asio::awaitable<void> follow(bool dnsEnabled, std::function<bool()> superseded);
  // Ends the retries and stops the server. Never throws.
  asio::awaitable<void> stop();

  bool running() const { return server_ != nullptr; }
  // The running server's port; nothing while none runs.
  std::optional<std::uint16_t> boundPort() const;
  // Why the server does not run: its last start failure, or what `noteFailure` reported.
  const std::optional<std::string>& lastError() const { return error_; }
  // What the running server says of its own failures (DNSServer::servingProblem); nothing while
  // none runs.
  std::optional<std::string> servingProblem() const;
  // Reports a failure that keeps the filter from working (the upstream could not be set up); it
  // shows as the server's error until a start succeeds or DNS goes off.
  void noteFailure(std::string message) { error_ = std::move(message); }

 private:
  class Lock;
  struct Retry;

  ServerSupervisor(asio::any_io_executor strand, asio::io_context& group, Settings settings,
                   std::shared_ptr<ServingState> state, Wanted wanted, std::shared_ptr<Logger> logger);

  // Called with the lock held.
  asio::awaitable<void> startServer();
  void scheduleRetry();
  void cancelRetry();
  static asio::awaitable<void> retryLoop(std::weak_ptr<ServerSupervisor> supervisor, std::shared_ptr<Retry> retry,
                                         std::chrono::nanoseconds interval);
  // Whether the loop goes on.
  asio::awaitable<bool> retryAttempt(std::shared_ptr<Retry> retry);

  const asio::any_io_executor strand_;
  asio::io_context& group_;
  const Settings settings_;
  const std::shared_ptr<ServingState> state_;
  const Wanted wanted_;
  const std::shared_ptr<Logger> logger_;
  std::unique_ptr<Lock> lock_;

  std::shared_ptr<DNSServer> server_;
  std::optional<std::string> error_;
  // Set while a retry loop runs; at most one runs.
  std::shared_ptr<Retry> retry_;
};

}  // namespace hearthwall
