#pragma once
// The malformed flood's datagrams: what a broken or hostile LAN host sends a DNS server. Truncated
// headers and questions, label lengths that run off the end or use the reserved label types,
// compression pointers that loop, random bytes, responses (which a server must never answer),
// 64 KiB datagrams, queries with a few bytes flipped, impossible counts, opcodes and flags, names
// over 255 bytes, odd EDNS records, and zone-transfer and meta types. Made once before the flood
// into a pool the senders cycle through; single-threaded while it is made, read-only afterwards.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dns_wire.h"
#include "random.h"

namespace flood {

using Bytes = std::vector<std::uint8_t>;

// The largest UDP payload over IPv4.
inline constexpr std::size_t maxDatagram = 65507;

// A plain recursive A query for `name`, as the start of most malformed kinds.
inline Bytes queryFor(std::uint16_t id, std::string_view name, std::uint16_t type = 1) {
  Bytes out(512);
  std::size_t length = peers::buildQuery(out.data(), out.size(), id, name);
  if (length == 0) length = peers::buildQuery(out.data(), out.size(), id, "fallback.example");
  out.resize(length);
  if (type != 1) peers::writeU16(out.data() + length - 4, type);
  return out;
}

inline void appendU16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

inline Bytes randomBytes(peers::Random& random, std::size_t length) {
  Bytes out(length);
  for (auto& byte : out) byte = static_cast<std::uint8_t>(random.next());
  return out;
}

// A header (12 bytes) with the given counts, RD set.
inline Bytes header(std::uint16_t id, std::uint16_t flags, std::uint16_t qd, std::uint16_t an = 0, std::uint16_t ns = 0,
                    std::uint16_t ar = 0) {
  Bytes out;
  for (const std::uint16_t value : {id, flags, qd, an, ns, ar}) appendU16(out, value);
  return out;
}

enum class MalformedKind {
  shortHeader,        // 0 to 11 bytes
  truncatedQuestion,  // a query cut inside its question
  labelOverrun,       // a label length past the end of the datagram
  reservedLabel,      // label length bytes 0x40-0xBF (extended and reserved types)
  pointerLoop,        // a compression pointer to itself, or two pointing at each other
  pointerOutside,     // a compression pointer past the end, or into the header
  randomBytes,        // 12 to 600 random bytes
  response,           // a well-formed answer (QR set), which must not be answered
  oversized,          // 64 KiB: a query with trailing bytes, an endless name, or random bytes
  flippedQuery,       // a good query with one to four random bytes changed
  badCounts,          // QDCOUNT 0 or 2 to 65535, answers in a query, huge ARCOUNT
  badOpcodeOrFlags,   // opcodes 1-15, Z and TC bits, AA in a query
  longName,           // more than 255 bytes of name
  oddEDNS,            // two OPT records, version 1, options running past their length, UDP size 0
  oddTypeClass,       // AXFR, IXFR, ANY, type 0 and 65535; classes CH, ANY, 0
  count,
};

// One datagram of `kind` asking about names under `base` (a valid host name); `serial` keeps
// the names of one pool apart.
inline Bytes makeMalformed(MalformedKind kind, peers::Random& random, std::string_view base, std::uint64_t serial) {
  const auto id = static_cast<std::uint16_t>(random.next());
  const std::string name = "m" + std::to_string(serial) + "." + std::string(base);
  switch (kind) {
    case MalformedKind::shortHeader: return randomBytes(random, random.below(12));
    case MalformedKind::truncatedQuestion: {
      Bytes query = queryFor(id, name);
      query.resize(12 + random.below(query.size() - 12));
      return query;
    }
    case MalformedKind::labelOverrun: {
      Bytes query = queryFor(id, name);
      query[12] = static_cast<std::uint8_t>(std::min<std::size_t>(63, query.size() - 12 + 1 + random.below(20)));
      if (random.chance(50)) query.resize(query.size() - 4);  // no type and class either
      return query;
    }
    case MalformedKind::reservedLabel: {
      Bytes query = queryFor(id, name);
      query[12] = static_cast<std::uint8_t>(0x40 + random.below(0x80));
      return query;
    }
    case MalformedKind::pointerLoop: {
      Bytes out = header(id, 0x0100, 1);
      if (random.chance(50)) {
        out.insert(out.end(), {0xC0, 0x0C});  // itself
      } else {
        out.insert(out.end(), {0x01, 'a', 0xC0, 0x10, 0x01, 'b', 0xC0, 0x0C});  // a -> b -> a
      }
      appendU16(out, 1);
      appendU16(out, 1);
      return out;
    }
    case MalformedKind::pointerOutside: {
      Bytes out = header(id, 0x0100, 1);
      const std::uint16_t target = random.chance(50) ? static_cast<std::uint16_t>(0x3FFF - random.below(100))
                                                     : static_cast<std::uint16_t>(random.below(12));
      appendU16(out, static_cast<std::uint16_t>(0xC000 | target));
      appendU16(out, 1);
      appendU16(out, 1);
      return out;
    }
    case MalformedKind::randomBytes: return randomBytes(random, 12 + random.below(589));
    case MalformedKind::response: {
      Bytes out = queryFor(id, name);
      out[2] = static_cast<std::uint8_t>(0x80 | out[2]);
      out[3] = 0x80;
      out[7] = 1;  // one answer
      out.insert(out.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0x01, 0x2C, 0, 4, 198, 51, 100, 9});
      return out;
    }
    case MalformedKind::oversized: {
      Bytes out = queryFor(id, name);
      switch (random.below(3)) {
        case 0:  // a good query with 64 KiB of trailing bytes
          out.resize(maxDatagram, 0);
          break;
        case 1:  // one name of 63-byte labels filling the datagram
          out.resize(12);
          while (out.size() + 64 <= maxDatagram) {
            out.push_back(63);
            out.insert(out.end(), 63, 'x');
          }
          out.resize(maxDatagram, 'x');
          break;
        default: out = randomBytes(random, maxDatagram); break;
      }
      return out;
    }
    case MalformedKind::flippedQuery: {
      Bytes query = queryFor(id, name);
      const std::size_t flips = 1 + random.below(4);
      for (std::size_t i = 0; i < flips; ++i)
        query[random.below(query.size())] = static_cast<std::uint8_t>(random.next());
      return query;
    }
    case MalformedKind::badCounts: {
      Bytes query = queryFor(id, name);
      switch (random.below(4)) {
        case 0: query[5] = 0; break;  // no question
        case 1: peers::writeU16(query.data() + 4, static_cast<std::uint16_t>(2 + random.below(65534))); break;
        case 2: peers::writeU16(query.data() + 6, static_cast<std::uint16_t>(1 + random.below(65535))); break;
        default: peers::writeU16(query.data() + 10, 65535); break;
      }
      return query;
    }
    case MalformedKind::badOpcodeOrFlags: {
      Bytes query = queryFor(id, name);
      switch (random.below(3)) {
        case 0: query[2] = static_cast<std::uint8_t>((query[2] & 0x87) | ((1 + random.below(15)) << 3)); break;
        case 1: query[3] = static_cast<std::uint8_t>(query[3] | 0x40); break;   // Z
        default: query[2] = static_cast<std::uint8_t>(query[2] | 0x06); break;  // AA and TC
      }
      return query;
    }
    case MalformedKind::longName: {
      Bytes out = header(id, 0x0100, 1);
      const std::size_t labels = 5 + random.below(120);
      for (std::size_t i = 0; i < labels; ++i) {
        out.push_back(3);
        out.insert(out.end(), {'a', 'b', 'c'});
      }
      out.push_back(0);
      appendU16(out, 1);
      appendU16(out, 1);
      return out;
    }
    case MalformedKind::oddEDNS: {
      Bytes query = queryFor(id, name);
      query[11] = 1;
      // Root owner, type OPT, UDP size, extended RCODE, version, flags, RDLENGTH.
      const std::array<std::uint8_t, 11> opt{0, 0, 41, 0x10, 0x00, 0, 0, 0x80, 0, 0, 0};
      query.insert(query.end(), opt.begin(), opt.end());
      const std::size_t at = query.size() - opt.size();
      switch (random.below(4)) {
        case 0:  // a second OPT
          query[11] = 2;
          query.insert(query.end(), opt.begin(), opt.end());
          break;
        case 1:  // version 1
          query[at + 6] = 1;
          break;
        case 2:  // an option whose length runs past the record
          query[at + 10] = 8;
          query.insert(query.end(), {0, 10, 0, 200, 1, 2, 3, 4});
          break;
        default:  // UDP size 0
          query[at + 3] = 0;
          query[at + 4] = 0;
          break;
      }
      return query;
    }
    case MalformedKind::oddTypeClass: {
      static constexpr std::array<std::uint16_t, 5> types{252, 251, 255, 0, 65535};
      static constexpr std::array<std::uint16_t, 4> classes{1, 3, 255, 0};
      Bytes query = queryFor(id, name, types[random.below(types.size())]);
      peers::writeU16(query.data() + query.size() - 2, classes[random.below(classes.size())]);
      return query;
    }
    case MalformedKind::count: break;
  }
  return {};
}

