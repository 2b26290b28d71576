// The peer benchmark's statistics request: asks the daemon's local socket once for the app's
// "Last 30 days" statistics (operation 4, a query-log request since 30 days ago with a limit of
// 200), as the Activity screen, its summary and the tray do when the app opens, and waits for the
// reply (a 4-byte big-endian length and that many bytes). Prints "key value" lines: ms (from the
// request to the whole reply), bytes, total (the reply's "total", the rows counted) and ok (1 when
// a whole reply arrived that is no error).
//   query_stats --socket PATH [--timeout 30]
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "socket_read.h"

using peers::monotonicSeconds;
using peers::readAll;

int main(int argc, char** argv) {
  std::string path;
  double timeout = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--socket") path = argv[i + 1];
    else if (flag == "--timeout")
      timeout = std::atof(argv[i + 1]);
  }
  if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    std::fprintf(stderr, "usage: query_stats --socket PATH [--timeout 30]\n");
    return 2;
  }
  // Moments are seconds since 2001-01-01 00:00:00 UTC.
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const double since = static_cast<double>(wall.tv_sec) - 978307200.0 - 30 * 86400.0;
  char body[96];
  const int bodyLength = std::snprintf(body, sizeof body, "{\"since\":%.3f,\"limit\":200}", since);
  std::vector<std::uint8_t> request{4, 0, 0, 0, static_cast<std::uint8_t>(bodyLength)};
  request.insert(request.end(), body, body + bodyLength);

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::printf("ok 0\n");
    return 1;
  }
  const double started = monotonicSeconds();
  bool timedOut = false;
  std::uint8_t header[4];
  std::vector<std::uint8_t> reply;
  bool whole = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
               readAll(fd, header, sizeof header, started + timeout, timedOut);
  if (whole) {
    const std::uint32_t length = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                                 std::uint32_t{header[2]} << 8 | header[3];
    reply.resize(length);
    whole = length < (1u << 24) && readAll(fd, reply.data(), reply.size(), started + timeout, timedOut);
  }
  const double took = monotonicSeconds() - started;
  close(fd);
  const std::string text(reply.begin(), reply.end());
  const auto at = text.find("\"total\":");
  const bool failed = text.find("\"error\":") != std::string::npos;
  std::printf("ms %.3f\nbytes %zu\ntotal %s\nok %d\n", took * 1000, reply.size(),
              at == std::string::npos ? "0" : std::to_string(std::atoll(text.c_str() + at + 8)).c_str(),
              whole && !failed && at != std::string::npos ? 1 : 0);
  return whole && !failed ? 0 : 1;
}
