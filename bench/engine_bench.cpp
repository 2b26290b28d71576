// Filter engine and category index at household-router scale: a million names in one category
// and 300,000 in a second. Reports the cost of one evaluation on the three paths a query takes
// most, each beside its floor, the time to build the index, and the index's memory per name
// (process RSS before and after building, so allocator overhead counts).
//
// The floor of an evaluation is the least any index of this size could cost for the same name:
// one hash pass over the name and one probe per label into a single table of all 1.3 M names.
// Evaluations and floor probes run in alternating batches over the same names, so both meet the
// same machine load: the evaluate benchmarks' Time column is the evaluation alone (manual time),
// floor_ns the floor, and vs_floor their ratio, which a busy machine shifts far less than either.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/CategoryIndex.h"
#include "core/DomainTable.h"
#include "core/FilterEngine.h"

namespace hearthwall {
namespace {

constexpr std::size_t firstCategoryNames = 1'000'000;
constexpr std::size_t secondCategoryNames = 300'000;

// Resident bytes after handing freed heap memory back, so that the index cannot hide in pages an
// earlier allocation left behind.
std::size_t residentBytes() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Names shaped like list entries: one to three labels of 3-12 letters and digits before a
// registrable domain under a common suffix (about 22 characters on average).
class NameSource {
 public:
  explicit NameSource(std::uint64_t seed) : random_(seed) {}

  std::string next() {
    static constexpr std::string_view suffixes[] = {"com", "net", "org", "io", "co.uk", "de", "ru", "info", "xyz"};
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name;
    const int labels = 1 + static_cast<int>(random_() % 3);
    for (int label = 0; label <= labels; ++label) {
      const int length = 3 + static_cast<int>(random_() % 10);
      for (int i = 0; i < length; ++i) name += alphabet[random_() % 36];
      name += '.';
    }
    name += suffixes[random_() % std::size(suffixes)];
    return name;
  }

 private:
  std::mt19937_64 random_;
};

// The names concatenated, so that holding them costs the benchmark little beside the index.
struct NameList {
  std::string text;
  std::vector<std::uint32_t> ends;

  std::string_view operator[](std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
  std::size_t size() const { return ends.size(); }

  static NameList make(std::size_t count, std::uint64_t seed) {
    NameList list;
    NameSource source(seed);
    list.ends.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      list.text += source.next();
      list.ends.push_back(static_cast<std::uint32_t>(list.text.size()));
    }
    return list;
  }
};

struct World {
  NameList adult = NameList::make(firstCategoryNames, 1);
  NameList social = NameList::make(secondCategoryNames, 2);
  NameList unlisted = NameList::make(4096, 3);
  std::unique_ptr<CategoryIndex> index;
  double buildSeconds = 0;
  double bytesPerName = 0;
  double tableBytesPerName = 0;
  double averageNameLength = 0;
  double domains = 0;

