#pragma once
// The DNS server's UDP listener: the sockets sharing the server's port, each with a receive loop
// that reads datagrams in batches, admits each into the socket's in-flight budget and starts a
// query task for it on the socket's event loop; the task sends the answer back from the socket.
// Opened and served by DNSServer; a socket's loop runs on its strand (its own loop's executor
// when one thread runs that loop).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>

#include "HearthwallDNS/DNSServerShared.h"

namespace hearthwall::dnsserver {

// The UDP sockets of one listener, bound but not yet serving (they close with the object). Its
// port is the one the first socket got; `error` and `operation` tell what failed.
// With `loops`, one socket on each; else `count` sockets on `group`. Several sockets share the
// port through SO_REUSEPORT, each with its own receive loop, so the kernel spreads clients over
// the loop's threads.
std::shared_ptr<DNSServer::Listener> openUDPListener(asio::io_context& group,
                                                     const std::vector<asio::io_context*>& loops,
                                                     const std::shared_ptr<Shared>& shared,
                                                     asio::ip::address_v4 address, std::uint16_t port,
                                                     std::size_t count, std::error_code& error,
                                                     const char*& operation);

// Starts the receive loop of each socket of `listener`, which openUDPListener returned. (The
// listener's sockets are this file's own: the compiler then inlines their answer path into the
// query task.)
void serveDatagrams(DNSServer::Listener& listener);

}  // namespace hearthwall::dnsserver
