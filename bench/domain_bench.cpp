// Domain normalization (every blocklist line, every rule) and schedule evaluation (every query of
// a device with schedules).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/DomainName.h"
#include "core/Schedule.h"
#include "platform/Calendar.h"

namespace hearthwall {
namespace {

void BM_NormalizeListLine(benchmark::State& state) {
  const std::string line = "ads.tracker-cdn.example.com";
  for (auto _ : state) {
    auto result = DomainName::normalize(line);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_NormalizeListLine);

void BM_NormalizeTypedAddress(benchmark::State& state) {
  const std::string typed = "  https://WWW.Example.com:443/some/path?x=1 ";
  for (auto _ : state) {
    auto result = DomainName::normalize(typed);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_NormalizeTypedAddress);

void BM_NormalizeInternationalName(benchmark::State& state) {
  const std::string name = "www.bücher-münchen.de";
  for (auto _ : state) {
    auto result = DomainName::normalize(name);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_NormalizeInternationalName);

void BM_IterateSuffixes(benchmark::State& state) {
  const std::string name = "a.b.cdn.example.co.uk";
  for (auto _ : state) {
    std::size_t total = 0;
    for (std::string_view suffix : DomainName::suffixes(name)) total += suffix.size();
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_IterateSuffixes);

// A household's week: school-night bedtime, weekend bedtime, a homework block and two allow windows.
std::vector<ScheduleWindow> weekOfWindows() {
  const auto id = UUID::random();
  return {
      ScheduleWindow::make({1, 2, 3, 4, 5}, 21 * 60, 7 * 60, ScheduleAction::block, id, "School nights"),
      ScheduleWindow::make({6, 7}, 23 * 60, 9 * 60, ScheduleAction::block, id, "Weekend nights"),
      ScheduleWindow::make({2, 3, 4, 5, 6}, 15 * 60, 17 * 60, ScheduleAction::block, id, "Homework"),
      ScheduleWindow::make({2, 3, 4, 5, 6}, 7 * 60, 8 * 60, ScheduleAction::allow, id, "Breakfast"),
      ScheduleWindow::make({1, 7}, 10 * 60, 20 * 60, ScheduleAction::allow, id, "Weekend days"),
  };
}

// Evaluates at moments spread over one week (a new moment per iteration), so both the blocked
// and the open paths and the next-start search are measured.
void evaluateWeek(benchmark::State& state, const Calendar& calendar) {
  const auto windows = weekOfWindows();
  const Moment weekStart = Moment::fromUnix(1717372800);  // 2024-06-03
  double offset = 0;
  for (auto _ : state) {
    auto verdict = ScheduleState::evaluate(windows, weekStart.adding(offset), calendar);
    benchmark::DoNotOptimize(verdict);
    offset += 997;  // seconds; walks through the week in uneven steps
    if (offset >= 7 * 86400) offset -= 7 * 86400;
  }
}

void BM_EvaluateWeekFixedOffset(benchmark::State& state) { evaluateWeek(state, FixedOffsetCalendar(3600)); }
BENCHMARK(BM_EvaluateWeekFixedOffset);

void BM_EvaluateWeekNamedZone(benchmark::State& state) { evaluateWeek(state, *makeCalendar("Europe/Berlin")); }
BENCHMARK(BM_EvaluateWeekNamedZone);

}  // namespace
}  // namespace hearthwall

BENCHMARK_MAIN();
