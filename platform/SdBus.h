#pragma once
// The one sd-bus wrapper under every D-Bus layer of the platform: owning handles for a connection
// and a message, opening either a well-known bus or one peer at a given address (what tests use to
// serve a stand-in on a socket of their own), method calls and string properties with the peer's
// error. Included only by platform/ sources; each connection belongs to the thread that opened it.
#include <cstdint>
#include <memory>
#include <optional>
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

// A call to `member` of `interface` on `path` of `destination`, its arguments still to append.
// Throws std::system_error ("<member> failed: <strerror>") when it cannot be made.
Message newMethodCall(sd_bus* bus, const char* destination, const char* path, const char* interface,
                      const char* member);

// A failed call's D-Bus error name and message (the message falls back to strerror). The name is
// empty when no peer answered: the connection itself failed.
struct CallError {
  std::string name;
  std::string message;
};

// Sends `request` and waits up to `timeoutMicroseconds` for the reply; nothing, with `error` filled
// in, when the call failed.
Message call(sd_bus* bus, sd_bus_message* request, std::uint64_t timeoutMicroseconds, CallError& error);

// A string property of `interface` on `path` of `destination`, asked with the bus library's default
// time-out; nothing, with `error` filled in, when the call failed.
std::optional<std::string> stringProperty(sd_bus* bus, const char* destination, const char* path, const char* interface,
                                          const char* member, CallError& error);

}  // namespace hearthwall::sdbus
