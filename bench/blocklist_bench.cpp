// Blocklist costs at a million names: parsing a hosts file into the category index, reading the
// cache back at start-up, and the memory a whole refresh needs beside the steady state.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "HearthwallDNS/BlocklistCache.h"
#include "HearthwallDNS/BlocklistManager.h"
#include "HearthwallDNS/BlocklistParser.h"

namespace hearthwall {
namespace {

constexpr std::size_t kLines = 1'000'000;

// A hosts file of `lines` distinct names (about 37 bytes a line) with a comment now and then;
// files of different tags share no name.
std::string hostsFile(std::size_t lines, std::string_view tag = "srv", unsigned variant = 0) {
  std::string text;
  text.reserve(lines * 38 + lines / 1000 * 10 + 64);
  text += "# Synthetic hosts file\n127.0.0.1 localhost\n";
  for (std::size_t i = 0; i < lines; ++i) {
    if (i % 1000 == 0) text += "# section\n";
    text += "0.0.0.0 ";
    text += tag;
    text += std::to_string(i * 7919 % 1'000'003 + variant);
    text += ".cdn";
    text += std::to_string(i % 97);
    text += ".example";
    text += std::to_string(i % 13);
    text += ".com\n";
  }
  return text;
}

// Bytes of resident memory: now, and the peak since the last reset.
std::size_t statusField(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  }
  return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ParseAndIndexHostsFile(benchmark::State& state) {
  const std::string text = hostsFile(kLines);
  std::size_t names = 0;
  for (auto _ : state) {
    // As the manager does it: the body is given up to the parser, which frees it as it reads.
    state.PauseTiming();
    std::string body = text;
    state.ResumeTiming();
    CategoryIndex::Builder builder(body.size() / 24);
    BlocklistParser::consumeNames(std::move(body),
                                  [&](std::string&& name) { builder.add(BlockCategory::adult, name); });
    const CategoryIndex index = std::move(builder).buildWithoutBuiltIns();
    names = index.domainCount(BlockCategory::adult);
    benchmark::DoNotOptimize(names);
  }
  state.counters["names"] = static_cast<double>(names);
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLines));
}
BENCHMARK(BM_ParseAndIndexHostsFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParseOnly(benchmark::State& state) {
  const std::string text = hostsFile(kLines);
  for (auto _ : state) {
    std::size_t count = 0;
    BlocklistParser::forEachName(text, [&](std::string&& name) { count += name.size(); });
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLines));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class SilentLogger final : public Logger {
 public:
  void log(LogLevel, std::string_view) override {}
};

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hearthwall-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() { std::filesystem::remove_all(path); }
  std::string path;
};

void BM_CacheStoreAndLoad(benchmark::State& state) {
  TemporaryDirectory temp;
  const BlocklistCache cache(temp.path + "/blocklists");
  const BlocklistSource source{BlockCategory::adult, *URL::parse("https://lists.example.org/adult.txt")};
  CategoryIndex::Builder builder;
  const std::string text = hostsFile(kLines);
  BlocklistParser::forEachName(text, [&](std::string&& name) { builder.add(BlockCategory::adult, name); });
  const CategoryIndex names = std::move(builder).buildWithoutBuiltIns();
  const BlocklistMetadata metadata{source.url, Moment{700000000}, static_cast<std::int64_t>(kLines)};
  const bool load = state.range(0) == 1;
  if (load) cache.store(names, metadata, source.category);
  for (auto _ : state) {
    if (load) {
      auto entry = cache.load(source);
      benchmark::DoNotOptimize(entry);
    } else {
      cache.store(names, metadata, source.category);
    }
  }
  state.SetLabel(load ? "load (restart)" : "store (sort + atomic write)");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLines));
}
BENCHMARK(BM_CacheStoreAndLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A forced refresh of 1,000,000 hosts lines through the manager (one list, or five lists of
// 200,000 that are all due in the same pass), against the steady state of the same lists loaded
// and their index published (the receiver releasing the previous index, as the filter service
// does). The bodies are produced by the fake download, so none is resident between refreshes.
// While the old copy of a list serves, its replacement must be built beside it: one list of a
// million names cannot refresh below about twice the steady state; five smaller ones can.
void BM_RefreshMemory(benchmark::State& state) {
  static constexpr BlockCategory categories[] = {BlockCategory::adult, BlockCategory::gambling, BlockCategory::social,
                                                 BlockCategory::doh, BlockCategory::vpnProxy};
  const auto listCount = static_cast<std::size_t>(state.range(0));
  TemporaryDirectory temp;
  asio::io_context io;
  // The lists' own thread, joined before the loop goes, so the cache writes a refresh leaves
  // running finish into a live loop rather than the next run's.
  WorkerPool lists(1);
  std::vector<BlocklistSource> sources;
  for (std::size_t i = 0; i < listCount; ++i) {
    sources.push_back({categories[i], *URL::parse("https://lists.example.org/" + std::to_string(i))});
  }
  unsigned variant = 0;
  std::optional<CategoryIndex> inForce;
  BlocklistManager::Fetch fetch = [&](URL address) -> asio::awaitable<std::string> {
    const std::string tag = "l" + address.absoluteString().substr(address.absoluteString().rfind('/') + 1) + "-";
    co_return hostsFile(kLines / listCount, tag, variant++);
  };
  BlocklistManager::OnUpdate onUpdate = [&](CategoryIndex index) -> asio::awaitable<void> {
    inForce.reset();
    inForce.emplace(std::move(index));
    co_return;
  };
  BlocklistManager::Options options;
  options.logger = std::make_shared<SilentLogger>();
  options.listWorker = &lists;
  auto manager = BlocklistManager::create(io.get_executor(), temp.path + "/blocklists", fetch, onUpdate, options);
  auto run = [&](asio::awaitable<void> operation) {
    auto done = asio::co_spawn(io, std::move(operation), asio::use_future);
    io.restart();
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
    done.get();
  };
  run(manager->configure(sources));
  run(manager->stopPeriodicRefresh());
  // Configuring starts the first pass of the refresh loop, and a refresh asked for while a pass
  // runs returns at once: let that pass finish, or every measured refresh would measure nothing.
  io.restart();
  io.run();
  run(manager->refresh(true));

  double steady = 0;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    steady = static_cast<double>(statusField("VmRSS"));
    resetPeak();
    state.ResumeTiming();
    run(manager->refresh(true));
    state.PauseTiming();
    peak = static_cast<double>(statusField("VmHWM"));
    state.ResumeTiming();
  }
  state.counters["steady_MB"] = steady / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["peak_ratio"] = peak / steady;
  state.SetLabel(std::to_string(listCount) + " list(s)");
}
BENCHMARK(BM_RefreshMemory)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace hearthwall

BENCHMARK_MAIN();
