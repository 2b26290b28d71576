#pragma once
// Compact hash tables keyed by domain text, for the category index (a million names or more) and
// the engine's compiled rule maps. Every name lives once in a chunked arena as one record (length,
// payload, text); the table itself is an array of 5-byte slots (the record's 32-bit offset and 8
// hash bits), so a large table costs its text, a length byte and the payload per name, plus the
// slots: 6.7 bytes a name at 75% load, 8.3 at 60%. A set of names (NoPayload) stores no payload.
// A large table probed mostly for names it lacks can carry a filter besides (a byte or so a
// name) that rules most of them out without touching the slots.
// Built once through a Builder on one thread, then immutable: any number of threads read it
// without locks.
#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace hearthwall {

// The hash runs over the text from its last byte to its first, so the hashes of all the parent
// suffixes of a name fall out of one backward pass (see the engine's candidate list).
namespace domainhash {
inline constexpr std::uint64_t seed = 0xcbf29ce484222325ULL;
inline std::uint64_t step(std::uint64_t state, char c) noexcept {
  return (state ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
}
inline std::uint64_t finish(std::uint64_t state) noexcept {
  state ^= state >> 33;
  state *= 0xff51afd7ed558ccdULL;
  state ^= state >> 33;
  state *= 0xc4ceb9fe1a85ec53ULL;
  state ^= state >> 33;
  return state;
}
}  // namespace domainhash

inline std::uint64_t hashDomain(std::string_view text) noexcept {
  std::uint64_t state = domainhash::seed;
  for (std::size_t i = text.size(); i-- > 0;) state = domainhash::step(state, text[i]);
  return domainhash::finish(state);
}

// A split-block Bloom filter over hashes: 32-byte blocks, and per hash one bit in each of its
// block's eight 32-bit words. It never answers "absent" for a hash it holds; for others it
// answers "absent" at all but a small rate that falls as the bits per name grow (about 1.5% at
// 10). The block comes from the high hash bits and the bits within it from the low ones.
class DomainFilter {
 public:
  DomainFilter() = default;
  DomainFilter(std::size_t names, unsigned bitsPerName)
      : blocks_(std::max<std::size_t>(1, (names * bitsPerName + 255) / 256)) {}

  bool empty() const noexcept { return blocks_.empty(); }

  void insert(std::uint64_t hash) noexcept {
    Block& block = blocks_[blockOf(hash)];
    const Block mask = maskOf(static_cast<std::uint32_t>(hash));
    for (std::size_t i = 0; i < words; ++i) block.words[i] |= mask.words[i];
  }

  bool mayContain(std::uint64_t hash) const noexcept {
    const Block& block = blocks_[blockOf(hash)];
    const Block mask = maskOf(static_cast<std::uint32_t>(hash));
    std::uint32_t missing = 0;
    for (std::size_t i = 0; i < words; ++i) missing |= mask.words[i] & ~block.words[i];
    return missing == 0;
  }

  void prefetch(std::uint64_t hash) const noexcept { __builtin_prefetch(&blocks_[blockOf(hash)]); }

  std::size_t memoryBytes() const noexcept { return blocks_.capacity() * sizeof(Block); }

 private:
  static constexpr std::size_t words = 8;
  struct alignas(32) Block {
    std::uint32_t words[DomainFilter::words];
  };

  std::size_t blockOf(std::uint64_t hash) const noexcept {
    __extension__ using Wide = unsigned __int128;
    return static_cast<std::size_t>((static_cast<Wide>(hash) * blocks_.size()) >> 64);
  }

  // One bit per word, chosen by odd multipliers of the key (its top five bits after each).
  static Block maskOf(std::uint32_t key) noexcept {
    static constexpr std::uint32_t salts[words] = {0x47b6137bU, 0x44974d91U, 0x8824ad5bU, 0xa2b7289dU,
                                                   0x705495c7U, 0x2df1424bU, 0x9efc4947U, 0x5c6bfb31U};
    Block mask;
    for (std::size_t i = 0; i < words; ++i) mask.words[i] = std::uint32_t{1} << ((key * salts[i]) >> 27);
    return mask;
  }

