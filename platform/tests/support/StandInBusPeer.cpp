#include "support/StandInBusPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace hearthwall {

StandInBusPeer::StandInBusPeer(const std::filesystem::path& socketPath, ConnectionWork objects,
                               ConnectionWork afterWork)
    : path_(socketPath.string()), objects_(std::move(objects)), afterWork_(std::move(afterWork)) {
  listener_ = FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 4) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot listen at " + path_);
  }
  thread_ = std::thread([this] { serve(); });
}

StandInBusPeer::~StandInBusPeer() {
  const char byte = 0;
  (void)::write(stop_[1], &byte, 1);
  thread_.join();
  ::close(stop_[0]);
  ::close(stop_[1]);
}

void StandInBusPeer::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    FileDescriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection && !serveConnection(connection.release())) return;
  }
}

bool StandInBusPeer::serveConnection(int fd) {
  sd_bus* bus = nullptr;
  sd_id128_t id{};
  sd_id128_randomize(&id);
  sd_bus_new(&bus);
  sd_bus_set_fd(bus, fd, fd);
  sd_bus_set_server(bus, 1, id);
  objects_(bus);
  bool stopping = false;
  if (sd_bus_start(bus) >= 0) {
    while (!stopping) {
      const int r = sd_bus_process(bus, nullptr);
      if (r < 0) break;  // the client hung up
      if (r > 0) {
        if (afterWork_) afterWork_(bus);
        continue;
      }
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {stop_[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      stopping = fds[1].revents != 0;
    }
  }
  sd_bus_flush_close_unref(bus);
  return !stopping;
}

}  // namespace hearthwall
