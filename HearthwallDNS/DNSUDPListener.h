#pragma once
// The DNS server's UDP listener: the sockets sharing the server's port, each with a receive loop
// that reads datagrams in batches, admits each into the socket's in-flight budget and starts a
// query task for it on the socket's event loop; the task sends the answer back from the socket.
// Opened and served by DNSServer; a socket's loop runs on its strand (its own loop's executor
// when one thread runs that loop).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>

#include "HearthwallDNS/DNSServerShared.h"

namespace hearthwall::dnsserver {

// One socket of the listener and its receive loop: this file's own, so the compiler inlines its
// answer path into the query task.
struct UDPSocket;

// The UDP sockets sharing the server's port. Several sockets share the port through SO_REUSEPORT,
// each with its own receive loop, so the kernel spreads clients over the loops' threads.
struct UDPListener final : Listener {
  asio::awaitable<void> close() override;
  void closeLater() override;
  std::vector<std::shared_ptr<UDPSocket>> sockets;
};

// The UDP sockets of one listener on `address` and `port` (0: any), bound but not yet serving
// (they close with the object); its port is the one the first socket got. With `loops`, one
// socket on each; else `count` sockets on `group`.
Opened<UDPListener> openUDPListener(asio::io_context& group, const std::vector<asio::io_context*>& loops,
                                    const std::shared_ptr<Shared>& shared, asio::ip::address_v4 address,
                                    std::uint16_t port, std::size_t count);

// Starts the receive loop of each socket of `listener`.
void serveDatagrams(const std::shared_ptr<UDPListener>& listener);

}  // namespace hearthwall::dnsserver