  std::vector<Block> blocks_;
};

// A name with its hash, so one name probes several tables for the price of one hash.
struct HashedDomain {
  std::string_view text;
  std::uint64_t hash = 0;

  HashedDomain() = default;
  explicit HashedDomain(std::string_view name) : text(name), hash(hashDomain(name)) {}
  HashedDomain(std::string_view name, std::uint64_t precomputed) : text(name), hash(precomputed) {}
};

// The payload of a table that is a plain set of names: it takes no room in the records.
struct NoPayload {
  friend bool operator==(NoPayload, NoPayload) noexcept { return true; }
};

// Open addressing with linear probing. A slot whose offset is 0 is empty (the arena never hands
// out offset 0). The table never holds the empty name, nor names longer than 255 bytes (no DNS
// name is that long): lookups of such names miss. Payload is a small trivially copyable value, or
// NoPayload for a set.
template <class Payload>
class DomainTable {
 public:
  static constexpr std::size_t maxNameLength = 255;

  class Builder;

  DomainTable() = default;

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }

  // The payload stored with exactly this name, or nothing.
  std::optional<Payload> find(const HashedDomain& name) const noexcept {
    const std::uint32_t record = locate(name);
    if (record == 0) return std::nullopt;
    return arena_.payload(record);
  }
  std::optional<Payload> find(std::string_view name) const noexcept { return find(HashedDomain(name)); }
  bool contains(const HashedDomain& name) const noexcept { return locate(name) != 0; }
  bool contains(std::string_view name) const noexcept { return contains(HashedDomain(name)); }

  // Starts loading what a lookup of the name reads first (the filter's block in a table with a
  // filter, else the slot), so that the lookups of several names can wait for memory together.
  void prefetch(const HashedDomain& name) const noexcept {
    if (!mayHold(name.text)) return;
    if (!filter_.empty()) {
      filter_.prefetch(name.hash);
    } else {
      prefetchSlot(name);
    }
  }
  // Starts loading the slot a lookup of the name reads first: for a name the filter let through.
  void prefetchSlot(const HashedDomain& name) const noexcept {
    __builtin_prefetch(&slots_[bucket(name.hash, slots_.size())]);
  }

  // False when the name is surely absent by its length or the filter, which reads no slot: the
  // cheap first look of a lookup, for tables whose probes mostly miss.
  bool mayContain(const HashedDomain& name) const noexcept {
    return mayHold(name.text) && (filter_.empty() || filter_.mayContain(name.hash));
  }

  // False when no stored name has the length of `name`: then it is absent without a probe. Most
  // candidate suffixes of a queried name (a bare top-level domain, say) are ruled out this way.
  bool mayHold(std::string_view name) const noexcept { return name.size() <= maxNameLength && lengths_[name.size()]; }

  // Visits every name with its payload, in the order the names were first inserted.
  template <class Visit>
  void forEach(Visit&& visit) const {
    arena_.forEachRecord([&](std::uint32_t record) { visit(arena_.text(record), arena_.payload(record)); });
  }

  // Bytes held by the slots, the arena and the filter.
  std::size_t memoryBytes() const noexcept {
    return slots_.capacity() * sizeof(Slot) + arena_.allocatedBytes() + filter_.memoryBytes();
  }

 private:
  // 5 bytes, byte-aligned: the record offset (native byte order) and the tag.
  struct Slot {
    std::uint8_t offset[4];
    std::uint8_t tag;

    std::uint32_t record() const noexcept {
      std::uint32_t value;
      std::memcpy(&value, offset, sizeof value);
      return value;
    }
  };
  static_assert(sizeof(Slot) == 5);

  // Append-only record storage: [length byte][payload][text]. Chunks never move, so offsets stay
  // valid while the slots are rebuilt; chunk k covers offsets [k << chunkBits, (k + 1) << chunkBits).
  class Arena {
   public:
    static constexpr unsigned chunkBits = 20;
    static constexpr std::size_t maxChunk = std::size_t{1} << chunkBits;  // bytes
    static constexpr std::size_t maxChunks = std::size_t{1} << (32 - chunkBits);
    static constexpr std::size_t payloadBytes = std::is_empty_v<Payload> ? 0 : sizeof(Payload);
    static constexpr std::size_t header = 1 + payloadBytes;