  World() {
    const std::size_t before = residentBytes();
    const auto start = std::chrono::steady_clock::now();
    {
      CategoryIndex::Builder builder;
      for (std::size_t i = 0; i < adult.size(); ++i) builder.add(BlockCategory::adult, adult[i]);
      for (std::size_t i = 0; i < social.size(); ++i) builder.add(BlockCategory::social, social[i]);
      index = std::make_unique<CategoryIndex>(std::move(builder).build());
    }
    buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t after = residentBytes();
    const double names = static_cast<double>(index->distinctDomainCount());
    domains = names;
    bytesPerName = static_cast<double>(after - before) / names;
    tableBytesPerName = static_cast<double>(index->memoryBytes()) / names;
    averageNameLength = static_cast<double>(adult.text.size() + social.text.size()) / (adult.size() + social.size());
  }
};

World& world() {
  static World shared;
  return shared;
}

UUID id(std::uint8_t n) {
  UUID value;
  value.bytes[15] = n;
  return value;
}

const MACAddress kidPhone{{0x02, 0, 0, 0, 0, 1}};
const MACAddress kidLaptop{{0x02, 0, 0, 0, 0, 2}};

// A household: the default policy blocks gambling and a few hundred names; the kid's person
// policy blocks adult and social with its own names and a bedtime plus homework allow windows;
// the phone has its own rules, the laptop its own windows.
FilterConfiguration household() {
  FilterConfiguration configuration;
  configuration.upstreamResolver = "1.1.1.1";
  configuration.timeZone = "Europe/Berlin";
  NameSource source(9);
  for (int i = 0; i < 300; ++i) configuration.defaultPolicy.blockedDomains.push_back({source.next(), UUID::random()});
  configuration.defaultPolicy.blockedCategories = {{BlockCategory::gambling, id(1)}};

  FilterConfiguration::Policy kid;
  for (int i = 0; i < 200; ++i) kid.blockedDomains.push_back({source.next(), UUID::random()});
  for (int i = 0; i < 50; ++i) kid.allowedDomains.push_back({source.next(), UUID::random()});
  kid.blockedCategories = {{BlockCategory::adult, id(2)}, {BlockCategory::social, id(3)}};
  kid.safeSearch = true;
  kid.schedules = {
      ScheduleWindow::make({1, 2, 3, 4, 5}, 21 * 60, 6 * 60 + 30, ScheduleAction::block, id(4), "Bedtime"),
      ScheduleWindow::make({6, 7}, 22 * 60, 8 * 60, ScheduleAction::block, id(5), "Weekend bedtime"),
  };
  configuration.profiles[id(10)] = kid;

  FilterConfiguration::DeviceEntry phone;
  phone.id = id(20);
  phone.macs = {kidPhone};
  phone.profileID = id(10);
  for (int i = 0; i < 20; ++i) phone.policy.blockedDomains.push_back({source.next(), UUID::random()});
  configuration.devices.push_back(phone);

  FilterConfiguration::DeviceEntry laptop;
  laptop.id = id(21);
  laptop.macs = {kidLaptop};
  laptop.profileID = id(10);
  laptop.policy.schedules = {
      ScheduleWindow::make({2, 3, 4, 5, 6}, 15 * 60, 17 * 60, ScheduleAction::block, id(6), "Homework"),
      ScheduleWindow::make({1, 2, 3, 4, 5, 6, 7}, 7 * 60, 21 * 60, ScheduleAction::allow, id(7), "Daytime"),
  };
  configuration.devices.push_back(laptop);
  return configuration;
}

const FilterEngine& engine() {
  static const FilterEngine built(household(), *world().index);
  return built;
}

// One table of every listed name, as large as the index's lists together and loaded as they are.
class Floor {
 public:
  Floor() {
    const World& shared = world();
    DomainTable<NoPayload>::Builder builder(shared.adult.size() + shared.social.size());
    auto keep = [](NoPayload held, NoPayload) { return held; };
    for (std::size_t i = 0; i < shared.adult.size(); ++i) builder.insert(shared.adult[i], NoPayload{}, keep);
    for (std::size_t i = 0; i < shared.social.size(); ++i) builder.insert(shared.social[i], NoPayload{}, keep);
    table_ = std::move(builder).build(60);
  }

  // The name and each parent suffix hashed in one backward pass, every bucket prefetched, then
  // one probe each; gives how many were found.
  std::size_t probe(std::string_view name) const {
    struct Suffix {
      std::size_t offset;
      std::uint64_t hash;
    };
    std::array<Suffix, 128> suffixes;  // uninitialized: a name has at most 128 labels
    std::size_t count = 0;
    std::uint64_t state = domainhash::seed;
    for (std::size_t i = name.size(); i-- > 0;) {
      state = domainhash::step(state, name[i]);
      if ((i == 0 || name[i - 1] == '.') && count < suffixes.size()) {
        suffixes[count++] = Suffix{i, domainhash::finish(state)};
      }
    }
    auto at = [&](std::size_t k) { return HashedDomain(name.substr(suffixes[k].offset), suffixes[k].hash); };
    for (std::size_t k = 0; k < count; ++k) table_.prefetch(at(k));
    std::size_t found = 0;
    for (std::size_t k = 0; k < count; ++k) found += table_.contains(at(k)) ? 1 : 0;
    return found;
  }

