// Reads dnsperf's verbose output on standard input ("> RCODE name type seconds" per answer),
// passes every other line through, and appends percentiles of the answer latencies:
//   latency_count N / latency_p50_ms X / latency_p99_ms X / latency_p999_ms X / latency_max_ms X
// Latencies go into 1 µs buckets up to 10 s, so memory stays fixed however long the run.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main() {
  constexpr std::size_t buckets = 10'000'000;  // 1 µs each
  std::vector<std::uint32_t> histogram(buckets + 1, 0);
  std::uint64_t count = 0;
  double maximum = 0;
  std::array<char, 4096> line{};
  while (std::fgets(line.data(), line.size(), stdin)) {
    if (line[0] != '>' || line[1] != ' ') {
      std::fputs(line.data(), stdout);
      continue;
    }
    const char* last = std::strrchr(line.data(), ' ');
    if (!last) continue;
    const double seconds = std::strtod(last + 1, nullptr);
    if (!(seconds >= 0)) continue;
    const double micros = seconds * 1e6;
    const std::size_t bucket = micros >= static_cast<double>(buckets) ? buckets : static_cast<std::size_t>(micros);
    ++histogram[bucket];
    ++count;
    if (seconds > maximum) maximum = seconds;
  }
  auto percentile = [&](double fraction) -> double {
    if (count == 0) return -1;
    const auto rank = static_cast<std::uint64_t>(fraction * static_cast<double>(count - 1));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i <= buckets; ++i) {
      seen += histogram[i];
      if (seen > rank) return (static_cast<double>(i) + 1) / 1000.0;  // upper edge of the bucket
    }
    return maximum * 1000;
  };
  std::printf("latency_count %llu\n", static_cast<unsigned long long>(count));
  std::printf("latency_p50_ms %.3f\n", percentile(0.50));
  std::printf("latency_p99_ms %.3f\n", percentile(0.99));
  std::printf("latency_p999_ms %.3f\n", percentile(0.999));
  std::printf("latency_max_ms %.3f\n", maximum * 1000);
  return 0;
}
