#pragma once
// The filter engine: one configuration and one category index compiled into lookup tables, and
// the decision for one queried name, one client and one moment (allow, block and why, or a
// SafeSearch rewrite). An engine never changes once built; copies share one immutable store, so
// any number of query threads evaluate on it at once without locks. To change anything the
// owner builds a new engine and swaps it in; evaluations under way finish on the old one.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/CategoryIndex.h"
#include "core/DomainTable.h"
#include "core/Enumerations.h"
#include "core/FilterConfiguration.h"
#include "core/MACAddress.h"
#include "base/Moment.h"
#include "core/Schedule.h"
#include "base/UUID.h"

namespace hearthwall {

class Calendar;

struct FilterVerdict {
  struct Action {
    enum class Kind { rewrite, allow, block };
    Kind kind = Kind::allow;
    // The SafeSearch host to answer with; empty unless kind is rewrite.
    std::string to;

    static Action rewrite(std::string to) { return Action{Kind::rewrite, std::move(to)}; }
    static Action allow() { return Action{Kind::allow, {}}; }
    static Action block() { return Action{Kind::block, {}}; }

    friend bool operator==(const Action& a, const Action& b) {
      return a.kind == b.kind && (a.kind != Kind::rewrite || a.to == b.to);
    }
  };

  struct Reason {
    enum class Kind {
      category,
      schedule,
      none,
      deviceBlocked,
      devicePaused,
      domainRule,
      allowListMode,
      safeSearch,
      filterUnavailable
    };
    Kind kind = Kind::none;
    // The category that matched; meaningful only for kind category.
    BlockCategory matchedCategory = BlockCategory::adult;
    // The blocking schedule's name; meaningful only for kind schedule.
    std::string scheduleName;

    // A reason without payload.
    static Reason of(Kind kind) { return Reason{kind, BlockCategory::adult, {}}; }
    static Reason category(BlockCategory matched) { return Reason{Kind::category, matched, {}}; }
    static Reason schedule(std::string name) { return Reason{Kind::schedule, BlockCategory::adult, std::move(name)}; }
    static Reason none() { return of(Kind::none); }
    static Reason deviceBlocked() { return of(Kind::deviceBlocked); }
    static Reason devicePaused() { return of(Kind::devicePaused); }
    static Reason domainRule() { return of(Kind::domainRule); }
    static Reason allowListMode() { return of(Kind::allowListMode); }
    static Reason safeSearch() { return of(Kind::safeSearch); }
    static Reason filterUnavailable() { return of(Kind::filterUnavailable); }

    friend bool operator==(const Reason& a, const Reason& b) {
      if (a.kind != b.kind) return false;
      if (a.kind == Kind::category) return a.matchedCategory == b.matchedCategory;
      if (a.kind == Kind::schedule) return a.scheduleName == b.scheduleName;
      return true;
    }
  };

  Action action;
  Reason reason;
  // The configuration's device entry that owns the client MAC; nothing for an unlisted client.
  std::optional<UUID> deviceID;
  // The rule that decided, where one did.
  std::optional<UUID> ruleID;

  // What the verdict stands for in the query log.
  QueryResult queryResult() const noexcept;

  friend bool operator==(const FilterVerdict&, const FilterVerdict&) = default;
};

std::ostream& operator<<(std::ostream& out, const FilterVerdict& verdict);

// Exact-text domain keys, each with the rule id of its first entry; looked up by suffix.
class DomainRuleMap {
 public:
  DomainRuleMap() = default;
  // The first occurrence of a domain keeps its rule id. Empty domains and domains longer than
  // 255 bytes are left out: no queried name can equal them.
  explicit DomainRuleMap(const std::vector<FilterConfiguration::DomainRule>& rules);

  bool empty() const noexcept { return table_.empty(); }
  std::size_t size() const noexcept { return table_.size(); }
  // The entry whose key equals the name exactly, or nullptr. The pointee may hold no rule id.
  const std::optional<UUID>* find(const HashedDomain& domain) const noexcept {
    const std::optional<std::uint32_t> index = table_.find(domain);
    return index ? &ruleIDs_[*index] : nullptr;
  }
  const std::optional<UUID>* find(std::string_view domain) const noexcept { return find(HashedDomain(domain)); }
  // Visits every key with its entry, in the order of first occurrence.
  template <class Visit>
  void forEach(Visit&& visit) const {
    table_.forEach([&](std::string_view domain, std::uint32_t index) { visit(domain, ruleIDs_[index]); });
  }

 private:
  DomainTable<std::uint32_t> table_;
  std::vector<std::optional<UUID>> ruleIDs_;
};

class FilterEngine {
 public:
  struct CompiledPolicy {
    CompiledPolicy() = default;
    explicit CompiledPolicy(const FilterConfiguration::Policy& policy);

    DomainRuleMap blocked;
    DomainRuleMap allowed;
    std::vector<FilterConfiguration::CategoryRule> categories;  // in the policy's order
    std::optional<bool> safeSearch;                             // nothing: inherit
    bool allowListMode = false;
    std::vector<ScheduleWindow> schedules;  // in the policy's order
    CategoryMask categoryMask = 0;          // every category of `categories`
  };

  struct CompiledDevice {
    UUID id;
    std::optional<UUID> profileID;
    bool isBlocked = false;
    std::optional<Moment> pausedUntil;
    CompiledPolicy policy;
    // The profile's compiled policy when `profileID` names one of the configuration's profiles.
    const CompiledPolicy* person = nullptr;
  };

  // Accepts any document, valid or not, and cannot fail.
  FilterEngine(const FilterConfiguration& configuration, CategoryIndex categoryIndex);

  // The decision for `domain` (lowercase, no trailing dot, compared exactly) asked by the client
  // with `clientMAC` (nothing when the client's address is not known) at `moment`.
  FilterVerdict evaluate(std::string_view domain, const std::optional<MACAddress>& clientMAC, Moment moment) const;

  // The id of the device entry registered under the address; nothing for no address.
  std::optional<UUID> deviceID(const std::optional<MACAddress>& clientMAC) const;

  FailMode failMode() const noexcept;
  const CategoryIndex& categoryIndex() const noexcept;
  const Calendar& calendar() const noexcept;
  const std::unordered_map<MACAddress, std::shared_ptr<const CompiledDevice>>& devicesByMAC() const noexcept;
  const std::unordered_map<UUID, CompiledPolicy>& profiles() const noexcept;
  const CompiledPolicy& defaultPolicy() const noexcept;

 private:
  struct Store;
  std::shared_ptr<const Store> store_;
};

}  // namespace hearthwall
