// Generates the peer benchmark's inputs, deterministically from a seed:
//  - a list of realistic, distinct, normalized host names (trackers, CDNs, sites under common
//    TLDs), seeded as Hearthwall's cached "adult" category list in a fresh state directory with a
//    configuration that blocks that category for every client;
//  - the same list for dnsmasq ("address=/name/0.0.0.0"), Unbound ("local-zone: ... always_null")
//    and dnsdist (one name a line, read into a suffix-match node by its configuration);
//  - dnsperf query files: listed names (a tenth of them as a subdomain of a listed name), unique
//    allowed names that no listed name covers, and a small repeating allowed set;
//  - probe names: one listed, one allowed.
// Single-threaded; writes only below --out.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "random.h"

namespace {

struct Options {
  std::string out;
  std::size_t names = 1'000'000;
  std::size_t unique = 3'000'000;
  std::size_t repeat = 1'000;
  std::size_t blockedQueries = 1'000'000;
  std::uint64_t seed = 20240601;
  std::string listURL = "https://127.0.0.2:8443/adult.txt";
  std::string upstream = "127.0.0.2";
};

using peers::Random;

constexpr std::array<std::string_view, 48> syllables = {
    "ka",  "zu", "mi",  "ro", "lan", "ter", "vex", "qua", "bo",  "net", "sta",  "pix", "hub", "lo", "tor", "fin",
    "gal", "ny", "ex",  "ad", "tri", "mo",  "ven", "da",  "sol", "ri",  "plex", "on",  "ar",  "el", "vi",  "co",
    "tra", "go", "zen", "ly", "max", "pel", "cli", "ra",  "mat", "dex", "sy",   "lu",  "fo",  "ze", "pa",  "ki"};

constexpr std::array<std::string_view, 40> words = {
    "media",  "live",   "tube",  "clip",  "chat",   "date",  "star",  "cam",    "club",  "zone",
    "world",  "online", "free",  "best",  "top",    "my",    "the",   "get",    "hot",   "deal",
    "stream", "pics",   "video", "cloud", "track",  "click", "promo", "ads",    "stats", "data",
    "shop",   "game",   "bet",   "cash",  "social", "link",  "fast",  "secure", "smart", "daily"};

constexpr std::array<std::string_view, 24> prefixes = {
    "www",   "m",     "cdn",   "img", "static",  "ads",    "track", "api",  "media",  "s1",  "s2",     "go",
    "click", "pixel", "stats", "tag", "metrics", "assets", "video", "mail", "events", "log", "beacon", "sync"};

struct WeightedTLD {
  std::string_view tld;
  unsigned weight;
};
constexpr std::array<WeightedTLD, 22> tlds = {
    {{"com", 45}, {"net", 10},   {"org", 6},  {"xyz", 5},   {"info", 4},   {"ru", 4}, {"de", 3}, {"top", 3},
     {"io", 2},   {"online", 2}, {"site", 2}, {"co.uk", 2}, {"com.br", 2}, {"pl", 2}, {"fr", 2}, {"nl", 1},
     {"tk", 1},   {"club", 1},   {"icu", 1},  {"biz", 1},   {"me", 1},     {"cn", 1}}};

std::string_view pickTLD(Random& random) {
  unsigned total = 0;
  for (const auto& entry : tlds) total += entry.weight;
  unsigned roll = static_cast<unsigned>(random.below(total));
  for (const auto& entry : tlds) {
    if (roll < entry.weight) return entry.tld;
    roll -= entry.weight;
  }
  return "com";
}

std::string syllableWord(Random& random, std::size_t minimum, std::size_t maximum) {
  std::string word;
  const std::size_t count = minimum + random.below(maximum - minimum + 1);
  for (std::size_t i = 0; i < count; ++i) word += random.pick<std::string_view>(syllables);
  return word;
}

// One registrable label: one to three parts, words or made-up words, sometimes hyphenated or
// numbered, as ad, tracker and site names are.
std::string baseLabel(Random& random) {
  std::string label;
  const std::size_t parts = 1 + random.below(3);
  const bool hyphens = random.chance(20);
  for (std::size_t i = 0; i < parts; ++i) {
    if (i > 0 && hyphens) label += '-';
    label += random.chance(50) ? std::string(random.pick<std::string_view>(words)) : syllableWord(random, 2, 4);
  }
  if (random.chance(15)) label += std::to_string(random.below(1000));
  return label.substr(0, 63);
}

std::string makeName(Random& random) {
  std::string name;
  if (random.chance(35)) {
    name += random.chance(85) ? std::string(random.pick<std::string_view>(prefixes)) : syllableWord(random, 1, 3);
    name += '.';
  }
  name += baseLabel(random);
  name += '.';
  name += pickTLD(random);
  return name;
}

// Whether the name or one of its parent names (at label boundaries) is in the set: what all three
// servers block.
bool covered(const std::unordered_set<std::string>& listed, std::string_view name) {
  for (;;) {
    if (listed.contains(std::string(name))) return true;
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) return false;
    name.remove_prefix(dot + 1);
  }
}

void makeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

