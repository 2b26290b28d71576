#include "HearthwallDNS/BlocklistCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "HearthwallDNS/BlocklistParser.h"
#include "core/Json.h"
#include "platform/AtomicFile.h"

namespace hearthwall {

namespace {

// The whole content of a regular file, or nothing when it cannot be read.
std::optional<std::string> readRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        content = std::move(bytes);
        break;
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return content;
}

// The mode a file created by this process gets by default: 0666 narrowed by the umask, read
// without changing it (umask() would race with other threads creating files).
mode_t defaultFileMode() {
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      break;
    }
  }
  return 0666 & ~mask;
}

// A name with its first eight bytes as a big-endian number, so most comparisons of a sort are one
// integer comparison instead of two memory reads.
struct SortKey {
  std::uint64_t prefix;
  std::string_view name;

  explicit SortKey(std::string_view text) : prefix(0), name(text) {
    for (std::size_t i = 0; i < 8; ++i) {
      prefix = prefix << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    }
  }
  friend bool operator<(const SortKey& a, const SortKey& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.name < b.name;
  }
};

}  // namespace

void to_json(nlohmann::json& json, const BlocklistMetadata& metadata) {
  json = nlohmann::json::object();
  json["url"] = metadata.url;
  json["lastUpdated"] = metadata.lastUpdated;
  json["domainCount"] = metadata.domainCount;
}

void from_json(const nlohmann::json& json, BlocklistMetadata& metadata) {
  requireObject(json, "BlocklistMetadata");
  metadata.url = decodeRequired<URL>(json, "url");
  metadata.lastUpdated = decodeRequired<Moment>(json, "lastUpdated");
  metadata.domainCount = decodeRequired<std::int64_t>(json, "domainCount");
}

std::pair<std::string, std::string> BlocklistCache::cacheURLs(BlockCategory category) const {
  std::string base = directory_;
  if (!base.empty() && base.back() != '/') base += '/';
  base += toStored(category);
  return {base + ".txt", base + ".json"};
}

std::optional<BlocklistCache::Entry> BlocklistCache::load(const BlocklistSource& source) const {
  const auto [listPath, metadataPath] = cacheURLs(source.category);
  const auto metadataBytes = readRegularFile(metadataPath);
  if (!metadataBytes) return std::nullopt;
  BlocklistMetadata metadata;
  try {
    metadata = decodeDocument<BlocklistMetadata>(*metadataBytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!(metadata.url == source.url)) return std::nullopt;

  auto text = readRegularFile(listPath);
  if (!text || !BlocklistParser::isValidUTF8(*text)) return std::nullopt;
  // The file is the cache's own output: its lines are taken as they are, not parsed again.
  CategoryIndex::Builder builder(static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) + 1);
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view piece = rest.substr(0, end);
    if (!piece.empty()) builder.add(source.category, piece);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  text.reset();
  return Entry{std::move(builder).buildWithoutBuiltIns(), std::move(metadata)};
}

void BlocklistCache::store(const CategoryIndex& names, const BlocklistMetadata& metadata,
                           BlockCategory category) const {
  const auto [listPath, metadataPath] = cacheURLs(category);
  ensureDirectory(directory_, 0700);
  const mode_t mode = defaultFileMode();
  writeFileAtomically(listPath, listText(names, category), mode);
  writeFileAtomically(metadataPath, metadataText(metadata), mode);
}

std::string BlocklistCache::listText(const CategoryIndex& names, BlockCategory category) {
  std::vector<SortKey> keys;
  keys.reserve(names.domainCount(category));
  std::size_t bytes = 0;
  names.forEachDomain(category, [&](std::string_view name) {
    keys.emplace_back(name);
    bytes += name.size() + 1;
  });
  std::sort(keys.begin(), keys.end());
  std::string text;
  text.reserve(bytes);
  bool first = true;
  for (const auto& key : keys) {
    if (!first) text += '\n';
    text += key.name;
    first = false;
  }
  return text;
}

std::string BlocklistCache::metadataText(const BlocklistMetadata& metadata) {
  nlohmann::ordered_json json;
  json["url"] = metadata.url.absoluteString();
  json["lastUpdated"] = metadata.lastUpdated.sinceReference;
  json["domainCount"] = metadata.domainCount;
  return json.dump();
}

}  // namespace hearthwall
