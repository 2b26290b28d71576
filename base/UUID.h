#pragma once
// A 16-byte identifier. Parses either letter case; prints the 36-character upper-case form.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hearthwall {

struct UUID {
  std::array<std::uint8_t, 16> bytes{};

  // A random (version 4) identifier.
  static UUID random();
  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" in either case; anything else gives nothing.
  static std::optional<UUID> parse(std::string_view text);
  std::string description() const;

  friend auto operator<=>(const UUID&, const UUID&) = default;
  friend bool operator==(const UUID&, const UUID&) = default;
};

}  // namespace hearthwall

template <>
struct std::hash<hearthwall::UUID> {
  std::size_t operator()(const hearthwall::UUID& id) const noexcept;
};
