#pragma once
// The few multicast DNS messages the service browse exchanges: one-question queries that it sends
// from an ephemeral port ("legacy unicast", so responders answer it directly), and the PTR, SRV,
// TXT and A records of the answers it gets back. Names are kept as raw labels, because a service
// instance's label may hold dots, spaces and any UTF-8. Built on the core DNS codec's bounded
// name and record readers; pure functions, any thread may call them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/IPv4.h"

namespace hearthwall::MDNS {

inline constexpr std::uint16_t typeA = 1;
inline constexpr std::uint16_t typePTR = 12;
inline constexpr std::uint16_t typeTXT = 16;
inline constexpr std::uint16_t typeSRV = 33;

// A name as its labels, root excluded.
using Labels = std::vector<std::string>;

// The wire form of a query for `name` and `type`, class IN, with `id`; labels longer than 63
// bytes are cut, as the wire cannot carry them.
std::vector<std::uint8_t> query(std::uint16_t id, const Labels& name, std::uint16_t type);

struct Service {
  std::uint16_t port = 0;
  Labels target;  // the host that offers it
  friend bool operator==(const Service&, const Service&) = default;
};

struct TextStrings {
  std::vector<std::string> strings;  // each character string as sent
  friend bool operator==(const TextStrings&, const TextStrings&) = default;
};

struct Record {
  Labels owner;
  std::uint16_t type = 0;
  // PTR: the name pointed to; SRV: the service; TXT: the character strings; A: the address.
  std::variant<Labels, Service, TextStrings, IPv4> data;
  friend bool operator==(const Record&, const Record&) = default;
};

struct Response {
  std::uint16_t id = 0;
  // PTR, SRV, TXT and A records of class IN (the cache-flush bit ignored) from the answer,
  // authority and additional sections, in message order; other records are skipped.
  std::vector<Record> records;
};

// The most records read from one message; a responder never needs more.
inline constexpr std::size_t maxRecords = 256;

// A response (QR set, standard query opcode, no error code); nothing for anything else. A record
// that cannot be read ends the reading with the records before it; a record whose data does not
// parse as its type is skipped. Never reads outside `message`.
std::optional<Response> parseResponse(std::span<const std::uint8_t> message);

// Lowercase ASCII letters only: DNS compares names so.
std::string foldCase(std::string_view label);
bool sameName(const Labels& a, const Labels& b);

}  // namespace hearthwall::MDNS
