#pragma once
// The domains of every blocked category (downloaded lists united with the library's built-in
// sets) and the categories whose list is unavailable. An index is built once, on one thread,
// through a Builder that takes names as a list parser produces them, and never changes after:
// copies share one immutable store, and any number of threads read it without locks. Owners
// that publish a new index swap the whole value (or a shared_ptr<const CategoryIndex>).
//
// All categories share one table of names; each name carries a bitmask of its categories, so
// the filter engine asks one probe per candidate suffix whatever the number of category rules.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/DomainTable.h"
#include "core/Enumerations.h"

namespace hearthwall {

// One bit per BlockCategory, bit i for the case at position i of allCases<BlockCategory>().
using CategoryMask = std::uint8_t;

constexpr CategoryMask categoryBit(BlockCategory category) noexcept {
  return static_cast<CategoryMask>(1u << static_cast<unsigned>(category));
}

class CategoryIndex {
 public:
  class Builder {
   public:
    // `expectedDomains` sizes the table up front (a hint; any number of names may be added).
    explicit Builder(std::size_t expectedDomains = 0);
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    ~Builder();

    // Adds one name to a category's set; adding a name again (to any category) costs no
    // memory. Names are taken as given: callers hand over normalized names. An empty name or
    // one longer than 255 bytes is ignored and gives false.
    bool add(BlockCategory category, std::string_view domain);
    // Adds every name of `category` held by an existing index (e.g. a list unchanged since the
    // last build), without the caller keeping its own copy of the names.
    void addAll(BlockCategory category, const CategoryIndex& from);
    void markUnavailable(BlockCategory category);

    // The index: everything added, united with the built-in sets, and the unavailable
    // categories. The builder is spent afterwards.
    CategoryIndex build() &&;
    // The same without the built-in sets.
    CategoryIndex buildWithoutBuiltIns() &&;

   private:
    struct State;
    std::unique_ptr<State> state_;
  };

  // The same as empty(): no domains at all and nothing unavailable.
  CategoryIndex();

  // The given sets united with the built-in sets; `unavailable` taken unchanged.
  CategoryIndex(const std::map<BlockCategory, std::set<std::string>>& domains, std::set<BlockCategory> unavailable);

  // The shared index without any domain (not even the built-in sets) and nothing unavailable.
  static const CategoryIndex& empty();

  // Names in the category's set; 0 for a category without one.
  std::size_t domainCount(BlockCategory category) const noexcept;
  // Whether the category's set holds exactly this name.
  bool contains(BlockCategory category, std::string_view domain) const noexcept;
  // The categories whose sets hold exactly this name.
  CategoryMask categoriesOf(const HashedDomain& domain) const noexcept;
  CategoryMask categoriesOf(std::string_view domain) const noexcept { return categoriesOf(HashedDomain(domain)); }
  // Starts loading what categoriesOf(domain) will read, so several names can wait for memory together.
  void prefetch(const HashedDomain& domain) const noexcept;

  const std::set<BlockCategory>& unavailable() const noexcept;
  CategoryMask unavailableMask() const noexcept;
  // Categories that have at least one name.
  CategoryMask populatedMask() const noexcept;

  // Visits every name of the category's set, in no particular order.
  template <class Visit>
  void forEachDomain(BlockCategory category, Visit&& visit) const {
    const CategoryMask bit = categoryBit(category);
    domainsTable().forEach([&](std::string_view name, CategoryMask mask) {
      if (mask & bit) visit(name);
    });
  }

  // Distinct names over all categories, and the bytes the index holds for them.
  std::size_t distinctDomainCount() const noexcept;
  std::size_t memoryBytes() const noexcept;

 private:
  struct Store;
  explicit CategoryIndex(std::shared_ptr<const Store> store) : store_(std::move(store)) {}
  const DomainTable<CategoryMask>& domainsTable() const noexcept;

  std::shared_ptr<const Store> store_;
};

}  // namespace hearthwall