// A pool of datagrams in a fixed mix: every kind alike, except 64 KiB datagrams at 1 in 200 (a
// whole flood of them would measure the loopback's copying rather than the server). The 64 KiB
// ones are made a few times and shared by the pool's entries.
class MalformedPool {
 public:
  struct Datagram {
    const std::uint8_t* data;
    std::size_t size;
  };

  MalformedPool(std::size_t size, std::uint64_t seed, const std::vector<std::string>& bases) {
    peers::Random random(seed);
    for (int i = 0; i < 3; ++i) oversized_.push_back(makeMalformed(MalformedKind::oversized, random, bases[0], i));
    storage_.reserve(size);
    datagrams_.reserve(size);
    constexpr auto kinds = static_cast<std::size_t>(MalformedKind::count);
    for (std::size_t i = 0; i < size; ++i) {
      if (random.below(200) == 0) {
        const Bytes& big = oversized_[random.below(oversized_.size())];
        datagrams_.push_back({big.data(), big.size()});
        continue;
      }
      auto kind = static_cast<MalformedKind>(random.below(kinds));
      if (kind == MalformedKind::oversized) kind = MalformedKind::flippedQuery;
      storage_.push_back(makeMalformed(kind, random, bases[random.below(bases.size())], i));
      datagrams_.push_back({storage_.back().data(), storage_.back().size()});
    }
  }

  std::size_t size() const { return datagrams_.size(); }
  const Datagram& operator[](std::size_t i) const { return datagrams_[i % datagrams_.size()]; }

 private:
  std::vector<Bytes> oversized_;
  std::vector<Bytes> storage_;
  std::vector<Datagram> datagrams_;
};

}  // namespace flood
