/*
 * Opens D-Bus connections, builds and sends method calls and reads string properties through
 * sd-bus. Raw pointers from the library go into owning handles or are copied and freed here.
 * Failing to open a connection or build a message throws, while a failed call or property read
 * returns nothing and fills in the caller's error.
 */
#include "platform/SdBus.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace hearthwall::sdbus {

namespace {

// sd-bus returns errors as negative errno values, so the sign is flipped: -2 becomes 2, ENOENT.
[[noreturn]] void fail(const char* call, int negativeErrno) {
  // The error category appends ": <strerror>" itself.
  throw std::system_error(-negativeErrno, std::generic_category(), std::string(call) + " failed");
}

// The error's name and message, freeing it.
CallError takeError(sd_bus_error& failure, int negativeErrno) {
  // Both strings are copied before the free below, which may release the memory they point to.
  CallError error{failure.name ? failure.name : "", failure.message ? failure.message : std::strerror(-negativeErrno)};
  sd_bus_error_free(&failure);
  return error;
}

}  // namespace

Bus open(Kind kind, const std::string& address, bool interactiveAuthorization) {
  sd_bus* raw = nullptr;
  // Without an address, `kind` picks the bus; with one, `kind` plays no part.
  if (address.empty()) {
    const int r = kind == Kind::system ? sd_bus_open_system(&raw) : sd_bus_open_user(&raw);
    if (r < 0) fail(kind == Kind::system ? "sd_bus_open_system" : "sd_bus_open_user", r);
    Bus bus(raw);
    if (interactiveAuthorization) sd_bus_set_allow_interactive_authorization(bus.get(), 1);
    return bus;
  }
  if (const int r = sd_bus_new(&raw); r < 0) fail("sd_bus_new", r);
  // Owned from here on, so a throw from a later step still releases the connection.
  Bus bus(raw);
  // The address has to be set before sd_bus_start, which connects to it. The connection is not
  // marked as a bus client, so the far end is treated as a direct peer and no unique name is
  // requested.
  if (const int r = sd_bus_set_address(bus.get(), address.c_str()); r < 0) fail("sd_bus_set_address", r);
  if (interactiveAuthorization) sd_bus_set_allow_interactive_authorization(bus.get(), 1);
  if (const int r = sd_bus_start(bus.get()); r < 0) fail("sd_bus_start", r);
  return bus;
}

Message newMethodCall(sd_bus* bus, const char* destination, const char* path, const char* interface,
                      const char* member) {
  sd_bus_message* raw = nullptr;
  if (const int r = sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member); r < 0) {
    fail(member, r);
  }
  return Message(raw);
}

Message call(sd_bus* bus, sd_bus_message* request, std::uint64_t timeoutMicroseconds, CallError& error) {
  sd_bus_error failure = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // The request stays the caller's to release; the reply comes back as a reference that the
  // returned handle takes over. A time-out of 0 means sd-bus's default.
  const int r = sd_bus_call(bus, request, timeoutMicroseconds, &failure, &reply);
  if (r < 0) {
    error = takeError(failure, r);
    return nullptr;
  }
  sd_bus_error_free(&failure);
  return Message(reply);
}

std::optional<std::string> stringProperty(sd_bus* bus, const char* destination, const char* path, const char* interface,
                                          const char* member, CallError& error) {
  sd_bus_error failure = SD_BUS_ERROR_NULL;
  char* value = nullptr;
  const int r = sd_bus_get_property_string(bus, destination, path, interface, member, &failure, &value);
  if (r < 0) {
    error = takeError(failure, r);
    return std::nullopt;
  }
  // The library hands over a malloc'ed string, hence the copy and std::free instead of delete.
  std::string result(value);
  std::free(value);
  return result;
}

}  // namespace hearthwall::sdbus
