#include "core/CategoryIndex.h"

#include <array>
#include <bit>
#include <optional>
#include <utility>

#include "core/BlocklistSources.h"

namespace hearthwall {

namespace {
constexpr std::size_t categoryCount = 8;
static_assert(static_cast<std::size_t>(BlockCategory::vpnProxy) + 1 == categoryCount, "one mask bit per category");

CategoryMask orMasks(CategoryMask held, CategoryMask added) { return static_cast<CategoryMask>(held | added); }
NoPayload keep(NoPayload held, NoPayload) { return held; }

std::size_t slot(BlockCategory category) { return static_cast<std::size_t>(category); }

bool storable(std::string_view name) { return !name.empty() && name.size() <= DomainTable<NoPayload>::maxNameLength; }

// The overlay usually holds a few dozen built-in names and is probed for every candidate name:
// a low load keeps its misses short. A large one (names added on top of shared lists) saves room.
constexpr std::size_t smallOverlay = 4096;

// Lists are probed once per candidate name and category, and most probes miss. A filter of 10
// bits a name (1.25 bytes, about 1.5% false hits) answers nearly all misses from a block that
// stays in cache while the slots do not; so the slots may run at 75% load (whose misses scan
// longer runs), and the two together take less room than slots at 60% alone.
constexpr unsigned listLoadPercent = 75;
constexpr unsigned listFilterBitsPerName = 10;
}  // namespace

struct CategoryIndex::Store {
  // Null for a category without a list table; never an empty table.
  std::array<std::shared_ptr<const DomainSet>, categoryCount> lists;
  // Names beyond the list tables: bit c of a name is set only when lists[c] lacks the name, so
  // no category holds a name twice.
  DomainTable<CategoryMask> overlay;
  std::array<std::size_t, categoryCount> counts{};
  std::set<BlockCategory> unavailable;
  CategoryMask unavailableMask = 0;
  CategoryMask populatedMask = 0;
  CategoryMask listMask = 0;     // categories with a list table
  CategoryMask overlayMask = 0;  // categories with names in the overlay
};

// Per category: nothing yet, a table shared from another index (names added later go to the
// overlay), or a table of the builder's own.
struct CategoryIndex::Builder::State {
  explicit State(std::size_t expectedDomains) : expected(expectedDomains) {}
  std::size_t expected;
  std::array<std::shared_ptr<const DomainSet>, categoryCount> shared;
  std::array<std::optional<DomainSet::Builder>, categoryCount> own;
  DomainTable<CategoryMask>::Builder overlay;
  std::set<BlockCategory> unavailable;

