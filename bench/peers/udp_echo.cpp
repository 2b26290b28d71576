// The physical floor beside the DNS servers: what receiving a datagram and sending one back costs
// on this computer, with nothing in between. Each thread has a SO_REUSEPORT socket of its own on
// 127.0.0.1:PORT, takes what is queued with one recvmmsg (waiting for the first datagram, then
// taking up to 64) and sends every datagram back to its sender with one sendmmsg. It reads nothing
// of a datagram but sets the top bit of its third byte, so a DNS query goes back as a response with
// its own id and question: dnsperf counts it answered. Prints "serving" once every socket is bound.
//   udp_echo PORT THREADS [LIFETIME_SECONDS]      (exits by itself after the lifetime, default 1800)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr unsigned batch = 64;
constexpr std::size_t datagramSize = 4096;

int openSocket(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  // As much room for a burst as the servers ask for.
  const int buffer = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

[[noreturn]] void echo(int fd) {
  std::vector<std::array<std::uint8_t, datagramSize>> buffers(batch);
  std::array<iovec, batch> vectors{};
  std::array<sockaddr_in, batch> senders{};
  std::array<mmsghdr, batch> messages{};
  for (;;) {
    for (unsigned i = 0; i < batch; ++i) {
      vectors[i] = {buffers[i].data(), datagramSize};
      messages[i].msg_hdr = {};
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof senders[i];
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int count = recvmmsg(fd, messages.data(), batch, MSG_WAITFORONE, nullptr);
    if (count <= 0) continue;
    for (int i = 0; i < count; ++i) {
      vectors[i].iov_len = messages[i].msg_len;
      if (messages[i].msg_len > 2) buffers[i][2] |= 0x80;
    }
    for (int sent = 0; sent < count;) {
      const int done = sendmmsg(fd, messages.data() + sent, static_cast<unsigned>(count - sent), 0);
      if (done <= 0) break;
      sent += done;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 2 ? std::atoi(argv[1]) : 0;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
  const unsigned lifetime = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1800;
  if (port <= 0 || port > 65535 || threads <= 0 || threads > 256) {
    std::fprintf(stderr, "usage: udp_echo PORT THREADS [LIFETIME_SECONDS]\n");
    return 2;
  }
  std::vector<int> sockets;
  for (int i = 0; i < threads; ++i) {
    const int fd = openSocket(port);
    if (fd < 0) {
      std::perror("udp_echo: socket");
      return 1;
    }
    sockets.push_back(fd);
  }
  for (const int fd : sockets) std::thread(echo, fd).detach();
  std::printf("serving\n");
  std::fflush(stdout);
  sleep(lifetime);
  return 0;
}
