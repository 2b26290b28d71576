#pragma once
// Hand-assembled DNS messages for the codec tests: each field is written explicitly so a test
// shows exactly which bytes it feeds in.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/DNSMessage.h"

namespace hearthwall::testing {

class MessageWriter {
 public:
  MessageWriter& header(std::uint16_t id, std::uint16_t flags, std::uint16_t qd, std::uint16_t an = 0,
                        std::uint16_t ns = 0, std::uint16_t ar = 0) {
    for (const std::uint16_t v : {id, flags, qd, an, ns, ar}) u16(v);
    return *this;
  }
  MessageWriter& u16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  MessageWriter& u32(std::uint32_t v) {
    return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v));
  }
  MessageWriter& raw(std::initializer_list<std::uint8_t> b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  MessageWriter& raw(const DNSBytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // Uncompressed name, letter case as given.
  MessageWriter& name(std::string_view dotted) { return raw(DNSName::encode(dotted)); }
  MessageWriter& question(std::string_view dotted, std::uint16_t type, std::uint16_t qclass = 1) {
    return name(dotted).u16(type).u16(qclass);
  }
  MessageWriter& record(const DNSBytes& owner, std::uint16_t type, std::uint16_t rclass, std::uint32_t ttl,
                        const DNSBytes& rdata) {
    raw(owner).u16(type).u16(rclass).u32(ttl).u16(static_cast<std::uint16_t>(rdata.size()));
    return raw(rdata);
  }
  // OPT with the given UDP size in CLASS, EDNS version in the TTL's second byte and flags (0x8000:
  // DO) in its low half.
  MessageWriter& opt(std::uint16_t udpSize, std::uint8_t version = 0, std::uint16_t flags = 0,
                     const DNSBytes& options = {}) {
    return record(DNSBytes{0}, 41, udpSize, (std::uint32_t{version} << 16) | flags, options);
  }

  std::size_t size() const { return bytes_.size(); }
  DNSBytes bytes() const { return bytes_; }

 private:
  DNSBytes bytes_;
};

inline DNSBytes pointerTo(std::uint16_t offset) {
  return DNSBytes{static_cast<std::uint8_t>(0xC0 | (offset >> 8)), static_cast<std::uint8_t>(offset)};
}

// A standard query with RD set, optionally with an OPT record.
inline DNSBytes simpleQuery(std::string_view name, std::uint16_t type, std::optional<std::uint16_t> ednsSize = {},
                            std::uint16_t id = 0x1234, std::uint16_t flags = 0x0100) {
  MessageWriter w;
  w.header(id, flags, 1, 0, 0, ednsSize ? 1 : 0).question(name, type);
  if (ednsSize) w.opt(*ednsSize);
  return w.bytes();
}

}  // namespace hearthwall::testing
