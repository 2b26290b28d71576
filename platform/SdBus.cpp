#include "platform/SdBus.h"

#include <cstring>
#include <system_error>

namespace hearthwall::sdbus {

namespace {

[[noreturn]] void fail(const char* call, int negativeErrno) {
  // The error category appends ": <strerror>" itself.
  throw std::system_error(-negativeErrno, std::generic_category(), std::string(call) + " failed");
}

}  // namespace

Bus open(Kind kind, const std::string& address, bool interactiveAuthorization) {
  sd_bus* raw = nullptr;
  if (address.empty()) {
    const int r = kind == Kind::system ? sd_bus_open_system(&raw) : sd_bus_open_user(&raw);
    if (r < 0) fail(kind == Kind::system ? "sd_bus_open_system" : "sd_bus_open_user", r);
    Bus bus(raw);
    if (interactiveAuthorization) sd_bus_set_allow_interactive_authorization(bus.get(), 1);
    return bus;
  }
  if (const int r = sd_bus_new(&raw); r < 0) fail("sd_bus_new", r);
  Bus bus(raw);
  if (const int r = sd_bus_set_address(bus.get(), address.c_str()); r < 0) fail("sd_bus_set_address", r);
  if (interactiveAuthorization) sd_bus_set_allow_interactive_authorization(bus.get(), 1);
  if (const int r = sd_bus_start(bus.get()); r < 0) fail("sd_bus_start", r);
  return bus;
}

Message call(sd_bus* bus, sd_bus_message* request, std::uint64_t timeoutMicroseconds, CallError& error) {
  sd_bus_error failure = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call(bus, request, timeoutMicroseconds, &failure, &reply);
  if (r < 0) {
    error.name = failure.name ? failure.name : "";
    error.message = failure.message ? failure.message : std::strerror(-r);
    sd_bus_error_free(&failure);
    return nullptr;
  }
  sd_bus_error_free(&failure);
  return Message(reply);
}

}  // namespace hearthwall::sdbus
