// HearthwallHelper: the household DNS filter daemon. Builds its long-lived objects in a fixed
// order, opens the control socket, starts the filter service and at the same time opens the DNS
// port in the firewall (and again after configurations until it is open), and serves until
// SIGTERM (or SIGINT or SIGHUP in a foreground run) stops the filter service
// and ends the process with status 0. A second daemon started while one serves the socket leaves
// at once with status 1, and so does one that cannot write its state folder. The main thread only
// sets things up and then waits; the event loop's threads do all the work.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <chrono>
#include <cstdio>
#include <exception>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>

#include "HearthwallDNS/BlocklistManager.h"
#include "HearthwallDNS/ClientDirectory.h"
#include "HearthwallDNS/DNSServer.h"
#include "HearthwallDNS/FilterService.h"
#include "HearthwallDNS/LegacyState.h"
#include "core/Constants.h"
#include "helper/DaemonOptions.h"
#include "helper/Firewall.h"
#include "helper/HelperFront.h"
#include "helper/HelperService.h"
#include "helper/LoopWatchdog.h"
#include "platform/HelperSocket.h"
#include "platform/Logger.h"
#include "platform/Memory.h"
#include "platform/Files.h"
#include "platform/Privileges.h"
#include "platform/SerialQueue.h"
#include "platform/ServiceWatchdog.h"
#include "platform/Supervision.h"
#include "platform/ThisProcess.h"

