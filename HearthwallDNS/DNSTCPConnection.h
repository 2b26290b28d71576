#pragma once
// One TCP connection the DNS server serves: reads DNS-over-TCP frames, answers each in a query task
// of its own on the server's event loop (a few at once, within the connection's limits), writes
// the answers back in the order they are ready, and closes when the client goes quiet, ends its
// side or stops reading. Its socket is touched only on the connection's strand.
#include <memory>

#include <asio/ip/tcp.hpp>

#include "HearthwallDNS/DNSServerShared.h"

namespace hearthwall::dnsserver {

// Serves a connection from a client the server answers and has room for. `client` has been
// admitted (Shared::admitConnection) and is released when the connection ends.
void startConnection(asio::ip::tcp::socket socket, std::shared_ptr<Shared> shared, IPv4 client);

}  // namespace hearthwall::dnsserver