    // Whether a record for a text of `length` bytes still fits within the 32-bit offset space.
    bool canAppend(std::size_t length) const noexcept {
      return chunks_.size() < maxChunks || chunks_.back().used + header + length <= chunks_.back().capacity;
    }

    // The record's offset; the caller checks canAppend first.
    std::uint32_t append(std::string_view text, [[maybe_unused]] Payload payload) {
      const std::size_t needed = header + text.size();
      if (chunks_.empty() || chunks_.back().used + needed > chunks_.back().capacity) {
        // Small tables stay small; large ones settle on 1 MiB chunks. Offset 0 stays unused.
        const bool first = chunks_.empty();
        const std::size_t capacity = first ? 512 : std::min(maxChunk, chunks_.back().capacity * 2);
        chunks_.push_back(Chunk{std::make_unique<char[]>(capacity), first ? std::size_t{1} : 0, capacity});
        allocated_ += capacity;
      }
      Chunk& chunk = chunks_.back();
      const auto record = static_cast<std::uint32_t>(((chunks_.size() - 1) << chunkBits) | chunk.used);
      char* place = chunk.data.get() + chunk.used;
      place[0] = static_cast<char>(static_cast<unsigned char>(text.size()));
      if constexpr (payloadBytes != 0) std::memcpy(place + 1, &payload, payloadBytes);
      std::memcpy(place + header, text.data(), text.size());
      chunk.used += needed;
      return record;
    }

    const char* at(std::uint32_t record) const noexcept {
      return chunks_[record >> chunkBits].data.get() + (record & (maxChunk - 1));
    }
    char* at(std::uint32_t record) noexcept {
      return chunks_[record >> chunkBits].data.get() + (record & (maxChunk - 1));
    }
    std::string_view text(std::uint32_t record) const noexcept {
      const char* place = at(record);
      return std::string_view(place + header, static_cast<unsigned char>(place[0]));
    }
    Payload payload([[maybe_unused]] std::uint32_t record) const noexcept {
      Payload value{};
      if constexpr (payloadBytes != 0) std::memcpy(&value, at(record) + 1, payloadBytes);
      return value;
    }
    void setPayload([[maybe_unused]] std::uint32_t record, [[maybe_unused]] Payload value) noexcept {
      if constexpr (payloadBytes != 0) std::memcpy(at(record) + 1, &value, payloadBytes);
    }

    // Every record in the order of insertion (a sequential walk over memory).
    template <class Visit>
    void forEachRecord(Visit&& visit) const {
      for (std::size_t k = 0; k < chunks_.size(); ++k) {
        const Chunk& chunk = chunks_[k];
        for (std::size_t at = k == 0 ? 1 : 0; at < chunk.used;) {
          visit(static_cast<std::uint32_t>((k << chunkBits) | at));
          at += header + static_cast<unsigned char>(chunk.data[at]);
        }
      }
    }

    // Gives back the unused tail of the last chunk once building is over.
    void shrinkToFit() {
      if (chunks_.empty()) return;
      Chunk& last = chunks_.back();
      if (last.used == last.capacity) return;
      auto exact = std::make_unique<char[]>(last.used);
      std::memcpy(exact.get(), last.data.get(), last.used);
      last.data = std::move(exact);
      allocated_ -= last.capacity - last.used;
      last.capacity = last.used;
    }

    std::size_t allocatedBytes() const noexcept { return allocated_; }

   private:
    struct Chunk {
      std::unique_ptr<char[]> data;
      std::size_t used = 0;
      std::size_t capacity = 0;
    };
    std::vector<Chunk> chunks_;
    std::size_t allocated_ = 0;
  };

  // Maps the high hash bits onto [0, slots); the low 8 bits are the tag.
  static std::size_t bucket(std::uint64_t hash, std::size_t slots) noexcept {
    __extension__ using Wide = unsigned __int128;
    return static_cast<std::size_t>((static_cast<Wide>(hash) * slots) >> 64);
  }

