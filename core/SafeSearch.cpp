#include "core/SafeSearch.h"

#include <algorithm>
#include <array>

namespace hearthwall::SafeSearch {

namespace {

constexpr std::array<std::string_view, 152> countrySuffixes = {
    "com",    "ac",     "ad",     "ae",     "com.af", "com.ag", "al",     "am",     "com.ar", "as",     "at",
    "com.au", "az",     "ba",     "com.bd", "be",     "bg",     "com.bh", "bi",     "com.bn", "com.bo", "com.br",
    "bs",     "co.bw",  "by",     "com.bz", "ca",     "cd",     "ch",     "ci",     "co.ck",  "cl",     "cm",
    "cn",     "com.co", "co.cr",  "com.cu", "cz",     "de",     "dk",     "dm",     "com.do", "dz",     "com.ec",
    "ee",     "com.eg", "es",     "com.et", "fi",     "com.fj", "fr",     "ge",     "com.gh", "com.gi", "gl",
    "gm",     "gr",     "com.gt", "gy",     "com.hk", "hn",     "hr",     "ht",     "hu",     "co.id",  "ie",
    "co.il",  "co.in",  "iq",     "is",     "it",     "com.jm", "jo",     "co.jp",  "co.ke",  "com.kh", "co.kr",
    "com.kw", "kz",     "la",     "com.lb", "li",     "lk",     "lt",     "lu",     "lv",     "com.ly", "co.ma",
    "md",     "me",     "mk",     "ml",     "com.mm", "mn",     "com.mt", "mu",     "mv",     "mw",     "com.mx",
    "com.my", "co.mz",  "com.na", "com.ng", "com.ni", "nl",     "no",     "com.np", "co.nz",  "com.om", "com.pa",
    "com.pe", "com.ph", "com.pk", "pl",     "com.pr", "ps",     "pt",     "com.py", "com.qa", "ro",     "ru",
    "rw",     "com.sa", "sc",     "se",     "com.sg", "si",     "sk",     "sn",     "so",     "rs",     "com.sv",
    "td",     "tg",     "co.th",  "tn",     "to",     "com.tr", "tt",     "com.tw", "co.tz",  "com.ua", "co.ug",
    "co.uk",  "com.uy", "co.uz",  "com.vc", "co.ve",  "com.vn", "co.za",  "co.zm",  "co.zw"};

Table makeTable() {
  Table table;
  table.reserve(315);
  auto enter = [&](std::string key, std::string_view target) { table.insert_or_assign(std::move(key), target); };
  for (const std::string_view suffix : countrySuffixes) {
    const std::string domain = "google." + std::string(suffix);
    enter(domain, googleTarget);
    enter("www." + domain, googleTarget);
  }
  for (const char* host : {"bing.com", "www.bing.com"}) enter(host, bingTarget);
  for (const char* host : {"duckduckgo.com", "www.duckduckgo.com", "start.duckduckgo.com"})
    enter(host, duckDuckGoTarget);
  for (const char* host : {"youtube.com", "www.youtube.com", "m.youtube.com", "youtubei.googleapis.com",
                           "youtube.googleapis.com", "www.youtube-nocookie.com"}) {
    enter(host, youTubeTarget);
  }
  return table;
}

}  // namespace

std::span<const std::string_view> googleCountrySuffixes() { return countrySuffixes; }

const Table& table() {
  static const Table built = makeTable();
  return built;
}

std::optional<std::string_view> rewriteTarget(std::string_view domain) { return rewriteTarget(HashedDomain(domain)); }

std::optional<std::string_view> rewriteTarget(const HashedDomain& domain) {
  // The same table keyed for hashed lookups; the payload is the target's position in `targets`.
  static constexpr std::array<std::string_view, 4> targets = {googleTarget, bingTarget, duckDuckGoTarget,
                                                              youTubeTarget};
  static const DomainTable<std::uint8_t> hashed = [] {
    DomainTable<std::uint8_t>::Builder builder(table().size());
    for (const auto& [host, target] : table()) {
      const auto position = std::find(targets.begin(), targets.end(), target) - targets.begin();
      builder.insert(host, static_cast<std::uint8_t>(position), [](std::uint8_t, std::uint8_t newer) { return newer; });
    }
    return std::move(builder).build(50);
  }();
  const auto position = hashed.find(domain);
  if (!position) return std::nullopt;
  return targets[*position];
}

}  // namespace hearthwall::SafeSearch
