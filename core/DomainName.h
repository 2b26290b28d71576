#pragma once
// Domain names in the one canonical form in which the system stores, compares and looks them up,
// and the parent suffixes under which the engine looks a queried name up. Pure functions without
// state: any thread may call them at once.
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hearthwall::DomainName {

// The canonical form of what a parent typed, a configuration carries or a list line holds:
// lowercase ASCII labels of letters, digits, "-" and "_", at least two of them ("localhost" aside),
// at most 253 characters. Schemes, user information, ports, paths, a leading "*." and one trailing
// "." are dropped; names in other scripts come back in their IDNA (xn--) form. Nothing when the
// text cannot be made into such a name.
std::optional<std::string> normalize(std::string_view text);

// The name itself, then the part after each ".", ending with the last label alone
// ("a.b.c" gives "a.b.c", "b.c", "c"). The views refer to `name`; nothing is checked, so callers
// hand over canonical names. An empty name gives one empty entry.
std::vector<std::string_view> candidates(std::string_view name);

// The same sequence as `candidates` without allocating, for the per-query path:
//   for (std::string_view suffix : DomainName::suffixes(name)) { ... }
class Suffixes {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = const std::string_view&;

    iterator() = default;
    explicit iterator(std::string_view current) : current_(current), done_(false) {}

    reference operator*() const { return current_; }
    pointer operator->() const { return &current_; }
    iterator& operator++() {
      const auto dot = current_.find('.');
      if (dot == std::string_view::npos) {
        done_ = true;
        current_ = {};
      } else {
        current_.remove_prefix(dot + 1);
      }
      return *this;
    }
    iterator operator++(int) {
      auto copy = *this;
      ++*this;
      return copy;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.done_ == b.done_ && (a.done_ || a.current_.data() == b.current_.data());
    }

   private:
    std::string_view current_{};
    bool done_ = true;
  };

  explicit Suffixes(std::string_view name) : name_(name) {}
  iterator begin() const { return iterator(name_); }
  iterator end() const { return iterator(); }

 private:
  std::string_view name_;
};

inline Suffixes suffixes(std::string_view name) { return Suffixes(name); }

}  // namespace hearthwall::DomainName
