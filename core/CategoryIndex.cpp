#include "core/CategoryIndex.h"

#include <array>
#include <bit>

#include "core/BlocklistSources.h"

namespace hearthwall {

namespace {
constexpr std::size_t categoryCount = 8;
static_assert(static_cast<std::size_t>(BlockCategory::vpnProxy) + 1 == categoryCount,
              "one mask bit per category");

CategoryMask orMasks(CategoryMask held, CategoryMask added) { return static_cast<CategoryMask>(held | added); }
}  // namespace

struct CategoryIndex::Store {
  DomainTable<CategoryMask> domains;
  std::array<std::size_t, categoryCount> counts{};
  std::set<BlockCategory> unavailable;
  CategoryMask unavailableMask = 0;
  CategoryMask populatedMask = 0;
};

struct CategoryIndex::Builder::State {
  explicit State(std::size_t expected) : domains(expected) {}
  DomainTable<CategoryMask>::Builder domains;
  std::set<BlockCategory> unavailable;
};

CategoryIndex::Builder::Builder(std::size_t expectedDomains) : state_(std::make_unique<State>(expectedDomains)) {}
CategoryIndex::Builder::Builder(Builder&&) noexcept = default;
CategoryIndex::Builder& CategoryIndex::Builder::operator=(Builder&&) noexcept = default;
CategoryIndex::Builder::~Builder() = default;

bool CategoryIndex::Builder::add(BlockCategory category, std::string_view domain) {
  return state_->domains.insert(domain, categoryBit(category), orMasks);
}

void CategoryIndex::Builder::addAll(BlockCategory category, const CategoryIndex& from) {
  from.forEachDomain(category, [&](std::string_view name) { add(category, name); });
}

void CategoryIndex::Builder::markUnavailable(BlockCategory category) { state_->unavailable.insert(category); }

CategoryIndex CategoryIndex::Builder::build() && {
  for (const auto& [category, names] : Blocklists::builtInDomains()) {
    for (const std::string& name : names) add(category, name);
  }
  return std::move(*this).buildWithoutBuiltIns();
}

CategoryIndex CategoryIndex::Builder::buildWithoutBuiltIns() && {
  auto store = std::make_shared<Store>();
  store->domains = std::move(state_->domains).build();
  store->unavailable = std::move(state_->unavailable);
  state_.reset();
  store->domains.forEach([&](std::string_view, CategoryMask mask) {
    for (std::size_t i = 0; i < categoryCount; ++i) store->counts[i] += (mask >> i) & 1u;
    store->populatedMask = orMasks(store->populatedMask, mask);
  });
  for (const BlockCategory category : store->unavailable) {
    store->unavailableMask = orMasks(store->unavailableMask, categoryBit(category));
  }
  return CategoryIndex(std::move(store));
}

CategoryIndex::CategoryIndex(const std::map<BlockCategory, std::set<std::string>>& domains,
                             std::set<BlockCategory> unavailable) {
  std::size_t total = 0;
  for (const auto& [category, names] : domains) total += names.size();
  Builder builder(total);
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

std::size_t CategoryIndex::domainCount(BlockCategory category) const noexcept {
  return store_->counts[static_cast<std::size_t>(category)];
}

bool CategoryIndex::contains(BlockCategory category, std::string_view domain) const noexcept {
  return (categoriesOf(domain) & categoryBit(category)) != 0;
}

CategoryMask CategoryIndex::categoriesOf(const HashedDomain& domain) const noexcept {
  return store_->domains.find(domain).value_or(CategoryMask{0});
}

void CategoryIndex::prefetch(const HashedDomain& domain) const noexcept { store_->domains.prefetch(domain); }

const std::set<BlockCategory>& CategoryIndex::unavailable() const noexcept { return store_->unavailable; }
CategoryMask CategoryIndex::unavailableMask() const noexcept { return store_->unavailableMask; }
CategoryMask CategoryIndex::populatedMask() const noexcept { return store_->populatedMask; }
std::size_t CategoryIndex::distinctDomainCount() const noexcept { return store_->domains.size(); }
std::size_t CategoryIndex::memoryBytes() const noexcept { return store_->domains.memoryBytes(); }

const DomainTable<CategoryMask>& CategoryIndex::domainsTable() const noexcept { return store_->domains; }

}  // namespace hearthwall
