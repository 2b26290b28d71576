// The flood benchmark's app-socket check: --count status requests to the daemon's local socket at
// once, as many app windows (or a script) asking together would. Each request runs on a thread of
// its own: connect, send the request (operation byte 1, length 0), read the reply (a 4-byte
// big-endian length and that many bytes). All threads are released together once connected.
// Prints "key value" lines: replied (a whole reply arrived), closed (the daemon closed without a
// whole reply), timed_out, connect_failed, and slowest_ms (of the replies).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "socket_read.h"

namespace {

using peers::readAll;

double now() { return peers::monotonicSeconds(); }

enum class Outcome { replied, closed, timedOut, connectFailed };

struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  int waiting = 0;
  bool open = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  int count = 200;
  double timeout = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--socket") path = argv[i + 1];
    else if (flag == "--count")
      count = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--timeout")
      timeout = std::atof(argv[i + 1]);
  }
  if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    std::fprintf(stderr, "usage: app_burst --socket PATH [--count 200] [--timeout 30]\n");
    return 2;
  }

  Gate gate;
  std::vector<Outcome> outcomes(static_cast<std::size_t>(count), Outcome::connectFailed);
  std::vector<double> took(static_cast<std::size_t>(count), 0);
  std::vector<std::thread> threads;
  double released = 0;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      {
        std::unique_lock lock(gate.mutex);
        ++gate.waiting;
        gate.opened.notify_all();
        gate.opened.wait(lock, [&] { return gate.open; });
      }
      const auto index = static_cast<std::size_t>(i);
      if (!connected) {
        if (fd >= 0) close(fd);
        return;
      }
      const double started = now();
      const std::uint8_t request[5] = {1, 0, 0, 0, 0};
      bool timedOut = false;
      std::uint8_t header[4];
      if (send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
        outcomes[index] = Outcome::closed;
      } else if (!readAll(fd, header, sizeof header, started + timeout, timedOut)) {
        outcomes[index] = timedOut ? Outcome::timedOut : Outcome::closed;
      } else {
        const std::uint32_t length = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                                     std::uint32_t{header[2]} << 8 | header[3];
        std::vector<std::uint8_t> body(std::min<std::uint32_t>(length, 1u << 24));
        if (length > body.size() || !readAll(fd, body.data(), body.size(), started + timeout, timedOut)) {
          outcomes[index] = timedOut ? Outcome::timedOut : Outcome::closed;
        } else {
          outcomes[index] = Outcome::replied;
          took[index] = now() - started;
        }
      }
      close(fd);
    });
  }
  {
    std::unique_lock lock(gate.mutex);
    gate.opened.wait(lock, [&] { return gate.waiting == count; });
    gate.open = true;
    released = now();
  }
  gate.opened.notify_all();
  for (auto& thread : threads) thread.join();

  int replied = 0, closed = 0, timedOut = 0, failed = 0;
  for (const Outcome outcome : outcomes) {
    replied += outcome == Outcome::replied;
    closed += outcome == Outcome::closed;
    timedOut += outcome == Outcome::timedOut;
    failed += outcome == Outcome::connectFailed;
  }
  std::printf("requests %d\nreplied %d\nclosed %d\ntimed_out %d\nconnect_failed %d\nslowest_ms %.1f\nall_ms %.1f\n",
              count, replied, closed, timedOut, failed, *std::max_element(took.begin(), took.end()) * 1000,
              (now() - released) * 1000);
  return 0;
}
