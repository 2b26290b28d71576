#pragma once
// The few sd-bus pieces the platform's D-Bus layers share: owning handles for a connection and a
// message, and opening either a well-known bus or one peer at a given address (what tests use to
// serve a stand-in on a socket of their own). Included only by platform/ sources; each connection
// belongs to the thread that opened it.
#include <memory>
#include <string>

#include <systemd/sd-bus.h>

namespace hearthwall::sdbus {

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

enum class Kind { system, session };

// The bus of that kind, or, when `address` is not empty, the peer at that address. Throws
// std::system_error ("<call> failed: <strerror>" as its what()) when it cannot be reached.
Bus open(Kind kind, const std::string& address, bool interactiveAuthorization = false);

// A failed call's D-Bus error name and message (the message falls back to strerror).
struct CallError {
  std::string name;
  std::string message;
};

// Sends `request` and waits up to `timeoutMicroseconds` for the reply; nothing, with `error` filled
// in, when the call failed.
Message call(sd_bus* bus, sd_bus_message* request, std::uint64_t timeoutMicroseconds, CallError& error);

}  // namespace hearthwall::sdbus
