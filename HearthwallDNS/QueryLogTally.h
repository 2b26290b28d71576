#pragma once
// The statistics' counting of one list (names, devices, results or categories) over the rows a
// request selects: pure arithmetic over the keys the reads hand it, with no database of its own.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/QueryLogPayloads.h"

namespace hearthwall::querylog {

// Counts of one column's values, largest first, at most `limit` (equal counts by key). Keys are
// counted in a small table of fixed size; a key that finds its slot taken by another pushes that
// one's count out into a list, which is sorted at the end so that the counts of one key lie side by
// side. So a row costs about the same whether its key is new or not, and a log of half a million
// distinct names (one device asking for random names) costs about what a household's log of a few
// thousand names costs: what is kept grows with the rows the request selects (which the log's
// budget bounds), never with a table's nodes per key.
class Tally {
 public:
  Tally() = default;
  // Room for the keys of about `rows` rows, so that a log of distinct names is not copied again
  // and again as it grows. Memory only taken as the keys arrive.
  explicit Tally(std::int64_t rows) {
    const auto expected = static_cast<std::size_t>(std::max<std::int64_t>(rows, 0));
    counts_.reserve(expected);
    text_.reserve(expected * 32);
  }

  // Nothing for NULL.
  void add(std::optional<std::string_view> text) {
    if (!text) return;
    const std::string_view key = *text;
    // The last key again (a result, a category, a device asking in a burst) costs a comparison.
    if (last_ && keyOf(*last_) == key) {
      ++last_->count;
      return;
    }
    const std::uint64_t hash = std::hash<std::string_view>{}(key);
    Count& slot = slots_[hash & (slotCount - 1)];
    last_ = &slot;
    if (slot.count > 0 && slot.hash == hash && keyOf(slot) == key) {
      ++slot.count;
      return;
    }
    if (slot.count > 0) counts_.push_back(slot);
    slot = Count{hash, static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(key.size()), 1};
    text_.append(key);
  }

  std::vector<QueryStats::Count> top(std::int64_t limit) {
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    if (wanted == 0) return {};
    for (auto& slot : slots_) {
      if (slot.count > 0) counts_.push_back(slot);
      slot.count = 0;
    }
    last_ = nullptr;
    // Counts of one key lie side by side once sorted by hash (and by text where two keys share one).
    std::sort(counts_.begin(), counts_.end(), [this](const Count& a, const Count& b) {
      if (a.hash != b.hash) return a.hash < b.hash;
      return a.offset != b.offset && keyOf(a) < keyOf(b);
    });
    // The best `wanted` so far, the worst of them at the heap's top.
    std::vector<Count> best;
    best.reserve(wanted + 1);
    const auto better = [this](const Count& a, const Count& b) {
      return a.count != b.count ? a.count > b.count : keyOf(a) < keyOf(b);
    };
    for (std::size_t i = 0; i < counts_.size();) {
      Count group = counts_[i];
      std::size_t j = i + 1;
      for (; j < counts_.size() && counts_[j].hash == group.hash &&
             (counts_[j].offset == group.offset || keyOf(counts_[j]) == keyOf(group));
           ++j) {
        group.count += counts_[j].count;
      }
      i = j;
      if (best.size() == wanted && !better(group, best.front())) continue;
      best.push_back(group);
      std::push_heap(best.begin(), best.end(), better);
      if (best.size() > wanted) {
        std::pop_heap(best.begin(), best.end(), better);
        best.pop_back();
      }
    }
    std::sort_heap(best.begin(), best.end(), better);
    std::vector<QueryStats::Count> top;
    top.reserve(best.size());
    for (const auto& count : best) top.push_back({std::string(keyOf(count)), count.count});
    return top;
  }

 private:
  // One key's count so far; its text is `bytes` bytes at `offset` in `text_`.
  struct Count {
    std::uint64_t hash = 0;
    std::uint32_t offset = 0;
    std::uint32_t bytes = 0;
    std::int64_t count = 0;
  };
  // A household's names fit with room to spare; 384 KiB, which stays in a core's cache.
  static constexpr std::size_t slotCount = 16384;

  std::string_view keyOf(const Count& count) const { return std::string_view(text_).substr(count.offset, count.bytes); }

  std::string text_;
  std::vector<Count> slots_ = std::vector<Count>(slotCount);
  std::vector<Count> counts_;
  Count* last_ = nullptr;
};

}  // namespace hearthwall::querylog