namespace hearthwall {
namespace {

// Descriptors kept for everything but waiting forwards: the listeners, up to 256 TCP clients, the
// app's connections, the query log, list files and downloads, with room to spare.
constexpr std::size_t reservedDescriptors = 512;
// The most queries that may wait on the upstream at once, however many descriptors there are: a
// household's own lookups never come near it, so only a flood (a dead upstream, random names)
// fills it, and each waiting forward holds a socket and its message until the upstream gives up.
constexpr std::size_t waitingForwardCeiling = 1024;
// One client address may hold this share of the waiting forwards (a quarter), so one flooding
// device leaves the rest to the others...
constexpr std::size_t perClientForwardShare = 4;
// ...but never fewer than this, so a device's ordinary burst (a page opening a dozen hosts at
// once) still goes out when the total is small.
constexpr std::size_t minimumPerClientForwards = 16;
// A client's MAC address read from the kernel's neighbour table is trusted for this long
// (seconds): a host that queries all the time causes one read every half minute, and a device
// that takes over another's address is named rightly again within that time.
constexpr double clientEntryMaxAge = 30.0;
// After a read of the table, an address still missing from it causes another read only after
// this long (seconds): a device that just joined is found within moments, while a client the
// kernel has no entry for cannot make every one of its queries read the table.
constexpr double clientMissRetryInterval = 2.0;
// Event-loop threads beside the UDP loops: one per usable core, two at least, so a handler that
// runs long on a one-core machine (an apply compiling its rules, a page of the query log) shares
// the core with the other thread instead of holding the TCP clients and the control socket until
// it ends.
constexpr unsigned minimumEventLoopThreads = 2;
// How long the serving part waits for the root part's answer to a firewall request: the root
// part's own run of ufw is bounded by the tool's limit (FirewallToolOptions::timeout, 10 s); a
// little more for the hand-off.
constexpr auto firewallRequestTimeLimit = std::chrono::seconds(15);
// Allocator arenas of the serving process: each keeps the free memory of its own peak, so one per
// thread (the allocator's default) leaves a burst's memory resident in each of a dozen arenas.
// Two serve the event loop's threads without them waiting on each other much (small blocks come
// from per-thread caches anyway).
constexpr int allocatorArenas = 2;
// How often the allocator's free memory goes back to the system, so a burst of queries does not
// leave the daemon at its peak size.
constexpr auto memoryReturnInterval = std::chrono::seconds(10);
// Free memory below this stays with the allocator. A page's lookups free a few hundred kilobytes;
// handed back every ten seconds, the next page's lookups took those pages again, each with a fault
// (up to 78 in a burst that followed a return, against 1-15 otherwise).
constexpr std::size_t memoryKeptFree = 1 << 20;

// Hands the allocator's free memory back every memoryReturnInterval on `queue`, for good.
void returnMemoryPeriodically(SerialQueue& queue) {
  queue.asyncAfter(memoryReturnInterval, [&queue] {
    returnFreeMemoryBeyond(memoryKeptFree);
    returnMemoryPeriodically(queue);
  });
}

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

// Says why the daemon cannot go on, in its log and on standard error (once: outside the journal
// the log is standard error), and ends it with status 1.
[[noreturn]] void leave(Logger& log, const std::string& message) {
  log.error(message);
  if (!systemLogIsStandardError()) std::fprintf(stderr, "%s\n", message.c_str());
  std::_Exit(1);
}

// What the serving process is given: the control socket when root or the service manager opened it,
// the socket's options (what it opens otherwise, and how it serves either), and the firewall (run
// here, or asked of the root part).
struct ServingSetup {
  std::optional<FileDescriptor> controlSocket;
  HelperSocketOptions controlSocketOptions;
  std::shared_ptr<Firewall> firewall;
};

// The serving process: DNS, the control socket, downloads and the query log. Runs until a stop
// signal ends it through the filter service.
[[noreturn]] void serve(const DaemonOptions& options, std::size_t descriptors, ServingSetup setup) {
  const std::string subsystem(HearthwallConstants::helperBundleIdentifier);
  const auto mainLog = makeSystemLogger(subsystem, "main");

  // A state folder this user cannot write would leave the daemon filtering without its query log
  // and unable to keep a configuration, with every activity request failing and nothing said:
  // better to stop at once and say why.
  // A full disk is different: it passes when space is freed, and the household keeps its DNS
  // meanwhile (the saved configuration is served, the activity log pauses and resumes by itself).
  try {
    checkWritableFolder(options.stateDirectory);
  } catch (const std::system_error& error) {
    if (!isDiskFullError(error.code())) {
      leave(*mainLog, formatLog("HearthwallHelper can't write its state folder %s: %s (serving as %s)",
                                options.stateDirectory.c_str(), error.code().message().c_str(),
                                currentUserName().value_or(std::to_string(::geteuid())).c_str()));
    }
    mainLog->error(
        formatLog("HearthwallHelper's state folder %s is on a full disk: %s; serving DNS with the saved "
                  "configuration, the activity log paused until space returns",
                  options.stateDirectory.c_str(), error.code().message().c_str()));
  }

  limitAllocatorArenas(allocatorArenas);
  // On a worker of its own: trimming walks the allocator's free lists, no work for the event loop.
  // At idle priority, because handing back the pages of a busy stretch is one long system call
  // (6.6 ms was seen under a load of blocked names) in which a loop thread waiting for the same
  // core got it only at the call's end; an idle-priority caller gives the core up at the kernel's
  // next rescheduling point when a loop thread wakes.
  static SerialQueue memoryReturn("hearthwall-memory", SerialQueue::Priority::background);
  returnMemoryPeriodically(memoryReturn);

  // The event loop: one io_context, one thread per core the process may run on (two at least).
  static asio::io_context group;
  static auto work = asio::make_work_guard(group);
  const unsigned threadCount = std::max(minimumEventLoopThreads, usableCoreCount());
  std::vector<std::thread> threads;
  for (unsigned index = 0; index < threadCount; ++index)
    threads.emplace_back([mainLog] { runEventLoop(group, *mainLog); });

  // The DNS server's UDP sockets: one per core, each on an event loop that one thread runs. Such a
  // loop waits on its own socket and on the upstream sockets of the queries it forwards, and
  // answers them all on that thread.
  struct UDPLoop {
    asio::io_context context{1};  // a concurrency hint: one thread runs it
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
  };
  static std::vector<std::unique_ptr<UDPLoop>> udpLoops;
  std::vector<asio::io_context*> udpLoopList;
  for (unsigned index = 0; index < std::max(1u, usableCoreCount()); ++index) {
    auto& loop = udpLoops.emplace_back(std::make_unique<UDPLoop>())->context;
    udpLoopList.push_back(&loop);
    threads.emplace_back([mainLog, &loop] {
      // A query that wakes this loop while another thread of the daemon has the core (the log
      // writer between its pauses) is answered at once, not when that thread's slice runs out.
      askForShortTimeSlices();
      runEventLoop(loop, *mainLog);
    });
  }

  auto clients = std::make_shared<ClientDirectory>(clientEntryMaxAge, clientMissRetryInterval,
                                                   ClientDirectory::kernelTable(), systemClock(),
                                                   ClientDirectory::kernelLists);

  FilterService::Options filterOptions;
  if (options.upstreamPort) filterOptions.upstreamPort = *options.upstreamPort;
  filterOptions.backgroundQueryLog = true;
  filterOptions.serverLimits.udpLoops = udpLoopList;
  filterOptions.forwards.total = ForwardBudget::totalFor(descriptors, reservedDescriptors, waitingForwardCeiling);
  filterOptions.forwards.perClient = std::max(minimumPerClientForwards,
                                              filterOptions.forwards.total / perClientForwardShare);
  auto filter = FilterService::create(
      options.stateDirectory, options.dnsHost, options.dnsPort, group, clients,
      [](URL url) { return BlocklistManager::download(std::move(url)); }, FilterService::defaultRetryInterval,
      std::move(filterOptions));

  // SIGHUP too: closing the terminal of a foreground run must not lose the pending log lines.
  static asio::signal_set signals(group, SIGTERM, SIGINT, SIGHUP);
  awaitTermination(group, signals, filter);

  const auto firewall = setup.firewall;
  const auto allowance = std::make_shared<FirewallAllowance>(firewall);
  // The firewall's runs, one at a time: they may take seconds.
  static SerialQueue firewallQueue("hearthwall-firewall");
  HelperService::Options serviceOptions;
  serviceOptions.readFirewallState = [firewall] { return firewall->state(); };
  // A firewall switched on, or ufw installed, since the last ask gets the DNS port opened now.
  serviceOptions.configurationApplied = [allowance] { firewallQueue.async([allowance] { allowance->ensure(); }); };
  auto service = HelperService::create(filter, group.get_executor(), std::move(serviceOptions));

  const auto controlLog = setup.controlSocketOptions.logger;
  std::shared_ptr<HelperSocketServer> listener;
  try {
    if (!setup.controlSocket) setup.controlSocket = openHelperSocket(setup.controlSocketOptions);
    listener = serveControlSocket(group, service, std::move(*setup.controlSocket), setup.controlSocketOptions);
  } catch (const std::exception& error) {
    // Like a listener nobody connects to: the daemon filters on without the app.
    controlLog->error(formatLog("Could not open the control socket: %s", error.what()));
  }

  // When the unit asks for a watchdog: every loop, the filter service's strand included, must keep
  // running what is posted to it, or the service manager hears nothing and starts the daemon again.
  std::vector<LoopWatchdog::Loop> watched;
  watched.push_back({"event loop", [](std::function<void()> beat) { asio::post(group, std::move(beat)); }});
  for (std::size_t index = 0; index < udpLoopList.size(); ++index) {
    watched.push_back(
        {"DNS loop " + std::to_string(index + 1),
         [loop = udpLoopList[index]](std::function<void()> beat) { asio::post(*loop, std::move(beat)); }});
  }
  watched.push_back({"filter service", [filter](std::function<void()> beat) { filter->runOnStrand(std::move(beat)); }});
  static const auto watchdog = std::make_shared<LoopWatchdog>(std::move(watched), systemdWatchdog(), mainLog);
  watchdog->start(group.get_executor());

  mainLog->notice(formatLog("HearthwallHelper started, pid %d, protocol v%ld", currentProcessID(),
                            static_cast<long>(HearthwallConstants::protocolVersion)));

  // After the start line, so it precedes everything the filter service's start logs. The DNS port
  // is asked for in the firewall at the same time, on the firewall's own queue: the filter's start
  // (which asks logind for the sleep lock, up to 5 s, after the DNS server) can't delay it, and
  // ufw's runs can't delay DNS.
  // start() tries again by itself after a failure and throws nothing it knows of; should anything
  // escape it all the same, the process ends with a failure so the service manager starts it
  // again, rather than living on with DNS down and not a word said.
  asio::co_spawn(group, filter->start(), [mainLog](std::exception_ptr failure) {
    if (!failure) return;
    std::string reason = "unknown error";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      reason = error.what();
    } catch (...) {
    }
    leave(*mainLog, "HearthwallHelper couldn't start filtering: " + reason);
  });
  firewallQueue.async([allowance] { allowance->ensure(); });

