#include "HearthwallDiscovery/OUIDatabase.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "HearthwallDiscovery/TextHelpers.h"
#include "base/UTF8.h"

#ifndef HEARTHWALL_BUILD_DATA_DIR
#define HEARTHWALL_BUILD_DATA_DIR ""
#endif
#ifndef HEARTHWALL_INSTALL_DATA_DIR
#define HEARTHWALL_INSTALL_DATA_DIR "/usr/local/share/hearthwall"
#endif

namespace hearthwall {
namespace {

// The IEEE registry lists about 32,000 large blocks; room for growth is reserved once.
constexpr std::size_t expectedEntries = 45000;

constexpr std::array<std::string_view, 20> companySuffixes{
    ", Inc.",   " Inc.",    ", Inc",         " Inc",        " Co., Ltd.",   " Co.,Ltd.", " Co., Ltd",
    " Co.,Ltd", ", Ltd.",   " Ltd.",         " Ltd",        " Corporation", " Corp.",    " LLC",
    " GmbH",    " Limited", " Technologies", " Technology", " Electronics", ","};

std::optional<std::uint32_t> parsePrefix(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::filesystem::path> OUIDatabase::resourceDirectories() {
  std::vector<std::filesystem::path> directories;
  if (std::string_view(HEARTHWALL_BUILD_DATA_DIR).size() > 0) directories.emplace_back(HEARTHWALL_BUILD_DATA_DIR);
  directories.emplace_back(HEARTHWALL_INSTALL_DATA_DIR);
  return directories;
}

std::shared_ptr<const OUIDatabase> OUIDatabase::load(const std::vector<std::filesystem::path>& directories) {
  for (const auto& directory : directories) {
    const auto path = directory / fileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) continue;

    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
      throw OUIDatabaseError(OUIDatabaseErrorKind::unreadable, path.string() + ": " + std::strerror(errno));
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) throw OUIDatabaseError(OUIDatabaseErrorKind::unreadable, path.string() + ": read failed");
    if (!UTF8::isValid(text)) {
      throw OUIDatabaseError(OUIDatabaseErrorKind::unreadable, path.string() + ": not UTF-8 text");
    }
    return std::make_shared<const OUIDatabase>(text);
  }
  throw OUIDatabaseError(OUIDatabaseErrorKind::missing, "oui.tsv missing from HearthwallDiscovery resources");
}

OUIDatabase::OUIDatabase(std::string_view text) {
  vendors_.reserve(expectedEntries);
  while (!text.empty()) {
    const auto lineEnd = text.find('\n');
    const std::string_view line = text.substr(0, lineEnd);
    text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);

    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const auto prefix = parsePrefix(line.substr(0, tab));
    if (!prefix) continue;
    vendors_.insert_or_assign(*prefix, std::string(line.substr(tab + 1)));
  }
}

std::optional<std::string> OUIDatabase::vendor(const MACAddress& mac) const {
  if (mac.isLocallyAdministered()) return std::nullopt;
  const std::uint32_t key = (std::uint32_t{mac.bytes[0]} << 16) | (std::uint32_t{mac.bytes[1]} << 8) | mac.bytes[2];
  const auto found = vendors_.find(key);
  if (found == vendors_.end()) return std::nullopt;
  return cleanVendorName(found->second);
}

std::string OUIDatabase::cleanVendorName(std::string_view name) {
  std::string result(name);
  for (bool removed = true; removed;) {
    removed = false;
    for (const std::string_view suffix : companySuffixes) {
      if (text::characterCount(result) > suffix.size() + 2 && std::string_view(result).ends_with(suffix)) {
        result.resize(result.size() - suffix.size());
        result = std::string(text::trimSpacesAndTabs(result));
        removed = true;
      }
    }
  }
  return result;
}

}  // namespace hearthwall