  // Enters a name the caller checked with storable(). A category without names so far gets a
  // table of its own, or, with `overlayIfNew`, an overlay entry (for the final few built-ins).
  bool place(BlockCategory category, std::string_view name, bool overlayIfNew) {
    const std::size_t c = slot(category);
    if (own[c]) return own[c]->insert(name, NoPayload{}, keep);
    if (shared[c]) {
      if (shared[c]->contains(name)) return true;
      return overlay.insert(name, categoryBit(category), orMasks);
    }
    if (overlayIfNew) return overlay.insert(name, categoryBit(category), orMasks);
    own[c].emplace(std::exchange(expected, 0));
    return own[c]->insert(name, NoPayload{}, keep);
  }
};

CategoryIndex::Builder::Builder(std::size_t expectedDomains) : state_(std::make_unique<State>(expectedDomains)) {}
CategoryIndex::Builder::Builder(Builder&&) noexcept = default;
CategoryIndex::Builder& CategoryIndex::Builder::operator=(Builder&&) noexcept = default;
CategoryIndex::Builder::~Builder() = default;

bool CategoryIndex::Builder::add(BlockCategory category, std::string_view domain) {
  if (!storable(domain)) return false;
  return state_->place(category, domain, false);
}

void CategoryIndex::Builder::addAll(BlockCategory category, const CategoryIndex& from) {
  State& state = *state_;
  const std::size_t c = slot(category);
  const std::shared_ptr<const DomainSet>& table = from.store_->lists[c];
  if (table && !state.own[c] && !state.shared[c]) {
    state.shared[c] = table;
  } else if (table && table != state.shared[c]) {
    table->forEach([&](std::string_view name, NoPayload) { state.place(category, name, false); });
  }
  const CategoryMask bit = categoryBit(category);
  from.store_->overlay.forEach([&](std::string_view name, CategoryMask mask) {
    if (mask & bit) state.place(category, name, false);
  });
}

void CategoryIndex::Builder::markUnavailable(BlockCategory category) { state_->unavailable.insert(category); }

CategoryIndex CategoryIndex::Builder::build() && {
  for (const auto& [category, names] : Blocklists::builtInDomains()) {
    for (const std::string& name : names) {
      if (storable(name)) state_->place(category, name, true);
    }
  }
  return std::move(*this).buildWithoutBuiltIns();
}

CategoryIndex CategoryIndex::Builder::buildWithoutBuiltIns() && {
  State& state = *state_;
  auto store = std::make_shared<Store>();
  for (std::size_t c = 0; c < categoryCount; ++c) {
    std::shared_ptr<const DomainSet> table = std::move(state.shared[c]);
    if (state.own[c]) {
      table = std::make_shared<const DomainSet>(std::move(*state.own[c]).build(listLoadPercent, listFilterBitsPerName));
      state.own[c].reset();
    }
    if (!table || table->empty()) continue;
    store->counts[c] = table->size();
    store->listMask = orMasks(store->listMask, static_cast<CategoryMask>(1u << c));
    store->lists[c] = std::move(table);
  }
  store->overlay = std::move(state.overlay).build(state.overlay.size() <= smallOverlay ? 50 : 75);
  store->unavailable = std::move(state.unavailable);
  state_.reset();
  store->overlay.forEach([&](std::string_view, CategoryMask mask) {
    for (std::size_t c = 0; c < categoryCount; ++c) store->counts[c] += (mask >> c) & 1u;
    store->overlayMask = orMasks(store->overlayMask, mask);
  });
  for (std::size_t c = 0; c < categoryCount; ++c) {
    if (store->counts[c] != 0) store->populatedMask = orMasks(store->populatedMask, static_cast<CategoryMask>(1u << c));
  }
  for (const BlockCategory category : store->unavailable) {
    store->unavailableMask = orMasks(store->unavailableMask, categoryBit(category));
  }
  return CategoryIndex(std::move(store));
}

CategoryIndex::CategoryIndex(const std::map<BlockCategory, std::set<std::string>>& domains,
                             std::set<BlockCategory> unavailable) {
  Builder builder;
  for (const auto& [category, names] : domains) {
    for (const std::string& name : names) builder.add(category, name);
  }
  for (const BlockCategory category : unavailable) builder.markUnavailable(category);
  *this = std::move(builder).build();
}

CategoryIndex::CategoryIndex() : CategoryIndex(empty()) {}

const CategoryIndex& CategoryIndex::empty() {
  static const CategoryIndex index = Builder().buildWithoutBuiltIns();
  return index;
}

std::size_t CategoryIndex::domainCount(BlockCategory category) const noexcept { return store_->counts[slot(category)]; }

bool CategoryIndex::contains(BlockCategory category, std::string_view domain) const noexcept {
  return categoriesOf(domain, categoryBit(category)) != 0;
}

CategoryMask CategoryIndex::categoriesOf(const HashedDomain& domain, CategoryMask among) const noexcept {
  const Store& store = *store_;
  CategoryMask found = 0;
  if (among & store.overlayMask) {
    if (const auto mask = store.overlay.find(domain)) found = static_cast<CategoryMask>(*mask & among);
  }
  for (unsigned rest = among & store.listMask; rest != 0; rest &= rest - 1) {
    const auto c = static_cast<unsigned>(std::countr_zero(rest));
    if (store.lists[c]->contains(domain)) found = orMasks(found, static_cast<CategoryMask>(1u << c));
  }
  return found;
}

void CategoryIndex::prefetch(const HashedDomain& domain, CategoryMask among) const noexcept {
  const Store& store = *store_;
  for (unsigned rest = among & store.listMask; rest != 0; rest &= rest - 1) {
    store.lists[static_cast<unsigned>(std::countr_zero(rest))]->prefetch(domain);
  }
}

CategoryMask CategoryIndex::likelyCategoriesOf(const HashedDomain& domain, CategoryMask among) const noexcept {
  const Store& store = *store_;
  auto likely = static_cast<CategoryMask>(among & store.overlayMask);
  for (unsigned rest = among & store.listMask; rest != 0; rest &= rest - 1) {
    const auto c = static_cast<unsigned>(std::countr_zero(rest));
    if (store.lists[c]->mayContain(domain)) {
      store.lists[c]->prefetchSlot(domain);
      likely = orMasks(likely, static_cast<CategoryMask>(1u << c));
    }
  }
  return likely;
}

const std::set<BlockCategory>& CategoryIndex::unavailable() const noexcept { return store_->unavailable; }
CategoryMask CategoryIndex::unavailableMask() const noexcept { return store_->unavailableMask; }
CategoryMask CategoryIndex::populatedMask() const noexcept { return store_->populatedMask; }

bool CategoryIndex::sharesListWith(const CategoryIndex& other, BlockCategory category) const noexcept {
  const auto& mine = store_->lists[slot(category)];
  return mine && mine == other.store_->lists[slot(category)];
}

std::size_t CategoryIndex::distinctDomainCount() const {
  const Store& store = *store_;
  // A name counts in the first table that holds it.
  auto inListBefore = [&](std::string_view name, std::size_t end) {
    const HashedDomain hashed(name);
    for (std::size_t c = 0; c < end; ++c) {
      if (store.lists[c] && store.lists[c]->contains(hashed)) return true;
    }
    return false;
  };
  std::size_t total = 0;
  for (std::size_t c = 0; c < categoryCount; ++c) {
    if (!store.lists[c]) continue;
    store.lists[c]->forEach([&](std::string_view name, NoPayload) { total += inListBefore(name, c) ? 0 : 1; });
  }
  store.overlay.forEach(
      [&](std::string_view name, CategoryMask) { total += inListBefore(name, categoryCount) ? 0 : 1; });
  return total;
}

std::size_t CategoryIndex::memoryBytes() const noexcept {
  std::size_t bytes = store_->overlay.memoryBytes();
  for (const auto& table : store_->lists) {
    if (table) bytes += table->memoryBytes();
  }
  return bytes;
}

const CategoryIndex::DomainSet* CategoryIndex::listTable(BlockCategory category) const noexcept {
  return store_->lists[slot(category)].get();
}

const DomainTable<CategoryMask>& CategoryIndex::overlayTable() const noexcept { return store_->overlay; }

}  // namespace hearthwall
