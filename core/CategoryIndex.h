#pragma once
// The domains of every blocked category (downloaded lists united with the library's built-in
// sets) and the categories whose list is unavailable. An index is built once, on one thread,
// through a Builder that takes names as a list parser produces them, and never changes after:
// copies share one immutable store, and any number of threads read it without locks. Owners
// that publish a new index swap the whole value (or a shared_ptr<const CategoryIndex>).
//
// Each category's list lives in a table of its own, shared (not copied) by every index built
// from it: when one list of several is replaced, the next index takes the other tables as they
// are, so memory holds two copies of the replaced list at most, never of all of them. The few
// names a category holds beyond its table (the built-in sets, mostly) sit in one small overlay
// table for all categories, so a lookup costs one probe of the overlay plus one probe per
// category asked about. Each list carries a filter beside its slots (about 10 bits a name),
// built with it and shared with it: most probes are for names a list lacks, and the filter
// answers those from a block far more likely to be cached than the slots.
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

inline constexpr CategoryMask allCategories = 0xFF;

class CategoryIndex {
 public:
  // One category's list: a set of names.
  using DomainSet = DomainTable<NoPayload>;

  class Builder {
   public:
    // `expectedDomains` sizes the table of the first category that gets its own table (a hint;
    // any number of names may be added).
    explicit Builder(std::size_t expectedDomains = 0);
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    ~Builder();

    // Adds one name to a category's set; adding a name again costs no memory. Names are taken
    // as given: callers hand over normalized names. An empty name or one longer than 255 bytes
    // is ignored and gives false.
    bool add(BlockCategory category, std::string_view domain);
    // Adds every name of `category` held by an existing index (e.g. a list unchanged since the
    // last build). While the builder holds no name of the category yet, the index's table is
    // shared, not copied: the call costs no memory whatever the size of the list.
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
  // The categories among `among` whose sets hold exactly this name; only their tables are probed.
  CategoryMask categoriesOf(const HashedDomain& domain, CategoryMask among = allCategories) const noexcept;
  CategoryMask categoriesOf(std::string_view domain, CategoryMask among = allCategories) const noexcept {
    return categoriesOf(HashedDomain(domain), among);
  }
  // Starts loading what a lookup of the name reads first in each list among `among` (its
  // filter's block), so several names can wait for memory together.
  void prefetch(const HashedDomain& domain, CategoryMask among = allCategories) const noexcept;
  // The categories among `among` that may hold the name: a superset of categoriesOf's answer
  // that reads only the lists' filters (small, and loaded by prefetch), which rule out nearly
  // every list that lacks the name. Starts loading the slots of the lists it leaves in, so that
  // categoriesOf(domain, likely) after it finds them on their way.
  CategoryMask likelyCategoriesOf(const HashedDomain& domain, CategoryMask among = allCategories) const noexcept;

  const std::set<BlockCategory>& unavailable() const noexcept;
  CategoryMask unavailableMask() const noexcept;
  // Categories that have at least one name.
  CategoryMask populatedMask() const noexcept;

  // Visits every name of the category's set once, in no particular order.
  template <class Visit>
  void forEachDomain(BlockCategory category, Visit&& visit) const {
    if (const DomainSet* list = listTable(category)) {
      list->forEach([&](std::string_view name, NoPayload) { visit(name); });
    }
    const CategoryMask bit = categoryBit(category);
    overlayTable().forEach([&](std::string_view name, CategoryMask mask) {
      if (mask & bit) visit(name);
    });
  }

  // Whether both indexes hold the very same table for the category's list (a shared list, not
  // merely equal names).
  bool sharesListWith(const CategoryIndex& other, BlockCategory category) const noexcept;

  // Distinct names over all categories (a walk over every table: for reports, not for queries),
  // and the bytes the index's tables hold.
  std::size_t distinctDomainCount() const;
  std::size_t memoryBytes() const noexcept;

 private:
  struct Store;
  explicit CategoryIndex(std::shared_ptr<const Store> store) : store_(std::move(store)) {}
  // The category's list table, or null.
  const DomainSet* listTable(BlockCategory category) const noexcept;
  const DomainTable<CategoryMask>& overlayTable() const noexcept;

  std::shared_ptr<const Store> store_;
};

}  // namespace hearthwall