  // The record holding exactly this name, or 0.
  std::uint32_t locate(const HashedDomain& name) const noexcept {
    if (!mayContain(name)) return 0;
    const auto tag = static_cast<std::uint8_t>(name.hash);
    std::size_t i = bucket(name.hash, slots_.size());
    for (;;) {
      const Slot& slot = slots_[i];
      const std::uint32_t record = slot.record();
      if (record == 0) return 0;
      if (slot.tag == tag && arena_.text(record) == name.text) return record;
      if (++i == slots_.size()) i = 0;
    }
  }

  // Puts a record whose name is known to be absent.
  void place(std::uint32_t record, std::uint64_t hash) noexcept {
    std::size_t i = bucket(hash, slots_.size());
    while (slots_[i].record() != 0) {
      if (++i == slots_.size()) i = 0;
    }
    std::memcpy(slots_[i].offset, &record, sizeof record);
    slots_[i].tag = static_cast<std::uint8_t>(hash);
  }

  // Spreads every record over `slotCount` fresh slots, and enters it in the filter when there is
  // one. Walks the arena in order rather than the old slots, so the text reads are sequential;
  // the old slots are freed first.
  void rebuildSlots(std::size_t slotCount) {
    slots_ = std::vector<Slot>();  // assigning {} would keep the old capacity
    slots_.assign(slotCount, Slot{});
    arena_.forEachRecord([&](std::uint32_t record) {
      const std::uint64_t hash = hashDomain(arena_.text(record));
      place(record, hash);
      if (!filter_.empty()) filter_.insert(hash);
    });
  }

  std::vector<Slot> slots_;
  Arena arena_;
  std::size_t count_ = 0;
  std::bitset<maxNameLength + 1> lengths_;  // the lengths of the stored names (never 0)
  DomainFilter filter_;                     // empty: none
};

template <class Payload>
class DomainTable<Payload>::Builder {
 public:
  explicit Builder(std::size_t expectedNames = 0) {
    if (expectedNames > 0) table_.slots_.assign(growCapacityFor(expectedNames), Slot{});
  }

  // Enters `name` with `payload`, or, when it is already present, replaces its payload with
  // merge(old payload, payload). Gives false for a name the table cannot hold (empty, longer
  // than 255 bytes, or the arena's 4 GiB are used up).
  template <class Merge>
  bool insert(std::string_view name, Payload payload, Merge&& merge) {
    if (name.empty() || name.size() > maxNameLength) return false;
    const HashedDomain hashed(name);
    if (const std::uint32_t record = table_.locate(hashed)) {
      table_.arena_.setPayload(record, merge(table_.arena_.payload(record), payload));
      return true;
    }
    if (!table_.arena_.canAppend(name.size())) return false;
    if ((table_.count_ + 1) * 4 > table_.slots_.size() * 3) {
      table_.rebuildSlots(growCapacityFor(table_.count_ + 1));
    }
    table_.place(table_.arena_.append(name, payload), hashed.hash);
    table_.lengths_.set(name.size());
    ++table_.count_;
    return true;
  }

  std::size_t size() const noexcept { return table_.count_; }

  // The finished table with its arena trimmed and its slots sized to the load given in percent
  // (1-75): large tables save memory at 75; small hot ones probe faster at a lower load. With
  // `filterBitsPerName` above 0 the table gets a filter of that many bits a name.
  DomainTable build(unsigned loadPercent = 75, unsigned filterBitsPerName = 0) && {
    loadPercent = std::clamp(loadPercent, 1u, 75u);
    if (table_.count_ == 0) {
      table_.slots_ = std::vector<Slot>();
    } else {
      const std::size_t target = table_.count_ * 100 / loadPercent + 1;
      if (filterBitsPerName > 0) table_.filter_ = DomainFilter(table_.count_, filterBitsPerName);
      if (target != table_.slots_.size() || filterBitsPerName > 0) table_.rebuildSlots(target);
    }
    table_.arena_.shrinkToFit();
    return std::move(table_);
  }

 private:
  // Doubling growth while names arrive keeps the load between 3/8 and 3/4.
  static std::size_t growCapacityFor(std::size_t names) {
    std::size_t slots = 16;
    while (names * 4 > slots * 3) slots *= 2;
    return slots;
  }

  DomainTable table_;
};

}  // namespace hearthwall
