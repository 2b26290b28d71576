// HearthwallHelper: the household DNS filter daemon. Builds its long-lived objects in a fixed
// order, starts the filter service, opens the app's socket, opens the DNS port in the firewall
// once, and serves until SIGTERM (or SIGINT or SIGHUP in a foreground run) stops the filter service
// and ends the process with status 0. A second daemon started while one serves the socket leaves
// at once with status 1. The main thread only sets things up and then waits; the event
// loop's threads do all the work.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "HearthwallDNS/BlocklistManager.h"
#include "HearthwallDNS/ClientDirectory.h"
#include "HearthwallDNS/FilterService.h"
#include "core/Constants.h"
#include "helper/DaemonOptions.h"
#include "helper/Firewall.h"
#include "FilterServiceOperations.h"
#include "helper/HelperFront.h"
#include "helper/HelperService.h"
#include "platform/HelperSocket.h"
#include "platform/Logger.h"
#include "platform/ThisProcess.h"

namespace hearthwall {
namespace {

// Descriptors kept for everything but waiting forwards: the listeners, up to 256 TCP clients, the
// app's connections, the query log, list files and downloads, with room to spare.
constexpr std::size_t reservedDescriptors = 512;

// A coroutine function, not a capturing lambda: g++ 12 destroys a lambda handed to co_spawn twice.
asio::awaitable<void> stopAndExit(std::shared_ptr<FilterService> filter) {
  co_await filter->stop();
  std::fflush(nullptr);
  // Not exit(): static destructors would run under the event loop's still-running threads.
  std::_Exit(0);
}

// Every delivery of a watched signal starts its own stop task; the first to finish ends the
// process. Nothing else is waited for: the query log's pending entries are written by stop().
void awaitTermination(asio::io_context& group, asio::signal_set& signals, std::shared_ptr<FilterService> filter) {
  signals.async_wait([&group, &signals, filter](std::error_code error, int) {
    if (error) return;
    asio::co_spawn(group, stopAndExit(filter), asio::detached);
    awaitTermination(group, signals, filter);
  });
}

// One event-loop thread. A handler that throws is logged and the thread goes back to work: one
// bad completion must not take the daemon's DNS service down.
void runEventLoop(asio::io_context& group, Logger& log) {
  for (;;) {
    try {
      group.run();
      return;
    } catch (const std::exception& error) {
      log.error(formatLog("Event loop handler failed: %s", error.what()));
    } catch (...) {
      log.error("Event loop handler failed");
    }
  }
}

[[noreturn]] void runDaemon(const DaemonOptions& options) {
  const std::string subsystem(HearthwallConstants::helperBundleIdentifier);
  const auto mainLog = makeSystemLogger(subsystem, "main");
  // A peer that hangs up (the app, a DNS client, a closed stderr pipe) must not end the daemon.
  ignoreBrokenPipes();

  // A second daemon would take over the first one's socket and state; it leaves instead.
  if (isSocketServed(options.socketPath)) {
    const std::string message = "Another HearthwallHelper is already running and answering at " +
                                options.socketPath + ". Stop it before starting this one.";
    mainLog->error(message);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::_Exit(1);
  }

  // Every query waiting on the upstream holds a socket: the forward budget is sized below the
  // descriptors the process may open, keeping room for TCP clients, the app, files and downloads.
  const std::size_t descriptors = raiseDescriptorLimit();

  if (FilterService::adoptLegacyState(options.stateDirectory, options.legacyDirectories)) {
    mainLog->notice("Adopted the previous app name's saved state");
  }

  // The event loop: one io_context, one thread per core the process may run on (two at least).
  static asio::io_context group;
  static auto work = asio::make_work_guard(group);
  const unsigned threadCount = std::max(2u, usableCoreCount());
  std::vector<std::thread> threads;
  for (unsigned index = 0; index < threadCount; ++index) threads.emplace_back([mainLog] { runEventLoop(group, *mainLog); });

  auto clients = std::make_shared<ClientDirectory>(30.0, 2.0, ClientDirectory::kernelTable());

  FilterService::Options filterOptions;
  if (options.upstreamPort) filterOptions.upstreamPort = *options.upstreamPort;
  filterOptions.backgroundQueryLog = true;
  filterOptions.forwards.total = ForwardBudget::totalFor(descriptors, reservedDescriptors, 1024);
  filterOptions.forwards.perClient = std::max<std::size_t>(16, filterOptions.forwards.total / 4);
  auto filter = FilterService::create(
      options.stateDirectory, options.dnsHost, options.dnsPort, group, clients,
      [](URL url) { return BlocklistManager::download(std::move(url)); }, std::chrono::seconds(30),
      std::move(filterOptions));

  // SIGHUP too: closing the terminal of a foreground run must not lose the pending log lines.
  static asio::signal_set signals(group, SIGTERM, SIGINT, SIGHUP);
  awaitTermination(group, signals, filter);

  FirewallToolOptions toolOptions;
  toolOptions.path = options.firewallTool;
  toolOptions.logger = makeSystemLogger(subsystem, "firewall");
  const auto firewallLog = toolOptions.logger;
  const std::shared_ptr<FirewallTool> firewall = makeFirewallTool(std::move(toolOptions));
  const std::uint16_t dnsPort = options.dnsPort;

  HelperService::Options serviceOptions;
  serviceOptions.readFirewallState = [firewall, dnsPort] { return firewallState(*firewall, dnsPort); };
  auto service = HelperService::create(filterOperations(filter), group.get_executor(), std::move(serviceOptions));

  const auto xpcLog = makeSystemLogger(subsystem, "xpc");
  std::shared_ptr<HelperSocketServer> listener;
  try {
    HelperListenerOptions listenerOptions;
    listenerOptions.socketPath = options.socketPath;
    listenerOptions.logger = xpcLog;
    listener = listenForApp(group, service, std::move(listenerOptions));
  } catch (const std::exception& error) {
    // Like a listener nobody connects to: the daemon filters on without the app.
    xpcLog->error(formatLog("Could not open the helper socket: %s", error.what()));
  }

  std::thread([firewall, dnsPort, firewallLog] { allowHelperThroughFirewall(*firewall, dnsPort, *firewallLog); })
      .detach();

  mainLog->notice(formatLog("HearthwallHelper started, pid %d, protocol v%ld", currentProcessID(),
                            static_cast<long>(HearthwallConstants::protocolVersion)));

  // After the start line, so it precedes everything the filter service's start logs.
  asio::co_spawn(group, filter->start(), asio::detached);

  for (auto& thread : threads) thread.join();
  std::_Exit(0);
}

}  // namespace
}  // namespace hearthwall

int main(int argc, char** argv) {
  using namespace hearthwall;
  DaemonOptions options;
  try {
    options = parseDaemonOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const DaemonOptionsError& error) {
    std::fprintf(stderr, "%s\n\n%s", error.what(), daemonUsage().c_str());
    return 64;
  }
  if (options.showHelp) {
    std::fputs(daemonUsage().c_str(), stdout);
    return 0;
  }
  runDaemon(options);
}