  for (auto& thread : threads) thread.join();
  std::_Exit(0);
}

// What the adoption copy leaves out (links, sockets, devices, a folder swapped for a link while
// it ran) is said, so a state that comes over incomplete can be explained.
std::function<void(const std::string&)> leftOutOfAdoption(Logger& log) {
  return [&log](const std::string& path) {
    log.notice(formatLog("Left out of the adopted state (not a file or folder): %s", path.c_str()));
  };
}

// Adopts an earlier app name's state (see HearthwallDNS/LegacyState.h), said in the journal either
// way: a failed adoption is not tried again, since the state folder is made fresh after it.
bool adoptPreviousState(const DaemonOptions& options, Logger& log) {
  const bool adopted = adoptLegacyState(options.stateDirectory, options.legacyDirectories, leftOutOfAdoption(log),
                                        [&log](const std::string& path, const std::string& reason) {
                                          log.error(
                                              formatLog("Could not adopt the previous app name's saved "
                                                        "state from %s: %s",
                                                        path.c_str(), reason.c_str()));
                                        });
  if (adopted) log.notice("Adopted the previous app name's saved state");
  return adopted;
}

// Root's part before anyone serves: adopt an earlier name's state when ours does not exist yet,
// and give the state folder to the serving user (0700) with everything in it, subfolders included,
// so a state root restored or copied there (a backup tool leaves it root's) is served as saved. A
// tree root has just copied is root's alone and handed over whole; one the serving user owned
// already may hold anything that user put there, so it is handed over entry by entry through
// descriptors, leaving links and files with a second name as they are (see giveFolderTo). What is
// left is said here; the serving part names what it does not own in its status. The unit runs it
// alone first (--prepare), outside its sandbox; a run by hand does it here.
bool prepareState(const DaemonOptions& options, const SystemUser& user, Logger& log) {
  const bool adopted = adoptPreviousState(options, log);
  try {
    std::filesystem::create_directories(options.stateDirectory);
    if (adopted) {
      giveTreeTo(options.stateDirectory, user);
    } else {
      for (const auto& entry : giveFolderTo(options.stateDirectory, user)) {
        log.notice(formatLog("Left with its owner in the state folder: %s", entry.c_str()));
      }
    }
  } catch (const std::exception& error) {
    log.error(formatLog("Could not prepare the state folder %s: %s", options.stateDirectory.c_str(), error.what()));
    return false;
  }
  return true;
}

// The account the DNS side serves as; the daemon leaves when it does not exist or is root.
SystemUser servingUser(const DaemonOptions& options, Logger& log) {
  auto user = lookUpUser(options.user);
  if (!user) {
    leave(log, "The system user " + options.user +
                   " does not exist. Create it with scripts/install-helper.sh (or useradd --system " + options.user +
                   "), or name another with --user.");
  }
  if (user->uid == 0) leave(log, "The serving user must not be root.");
  return *user;
}

// How long the firewall unit waits for another request before it leaves; the service manager
// starts it again on the next one.
constexpr auto firewallServiceIdleTime = std::chrono::seconds(60);

// The firewall's log and its ufw runner, made alike in both run modes.
struct FirewallParts {
  std::shared_ptr<Logger> log;
  std::shared_ptr<FirewallTool> tool;
};

FirewallParts makeFirewallParts(const DaemonOptions& options) {
  FirewallToolOptions toolOptions;
  toolOptions.path = options.firewallTool;
  toolOptions.logger = makeSystemLogger(std::string(HearthwallConstants::helperBundleIdentifier), "firewall");
  auto log = toolOptions.logger;
  return {std::move(log), makeFirewallTool(std::move(toolOptions))};
}

// The firewall unit: root, answering the serving user's two firewall requests on the socket the
// service manager hands over until none has come for a while, or on --firewall-socket in a run
// by hand, for ever (nobody would start it again).
[[noreturn]] void runFirewallService(const DaemonOptions& options, Logger& log) {
  if (!runningAsRoot()) leave(log, "--firewall-service needs root.");
  const auto user = servingUser(options, log);
  std::optional<FileDescriptor> listener = activatedSocket();
  const bool activated = listener.has_value();
  if (!listener) {
    try {
      // Root owns the socket and its folder; the serving user's group may reach it, and the peer
      // check below lets only the serving user in.
      HelperSocketOptions socket;
      socket.path = options.firewallSocket;
      socket.group = user.gid;
      listener = openHelperSocket(socket);
    } catch (const std::exception& error) {
      leave(log, formatLog("Could not open the firewall socket: %s", error.what()));
    }
  }
  const FirewallParts firewall = makeFirewallParts(options);
  FirewallRootPart rootPart(firewall.tool, options.dnsPort, firewall.log);
  const UserRequirement servingUserOnly(user.uid);
  serveRequests(
      listener->get(), servingUserOnly, [&](std::string_view request) { return rootPart.answer(request); },
      activated ? std::optional<std::chrono::milliseconds>(firewallServiceIdleTime) : std::nullopt);
  std::fflush(nullptr);
  std::_Exit(0);
}

[[noreturn]] void runDaemon(const DaemonOptions& options) {
  const std::string subsystem(HearthwallConstants::helperBundleIdentifier);
  const auto mainLog = makeSystemLogger(subsystem, "main");
  // A peer that hangs up (the app, a DNS client, a closed stderr pipe) must not end the daemon.
  ignoreBrokenPipes();

  if (options.prepareOnly) {
    if (!runningAsRoot()) leave(*mainLog, "--prepare needs root.");
    const auto user = servingUser(options, *mainLog);
    std::_Exit(prepareState(options, user, *mainLog) ? 0 : 1);
  }
  if (options.firewallService) runFirewallService(options, *mainLog);

  // Under the service manager the control socket is handed over already made (root and the
  // administrators' group own it); otherwise this process or its root part makes it.
  std::optional<FileDescriptor> handedOver = activatedSocket();
  // A second daemon would take over the first one's socket and state; it leaves instead.
  if (!handedOver && isSocketServed(options.socketPath)) {
    leave(*mainLog, "Another HearthwallHelper is already running and answering at " + options.socketPath +
                        ". Stop it before starting this one.");
  }

  // Every query waiting on the upstream holds a socket: the forward budget is sized below the
  // descriptors the process may open, keeping room for TCP clients, the app, files and downloads.
  const std::size_t descriptors = raiseDescriptorLimit();

  const FirewallParts firewall = makeFirewallParts(options);

  HelperListenerOptions listenerOptions;
  listenerOptions.socketPath = options.socketPath;
  const HelperSocketOptions controlSocket = controlSocketOptions(listenerOptions);

  if (!runningAsRoot()) {
    // Started as the serving user (the service manager does so) or as anyone by hand: this process
    // serves. With a root part answering on the firewall socket, the firewall goes through it.
    adoptPreviousState(options, *mainLog);
    std::error_code ignored;
    if (std::filesystem::exists(options.firewallSocket, ignored)) {
      const auto path = options.firewallSocket;
      auto rootPart = std::make_shared<UserRequirement>(0);
      const FirewallRequester ask = [path, rootPart](std::string_view request) {
        return askOnce(path, *rootPart, request, firewallRequestTimeLimit);
      };
      serve(options, descriptors,
            ServingSetup{std::move(handedOver), controlSocket, makeDelegatedFirewall(ask, firewall.tool)});
    }
    serve(options, descriptors,
          ServingSetup{std::move(handedOver), controlSocket,
                       makeLocalFirewall(firewall.tool, options.dnsPort, firewall.log)});
  }

  // As root (a run by hand): prepare what the serving user needs, open the control socket (root and
  // the administrators' group own it), then split. The serving child gives up root; this process
  // stays root only to answer the child's two firewall requests, to pass stop signals on and to
  // copy the child's output to its own.
  const auto user = servingUser(options, *mainLog);
  if (!prepareState(options, user, *mainLog)) std::_Exit(1);
  std::optional<FileDescriptor> controlListener = std::move(handedOver);
  if (!controlListener) {
    try {
      controlListener = openHelperSocket(controlSocket);
    } catch (const std::exception& error) {
      controlSocket.logger->error(formatLog("Could not open the control socket: %s", error.what()));
    }
  }

  FirewallRootPart rootFirewall(firewall.tool, options.dnsPort, firewall.log);
  const int status = runSupervised(
      [&](FileDescriptor channel, pid_t rootPart) -> int {
        try {
          becomeUser(user);
        } catch (const std::exception& error) {
          // Serving as root was never the plan: better no DNS than a root DNS server.
          mainLog->error(formatLog("Could not give up root: %s", error.what()));
          return 1;
        }
        // After the change of user, which clears the kernel's parent-death signal. Without its
        // root part the child must not serve on: nothing would stop it.
        try {
          if (!followParent(channel, rootPart)) return 1;
        } catch (const std::exception& error) {
          mainLog->error(formatLog("Could not follow the root part: %s", error.what()));
          return 1;
        }
        auto parent = std::make_shared<ParentChannel>(std::move(channel));
        const FirewallRequester ask = [parent](std::string_view request) {
          return parent->ask(request, firewallRequestTimeLimit);
        };
        serve(options, descriptors,
              ServingSetup{std::move(controlListener), controlSocket, makeDelegatedFirewall(ask, firewall.tool)});
      },
      [&rootFirewall](std::string_view request) { return rootFirewall.answer(request); },
      [&controlListener] {
        // Only the child accepts on the control socket; with the child gone, clients must find
        // nobody listening rather than a backlog nobody takes.
        controlListener.reset();
      });
  // The child served the socket; root made it, so root removes it.
  std::error_code ignored;
  std::filesystem::remove(options.socketPath, ignored);
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace
}  // namespace hearthwall

int main(int argc, char** argv) {
  using namespace hearthwall;
  // Before anything else: nothing the starter left open may reach the serving process.
  closeInheritedDescriptors();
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
  if (options.portInUseText) {
    std::puts(DNSServerError::portInUse(options.dnsPort).what());
    return 0;
  }
  runDaemon(options);
}
