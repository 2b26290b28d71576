#pragma once
// A device's hardware address: the identity by which configurations, the engine, the daemon's
// status and discovery know a device. An immutable value, usable from any thread.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace hearthwall {

struct MACAddress {
  // The six octets in transmission order.
  std::array<std::uint8_t, 6> bytes{};

  // Six hexadecimal groups separated by ":" and/or "-" (empty groups skipped), or twelve digits
  // without separators; blanks around the text (not line breaks) are ignored.
  static std::optional<MACAddress> parse(std::string_view text);
  // Exactly six octets; any other length gives nothing.
  static std::optional<MACAddress> fromBytes(std::span<const std::uint8_t> octets);

  // "3c:22:fb:01:a0:7e": the only form the system writes.
  std::string description() const;
  // The maker's prefix, "3C22FB".
  std::string ouiPrefix() const;
  // Bit 0x02 of the first octet: addresses devices randomise for privacy.
  bool isLocallyAdministered() const { return (bytes[0] & 0x02) != 0; }

  friend auto operator<=>(const MACAddress&, const MACAddress&) = default;
  friend bool operator==(const MACAddress&, const MACAddress&) = default;
};

// JSON: the text form; a string that does not parse fails with DecodingError dataCorrupted
// "Invalid MAC address: <string>".
void to_json(nlohmann::json& json, const MACAddress& address);
void from_json(const nlohmann::json& json, MACAddress& address);

}  // namespace hearthwall

template <>
struct std::hash<hearthwall::MACAddress> {
  std::size_t operator()(const hearthwall::MACAddress& address) const noexcept;
};
