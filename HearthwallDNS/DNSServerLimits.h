#pragma once
// The DNS server's limits, which its parts (DNSServerShared.h) hold as well as the server.
#include <chrono>
#include <cstddef>
#include <vector>

#include <asio/io_context.hpp>

namespace hearthwall {

// Bounds that keep one misbehaving LAN host from exhausting the daemon; far above what a
// household reaches.
struct DNSServerLimits {
  // A TCP connection that delivers no complete query for this long is closed: a byte now and then
  // does not keep it open.
  std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(10);
  // Open TCP connections per server; further ones are accepted and closed at once.
  std::size_t maxConnections = 256;
  // Open TCP connections from one client address (served or refused); further ones are accepted
  // and closed at once.
  std::size_t maxConnectionsPerClient = 16;
  // Open TCP connections from clients outside the served ranges, which only wait for their
  // REFUSED answer. They have room of their own, so they never take the household's.
  std::size_t maxRefusedConnections = 64;
  // How long such a client has to send the length and header of its query and take the answer;
  // then the connection closes, answered or not.
  std::chrono::steady_clock::duration refusalTimeout = std::chrono::seconds(2);
  // Queries of one TCP connection being answered at once; reading pauses at the limit.
  std::size_t maxInFlightPerConnection = 16;
  // Query bytes of one TCP connection being answered at once; reading pauses at the limit.
  std::size_t maxInFlightBytesPerConnection = 256 * 1024;
  // Answer bytes queued for a TCP client that does not read; beyond it the connection closes.
  std::size_t maxQueuedBytesPerConnection = 256 * 1024;
  // Datagrams being answered at once; further ones are dropped (clients retry). Each UDP socket
  // has an equal share (rounded up), so one host, whose datagrams the kernel hands to one socket,
  // fills only its socket's share.
  std::size_t maxUDPInFlight = 4096;
  // Bytes of the datagrams being answered at once, so large datagrams cannot pile up memory;
  // further ones are dropped. Shared out among the UDP sockets the same way.
  std::size_t maxUDPInFlightBytes = 8 * 1024 * 1024;
  // UDP sockets sharing the port (SO_REUSEPORT), each with its own receive loop, so the event
  // loop's threads receive in parallel; about twice the single socket's rate with four threads.
  std::size_t udpSockets = 4;
  // Event loops of one thread each, run by the caller for as long as the server and its tasks
  // live. When any are given, there is one UDP socket per loop instead, served on its loop: its
  // datagrams are read there and their tasks run there, a forwarded query up to its upstream's
  // reply (which the upstream sockets of that loop take) and on. A loop that one thread runs
  // never hands its reactor to another thread on a wake-up, as a shared loop does (a futex wake
  // and a context switch per batch), and a forwarded query never changes threads.
  std::vector<asio::io_context*> udpLoops;
};

}  // namespace hearthwall
