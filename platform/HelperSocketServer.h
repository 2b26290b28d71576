#pragma once
// The server side of the control socket, as its own files share it (HelperSocket.cpp accepts,
// HelperSocketConnection.cpp serves one connection, HelperSocketSetup.cpp makes the socket): the
// state a listening socket's connections share. Nothing outside platform/ includes it.
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/strand.hpp>

#include "platform/HelperSocket.h"

namespace hearthwall {

namespace HelperSocketParts {

using Local = asio::local::stream_protocol;

// Throws HelperSocketError systemCallFailed: "<what>: <strerror(code)>".
[[noreturn]] void systemCallFailed(const std::string& what, int code);

}  // namespace HelperSocketParts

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
  HelperSocketParts::Local::acceptor acceptor;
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

namespace HelperSocketParts {

// Serves one accepted connection of `server` on its own strand until its reply is sent.
void startConnection(std::shared_ptr<HelperSocketServer::Impl> server, Local::socket socket);

}  // namespace HelperSocketParts

}  // namespace hearthwall
