#pragma once
// The vendor table: the maker of a network card from the first three bytes of its MAC address (the
// IEEE's organizationally unique identifier). Its file "oui.tsv" is generated at build time from
// the IEEE registry that Debian's ieee-data package installs (resources/make-oui-table.awk). The
// app loads it once and hands it to every scan; once built it never changes, so any thread may
// read it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/Error.h"
#include "core/MACAddress.h"

namespace hearthwall {

enum class OUIDatabaseErrorKind {
  // No candidate directory holds "oui.tsv": "oui.tsv missing from HearthwallDiscovery resources".
  missing,
  // The file exists but cannot be read, or is not UTF-8 text: "<path>: <reason>".
  unreadable,
};
using OUIDatabaseError = TypedError<OUIDatabaseErrorKind>;

class OUIDatabase final {
 public:
  // The table's file name inside a resource directory.
  static constexpr std::string_view fileName = "oui.tsv";

  // The directories searched for the table, in order: the build tree's copy (so tests and
  // programs run from the build find the table they were built with), then the install prefix's
  // share/hearthwall.
  static std::vector<std::filesystem::path> resourceDirectories();

  // The table from the first of `directories` that holds the file. Throws OUIDatabaseError; the
  // caller shows it and scans without vendor names.
  static std::shared_ptr<const OUIDatabase> load(const std::vector<std::filesystem::path>& directories);
  static std::shared_ptr<const OUIDatabase> load() { return load(resourceDirectories()); }

  // The table of a file's text: per line a hexadecimal prefix, a tab, and the vendor name (the
  // rest of the line, unchanged). Lines without a tab, with an empty prefix or one that is not a
  // hexadecimal number of 32 bits are skipped; a later line for a prefix replaces an earlier one.
  explicit OUIDatabase(std::string_view text);

  // The cleaned vendor of `mac`'s 24-bit prefix; nothing for a locally administered (private or
  // randomised) address or a prefix not in the table.
  std::optional<std::string> vendor(const MACAddress& mac) const;

  // Prefix value to raw vendor name, as the file has them.
  const std::unordered_map<std::uint32_t, std::string>& vendors() const { return vendors_; }

  // `name` without company-form suffixes (", Inc.", " Co., Ltd.", " Technology", ...): passes over
  // the list until one removes nothing; a suffix goes only when the name is more than two
  // characters longer than it, so a name is never cut below three characters.
  static std::string cleanVendorName(std::string_view name);

 private:
  std::unordered_map<std::uint32_t, std::string> vendors_;
};

}  // namespace hearthwall
