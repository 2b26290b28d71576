#include "HearthwallDNS/BlocklistCache.h"

#include <algorithm>
#include <new>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/UTF8.h"
#include "base/Json.h"
#include "platform/AtomicFile.h"
#include "platform/Files.h"

namespace hearthwall {

namespace {

// The whole content of a small regular file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path) {
  std::string content;
  const bool read = readFileInBlocks(
      path, [](std::size_t) {},
      [&](std::string& pending, bool atEnd) {
        if (atEnd) content = std::move(pending);
        return true;
      });
  if (!read) return std::nullopt;
  return content;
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

// Lists up to this many names are sorted whole; larger ones a slice of about this size at a time.
constexpr std::size_t sliceNames = std::size_t{1} << 16;
constexpr std::size_t maxSlices = 256;  // a slice number fits a byte
constexpr std::size_t samplesPerSlice = 32;

// Hands every name of the category to `emit` in ascending byte order. A large list is cut into
// slices at names drawn as a sample; each name's slice is noted in one byte, and each slice is
// gathered, sorted and emitted in turn, so no more than one slice's keys are held at once.
template <class Emit>
void forEachSortedName(const CategoryIndex& names, BlockCategory category, Emit&& emit) {
  const std::size_t count = names.domainCount(category);
  std::vector<SortKey> keys;
  auto sortAndEmit = [&] {
    std::sort(keys.begin(), keys.end());
    for (const SortKey& key : keys) emit(key.name);
  };
  if (count <= sliceNames) {
    keys.reserve(count);
    names.forEachDomain(category, [&](std::string_view name) { keys.emplace_back(name); });
    sortAndEmit();
    return;
  }

  const std::size_t slices = std::min(maxSlices, (count + sliceNames - 1) / sliceNames);
  const std::size_t stride = std::max<std::size_t>(1, count / (slices * samplesPerSlice));
  std::vector<SortKey> sample;
  std::size_t position = 0;
  names.forEachDomain(category, [&](std::string_view name) {
    if (position++ % stride == 0) sample.emplace_back(name);
  });
  std::sort(sample.begin(), sample.end());
  // bounds[k] is the smallest name of slice k + 1; the names are distinct, so the bounds ascend.
  std::vector<SortKey> bounds;
  for (std::size_t k = 1; k < slices; ++k) bounds.push_back(sample[k * sample.size() / slices]);
  std::vector<SortKey>().swap(sample);

  std::vector<std::uint8_t> sliceOf(count);
  std::vector<std::size_t> sliceSizes(slices);
  position = 0;
  names.forEachDomain(category, [&](std::string_view name) {
    if (position >= count) return;
    const auto slice = static_cast<std::size_t>(std::upper_bound(bounds.begin(), bounds.end(), SortKey(name)) -
                                                bounds.begin());
    sliceOf[position++] = static_cast<std::uint8_t>(slice);
    ++sliceSizes[slice];
  });
  keys.reserve(*std::max_element(sliceSizes.begin(), sliceSizes.end()));
  for (std::size_t slice = 0; slice < slices; ++slice) {
    keys.clear();
    position = 0;
    names.forEachDomain(category, [&](std::string_view name) {
      if (position < count && sliceOf[position++] == slice) keys.emplace_back(name);
    });
    sortAndEmit();
  }
}

// Hands `add` every piece between line feeds of the file (empty pieces dropped), block by block.
// False when the file cannot be read or is not UTF-8; `add` may have seen some pieces then.
// `opened` receives the file's size first.
template <class Opened, class Add>
bool forEachLine(const std::string& path, Opened&& opened, Add&& add) {
  // Only complete lines are taken; a line cut by the end of a block waits for the rest, which
  // also keeps a character from being cut in two before its check.
  auto takeLines = [&](std::string_view lines) {
    if (!UTF8::isValid(lines)) return false;
    while (!lines.empty()) {
      const auto end = lines.find('\n');
      const std::string_view piece = lines.substr(0, end);
      if (!piece.empty()) add(piece);
      if (end == std::string_view::npos) break;
      lines.remove_prefix(end + 1);
    }
    return true;
  };
  return readFileInBlocks(path, opened, [&](std::string& pending, bool atEnd) {
    const std::size_t taken = atEnd ? pending.size() : std::string_view(pending).rfind('\n') + 1;
    if (taken == 0) return true;  // no line feed yet (npos + 1)
    if (!takeLines(std::string_view(pending).substr(0, taken))) return false;
    pending.erase(0, taken);
    return true;
  });
}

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
  const auto metadataBytes = readWholeFile(metadataPath);
  if (!metadataBytes) return std::nullopt;
  BlocklistMetadata metadata;
  try {
    metadata = decodeDocument<BlocklistMetadata>(*metadataBytes);
  } catch (const std::bad_alloc&) {
    // Not a damaged file: read as "no cache", a shortage would drop the household's list until a
    // download replaced it. The caller reads the cache again once memory allows.
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!(metadata.url == source.url)) return std::nullopt;

  // The file is the cache's own output: its lines are taken as they are, not parsed again.
  std::optional<CategoryIndex::Builder> builder;
  const bool read = forEachLine(
      listPath, [&](std::size_t bytes) { builder.emplace(bytes / 24 + 1); },
      [&](std::string_view line) { builder->add(source.category, line); });
  if (!read) return std::nullopt;
  return Entry{std::move(*builder).buildWithoutBuiltIns(), std::move(metadata)};
}

void BlocklistCache::store(const CategoryIndex& names, const BlocklistMetadata& metadata,
                           BlockCategory category) const {
  const auto [listPath, metadataPath] = cacheURLs(category);
  ensureDirectory(directory_, 0700);
  const auto mode = static_cast<mode_t>(defaultFileMode());
  writeFileAtomically(
      listPath, [&](const FileContentsSink& write) { writeListText(names, category, write); }, mode);
  writeFileAtomically(metadataPath, metadataText(metadata), mode);
}

void BlocklistCache::writeListText(const CategoryIndex& names, BlockCategory category,
                                   const std::function<void(std::string_view)>& write) {
  bool first = true;
  forEachSortedName(names, category, [&](std::string_view name) {
    if (!first) write("\n");
    write(name);
    first = false;
  });
}

std::string BlocklistCache::metadataText(const BlocklistMetadata& metadata) {
  nlohmann::ordered_json json;
  const TreeRelease release(json);
  json["url"] = metadata.url.absoluteString();
  json["lastUpdated"] = metadata.lastUpdated.sinceReference;
  json["domainCount"] = metadata.domainCount;
  return json.dump();
}

}  // namespace hearthwall