 private:
  DomainTable<NoPayload> table_;
};

const Floor& floorTable() {
  static const Floor built;
  return built;
}

// Runs `evaluate` over the names in batches, each followed (or, every other batch, preceded) by
// the floor's probes of the same names, and reports the floor and the ratio beside the
// evaluation's own time.
template <class Names, class Evaluate>
void compareWithFloor(benchmark::State& state, const Names& names, Evaluate&& evaluate) {
  using Clock = std::chrono::steady_clock;
  constexpr std::size_t batch = 64;
  const Floor& floor = floorTable();
  std::chrono::duration<double> evaluating{0}, flooring{0};
  std::size_t next = 0;
  bool floorFirst = false;
  while (state.KeepRunningBatch(batch)) {
    auto runEvaluations = [&] {
      const auto start = Clock::now();
      for (std::size_t i = 0; i < batch; ++i) benchmark::DoNotOptimize(evaluate(names[(next + i) & 4095]));
      return Clock::now() - start;
    };
    auto runFloor = [&] {
      const auto start = Clock::now();
      for (std::size_t i = 0; i < batch; ++i) benchmark::DoNotOptimize(floor.probe(names[(next + i) & 4095]));
      return Clock::now() - start;
    };
    std::chrono::duration<double> spent;
    if (floorFirst) {
      flooring += runFloor();
      spent = runEvaluations();
    } else {
      spent = runEvaluations();
      flooring += runFloor();
    }
    evaluating += spent;
    state.SetIterationTime(spent.count());
    floorFirst = !floorFirst;
    next += batch;
  }
  const auto evaluations = static_cast<double>(state.iterations());
  state.counters["floor_ns"] = flooring.count() * 1e9 / evaluations;
  state.counters["vs_floor"] = flooring.count() > 0 ? evaluating.count() / flooring.count() : 0;
}

// A Wednesday at 11:00 in Berlin: no window blocks.
const Moment wednesdayMorning = Moment::fromUnix(1'700'042'400);

void reportIndex(benchmark::State& state) {
  state.counters["index_bytes_per_domain_rss"] = world().bytesPerName;
  state.counters["index_bytes_per_domain_table"] = world().tableBytesPerName;
  state.counters["index_build_ms"] = world().buildSeconds * 1000;
  state.counters["domains"] = world().domains;
  state.counters["average_name_length"] = world().averageNameLength;
}

void BM_EvaluateBlockedByCategory(benchmark::State& state) {
  // Listed names spread over the whole table, so the index probes miss the cache as in service;
  // the query texts themselves are at hand, as a freshly parsed question is.
  std::vector<std::string> queries;
  for (std::size_t i = 0; i < 4096; ++i) queries.emplace_back(world().adult[(i * 7919) % world().adult.size()]);
  compareWithFloor(state, queries,
                   [](std::string_view name) { return engine().evaluate(name, kidPhone, wednesdayMorning); });
  if (engine().evaluate(queries[0], kidPhone, wednesdayMorning).reason.kind != FilterVerdict::Reason::Kind::category) {
    state.SkipWithError("sample name was not blocked by its category");
  }
  reportIndex(state);
}
BENCHMARK(BM_EvaluateBlockedByCategory)->UseManualTime();

void BM_EvaluateAllowedFourLabels(benchmark::State& state) {
  std::vector<std::string> queries;
  NameSource source(11);
  while (queries.size() < 4096) {
    std::string name = source.next();
    if (std::count(name.begin(), name.end(), '.') == 3) queries.push_back(std::move(name));
  }
  compareWithFloor(state, queries,
                   [](std::string_view name) { return engine().evaluate(name, kidPhone, wednesdayMorning); });
  const FilterVerdict sample = engine().evaluate(queries[0], kidPhone, wednesdayMorning);
  if (sample.action.kind != FilterVerdict::Action::Kind::allow) state.SkipWithError("sample name was not allowed");
}
BENCHMARK(BM_EvaluateAllowedFourLabels)->UseManualTime();

void BM_EvaluatePersonPolicyWithSchedules(benchmark::State& state) {
  compareWithFloor(state, world().unlisted,
                   [](std::string_view name) { return engine().evaluate(name, kidLaptop, wednesdayMorning); });
}
BENCHMARK(BM_EvaluatePersonPolicyWithSchedules)->UseManualTime();

void BM_EvaluateUnlistedClient(benchmark::State& state) {
  const auto& names = world().unlisted;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine().evaluate(names[i++ & 4095], std::nullopt, wednesdayMorning));
  }
}
BENCHMARK(BM_EvaluateUnlistedClient);

void BM_ScheduleStateAlone(benchmark::State& state) {
  const auto& windows = engine().profiles().begin()->second.schedules;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ScheduleState::evaluate(windows, wednesdayMorning, engine().calendar()));
  }
}
BENCHMARK(BM_ScheduleStateAlone);

void BM_BuildIndex(benchmark::State& state) {
  const auto& shared = world();
  for (auto _ : state) {
    CategoryIndex::Builder builder;
    for (std::size_t i = 0; i < shared.adult.size(); ++i) builder.add(BlockCategory::adult, shared.adult[i]);
    for (std::size_t i = 0; i < shared.social.size(); ++i) builder.add(BlockCategory::social, shared.social[i]);
    benchmark::DoNotOptimize(std::move(builder).build());
  }
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

// What a blocklist refresh that replaced another list costs for these two: their tables are
// shared by the new index, so only the built-in names are entered again.
void BM_RebuildIndexSharingLists(benchmark::State& state) {
  const CategoryIndex& current = *world().index;
  for (auto _ : state) {
    CategoryIndex::Builder builder;
    builder.addAll(BlockCategory::adult, current);
    builder.addAll(BlockCategory::social, current);
    benchmark::DoNotOptimize(std::move(builder).build());
  }
}
BENCHMARK(BM_RebuildIndexSharingLists)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hearthwall

BENCHMARK_MAIN();
