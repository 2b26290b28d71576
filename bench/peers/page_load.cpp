// A web page's lookups at a household's pace: every INTERVAL seconds, the first after INTERVAL of
// quiet, the same 60 names (the first 30 of each file, alternating, as a page's trackers and
// content come) sent back to back from one client socket to 127.0.0.1:PORT, and the time from the
// first query to the last answer noted.
// A burst whose answers are not all in within 2 s counts as 2 s. Prints:
//   page_bursts N / page_p50_ms X / page_p99_ms X / page_max_ms X / page_unanswered N, and then
//   every burst's time in the order sent (page_burst_ms X), for a look at what set the worst
//   page_load PORT BLOCKED_QUERIES ALLOWED_QUERIES [BURSTS [INTERVAL]]   (defaults 10 and 2)
// The query files are dnsperf's ("name type" a line); every query asks for A.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dns_wire.h"

namespace {

constexpr std::size_t perFile = 30;
constexpr double burstDeadline = 2.0;

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<std::string> firstNames(const char* path) {
  std::vector<std::string> names;
  std::ifstream file(path);
  std::string line;
  while (names.size() < perFile && std::getline(file, line)) {
    const auto end = line.find_first_of(" \t");
    if (end != 0 && !line.empty()) names.push_back(line.substr(0, end));
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 3 ? std::atoi(argv[1]) : 0;
  const int bursts = argc > 4 ? std::atoi(argv[4]) : 10;
  const double interval = argc > 5 ? std::atof(argv[5]) : 2.0;
  if (port <= 0 || port > 65535 || bursts <= 0 || !(interval >= burstDeadline)) {
    std::fprintf(stderr, "usage: page_load PORT BLOCKED_QUERIES ALLOWED_QUERIES [BURSTS [INTERVAL >= 2]]\n");
    return 2;
  }
  const auto blocked = firstNames(argv[2]);
  const auto allowed = firstNames(argv[3]);
  if (blocked.size() < perFile || allowed.size() < perFile) {
    std::fprintf(stderr, "page_load: each query file needs %zu names\n", perFile);
    return 1;
  }
  std::vector<std::vector<std::uint8_t>> queries;
  for (std::size_t i = 0; i < perFile; ++i) {
    for (const auto* name : {&allowed[i], &blocked[i]}) {
      std::vector<std::uint8_t> query(512);
      const auto length = peers::buildQuery(query.data(), query.size(), 0, *name);
      if (length == 0) {
        std::fprintf(stderr, "page_load: cannot ask for %s\n", name->c_str());
        return 1;
      }
      query.resize(length);
      queries.push_back(std::move(query));
    }
  }

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("page_load: socket");
    return 1;
  }

  std::vector<double> times;
  long unanswered = 0;
  std::uint16_t nextID = 1;
  const double start = now();
  for (int burst = 0; burst < bursts; ++burst) {
    const double due = start + (burst + 1) * interval;
    while (now() < due) usleep(static_cast<useconds_t>(std::max(1.0, (due - now()) * 1e6)));
    // Every burst under ids of its own, so a late answer of the one before is not counted.
    const std::uint16_t firstID = nextID;
    std::vector<bool> answered(queries.size(), false);
    const double sent = now();
    for (std::size_t i = 0; i < queries.size(); ++i) {
      peers::writeU16(queries[i].data(), static_cast<std::uint16_t>(firstID + i));
      send(fd, queries[i].data(), queries[i].size(), 0);
    }
    nextID = static_cast<std::uint16_t>(firstID + queries.size());
    if (nextID < firstID || nextID > 0xFF00) nextID = 1;
    std::size_t left = queries.size();
    double last = sent;
    std::uint8_t reply[4096];
    while (left > 0) {
      const double remaining = sent + burstDeadline - now();
      if (remaining <= 0) break;
      pollfd waiting{fd, POLLIN, 0};
      if (poll(&waiting, 1, static_cast<int>(std::ceil(remaining * 1e3))) <= 0) continue;
      const ssize_t received = recv(fd, reply, sizeof reply, 0);
      if (received < 12) continue;
      const std::size_t index = static_cast<std::uint16_t>(peers::readU16(reply) - firstID);
      if (index >= queries.size() || answered[index]) continue;
      answered[index] = true;
      --left;
      last = now();
    }
    unanswered += static_cast<long>(left);
    times.push_back(left > 0 ? burstDeadline : last - sent);
  }
  close(fd);

  const auto sentOrder = times;
  std::sort(times.begin(), times.end());
  const auto at = [&](double fraction) {
    return times[static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(times.size())) - 1)] * 1e3;
  };
  const double median = times.size() % 2 ? times[times.size() / 2] * 1e3
                                         : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2 * 1e3;
  std::printf("page_bursts %zu\n", times.size());
  std::printf("page_p50_ms %.3f\n", median);
  std::printf("page_p99_ms %.3f\n", at(0.99));
  std::printf("page_max_ms %.3f\n", times.back() * 1e3);
  std::printf("page_unanswered %ld\n", unanswered);
  for (const double time : sentOrder) std::printf("page_burst_ms %.3f\n", time * 1e3);
  return 0;
}