class Writer {
 public:
  explicit Writer(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) {
      std::perror(path.c_str());
      std::exit(1);
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  ~Writer() {
    if (std::fclose(file_) != 0) {
      std::perror(path_.c_str());
      std::exit(1);
    }
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), file_); }

 private:
  std::string path_;
  std::FILE* file_;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--out") options.out = value;
    else if (flag == "--names")
      options.names = std::stoul(value);
    else if (flag == "--unique")
      options.unique = std::stoul(value);
    else if (flag == "--repeat")
      options.repeat = std::stoul(value);
    else if (flag == "--blocked-queries")
      options.blockedQueries = std::stoul(value);
    else if (flag == "--seed")
      options.seed = std::stoull(value);
    else if (flag == "--list-url")
      options.listURL = value;
    else if (flag == "--upstream")
      options.upstream = value;
    else {
      std::fprintf(stderr, "gen_lists: unknown option %s\n", argv[i]);
      std::exit(2);
    }
  }
  if (options.out.empty() || argc % 2 == 0 || options.names == 0 || options.repeat == 0) {
    std::fprintf(stderr,
                 "usage: gen_lists --out DIR [--names N] [--unique N] [--repeat N] [--blocked-queries N] "
                 "[--seed S] [--list-url URL] [--upstream IPV4]\n");
    std::exit(2);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const std::string& out = options.out;
  makeDirectory(out);
  makeDirectory(out + "/state");
  makeDirectory(out + "/state/blocklists");

  Random random(options.seed);
  std::unordered_set<std::string> listedSet;
  listedSet.reserve(options.names * 2);
  std::vector<std::string> listed;
  listed.reserve(options.names);
  while (listed.size() < options.names) {
    std::string name = makeName(random);
    if (listedSet.insert(name).second) listed.push_back(std::move(name));
  }

  // Queries draw from the list in generation order (random), the files get the sorted list.
  {
    Writer queries(out + "/queries-blocked.txt");
    for (std::size_t i = 0; i < options.blockedQueries; ++i) {
      const std::string& name = listed[random.below(listed.size())];
      if (random.chance(10)) queries.put(std::string(random.pick<std::string_view>(prefixes)) + ".");
      queries.put(name);
      queries.put(" A\n");
    }
  }

  Random allowedRandom(options.seed ^ 0xA110'7ED0'0000'0001ull);
  // Millions of allowed names: their 64-bit hashes are kept rather than the names. Two names with
  // one hash only cost the second its place, so the names written stay distinct.
  std::unordered_set<std::uint64_t> allowedSet;
  allowedSet.reserve((options.unique + options.repeat) * 2);
  auto nextAllowed = [&] {
    for (;;) {
      std::string name = makeName(allowedRandom);
      if (!covered(listedSet, name) && allowedSet.insert(std::hash<std::string>{}(name)).second) return name;
    }
  };
  std::string allowedProbe;
  {
    Writer unique(out + "/queries-unique.txt");
    for (std::size_t i = 0; i < options.unique; ++i) {
      std::string name = nextAllowed();
      unique.put(name);
      unique.put(" A\n");
    }
  }
  {
    Writer repeat(out + "/queries-repeat.txt");
    for (std::size_t i = 0; i < options.repeat; ++i) {
      std::string name = nextAllowed();
      if (i == 0) allowedProbe = name;
      repeat.put(name);
      repeat.put(" A\n");
    }
  }
  {
    Writer probes(out + "/probe-names.txt");
    probes.put(listed.front() + "\n" + allowedProbe + "\n");
  }

  std::sort(listed.begin(), listed.end());
  {
    Writer list(out + "/state/blocklists/adult.txt");
    Writer dnsmasq(out + "/dnsmasq-list.conf");
    Writer unbound(out + "/unbound-list.conf");
    Writer dnsdist(out + "/dnsdist-list.txt");
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (i > 0) list.put("\n");
      list.put(listed[i]);
      dnsmasq.put("address=/" + listed[i] + "/0.0.0.0\n");
      unbound.put("local-zone: \"" + listed[i] + ".\" always_null\n");
      dnsdist.put(listed[i] + "\n");
    }
  }

  // Seconds since 2001-01-01 00:00:00 UTC.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
                     978307200.0;
  char number[64];
  std::snprintf(number, sizeof number, "%.3f", now);
  {
    Writer metadata(out + "/state/blocklists/adult.json");
    metadata.put(std::string("{\"url\":\"") + options.listURL + "\",\"lastUpdated\":" + number +
                 ",\"domainCount\":" + std::to_string(listed.size()) + "}");
  }
  {
    const std::string emptyRules = R"("blockedDomains":[],"allowedDomains":[],)";
    Writer configuration(out + "/state/filter-configuration.json");
    configuration.put(std::string("{\"schemaVersion\":1,\"generatedAt\":") + number +
                      ",\"dnsEnabled\":true,\"upstreamResolver\":\"" + options.upstream + "\",\"defaultPolicy\":{" +
                      emptyRules + R"("blockedCategories":[{"category":"adult"}],"allowListMode":false},)" +
                      R"("profiles":{},"devices":[],"blocklistSources":[{"category":"adult","url":")" +
                      options.listURL + R"("}],"failMode":"open","preventSleep":false})");
  }
  std::printf("gen_lists: %zu listed names, %zu unique and %zu repeating allowed names, %zu blocked queries\n",
              listed.size(), options.unique, options.repeat, options.blockedQueries);
  return 0;
}
