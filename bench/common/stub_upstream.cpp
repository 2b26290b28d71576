// A fast answering-only DNS server for the peer benchmark: it stands in for the household's
// upstream resolver so that forwarded queries measure the server under test, not the internet.
// Every A query gets one record (TTL 300) with a fixed address, every other type an empty NOERROR
// answer; an OPT record in the query is answered with one of our own. One SO_REUSEPORT socket and
// thread per worker, batched with recvmmsg/sendmmsg. It can also hold a TCP "tarpit" listener that
// completes handshakes and never answers, so a list download against it hangs.
// It can play a dead upstream: silent (it receives and counts, and answers nothing) from the start
// with --silent, on SIGUSR1, and answering again on SIGUSR2.
// Binds loopback only and exits by itself after --lifetime seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dns_wire.h"

namespace {

constexpr std::size_t batch = 64;
constexpr std::size_t bufferSize = 1500;

struct Options {
  std::string address = "127.0.0.2";
  int port = 53;
  int threads = 2;
  int lifetime = 1800;
  std::string tarpit;  // "address:port", empty for none
  std::uint8_t answer[4] = {198, 51, 100, 7};
  bool silent = false;
};

// Set from the main thread on SIGUSR1 / SIGUSR2, read by every worker for each batch.
std::atomic<bool> silent{false};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "stub_upstream: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

bool isLoopback(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

sockaddr_in loopbackAddress(const std::string& text, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1 || !isLoopback(address.sin_addr)) {
    std::fprintf(stderr, "stub_upstream: %s is not a loopback address\n", text.c_str());
    std::exit(2);
  }
  return address;
}

// Builds the answer to `query` in `out`; gives its length, or 0 to drop the message.
std::size_t answer(const std::uint8_t* query, std::size_t length, std::uint8_t* out, const std::uint8_t address[4]) {
  using namespace peers;
  if (length < 12 || (query[2] & 0x80) || readU16(query + 4) != 1) return 0;
  const auto afterName = skipName(query, length, 12);
  if (!afterName || *afterName + 4 > length) return 0;
  const std::size_t questionEnd = *afterName + 4;
  const std::uint16_t type = readU16(query + *afterName);
  // An OPT record right after the question: root owner (one zero byte), then type 41.
  const bool hasOpt = readU16(query + 10) >= 1 && questionEnd + 3 <= length && query[questionEnd] == 0 &&
                      readU16(query + questionEnd + 1) == 41;

  std::memcpy(out, query, questionEnd);
  out[2] = static_cast<std::uint8_t>(0x80 | (query[2] & 0x79));  // QR, opcode and RD kept
  out[3] = 0x80;                                                 // RA, NOERROR
  writeU16(out + 6, type == 1 ? 1 : 0);
  writeU16(out + 8, 0);
  writeU16(out + 10, hasOpt ? 1 : 0);
  std::size_t at = questionEnd;
  if (type == 1) {
    const std::uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0x01, 0x2C, 0, 4};
    std::memcpy(out + at, record, sizeof record);
    std::memcpy(out + at + sizeof record, address, 4);
    at += sizeof record + 4;
  }
  if (hasOpt) {
    const std::uint8_t opt[] = {0, 0, 41, 0x04, 0xD0, 0, 0, 0, 0, 0, 0};
    std::memcpy(out + at, opt, sizeof opt);
    at += sizeof opt;
  }
  return at;
}

// Per worker, summed at exit: a dropped answer shows up here, not as a mystery at the client.
struct Counters {
  std::atomic<std::uint64_t> received{0}, answered{0}, sendFailures{0}, ignored{0};
};

void serve(int fd, const Options& options, Counters& counters) {
  std::vector<std::uint8_t> in(batch * bufferSize), out(batch * bufferSize);
  std::vector<sockaddr_in> peers(batch);
  std::vector<iovec> inVectors(batch), outVectors(batch);
  std::vector<mmsghdr> received(batch), replies(batch);
  for (;;) {
    for (std::size_t i = 0; i < batch; ++i) {
      inVectors[i] = {in.data() + i * bufferSize, bufferSize};
      received[i] = {};
      received[i].msg_hdr.msg_iov = &inVectors[i];
      received[i].msg_hdr.msg_iovlen = 1;
      received[i].msg_hdr.msg_name = &peers[i];
      received[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    const int count = recvmmsg(fd, received.data(), batch, MSG_WAITFORONE, nullptr);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail("recvmmsg");
    }
    counters.received.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
    if (silent.load(std::memory_order_relaxed)) {
      counters.ignored.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
      continue;
    }
    unsigned ready = 0;
    for (int i = 0; i < count; ++i) {
      std::uint8_t* reply = out.data() + ready * bufferSize;
      const std::size_t length = answer(in.data() + i * bufferSize, received[i].msg_len, reply, options.answer);
      if (length == 0) continue;
      outVectors[ready] = {reply, length};
      replies[ready] = {};
      replies[ready].msg_hdr.msg_iov = &outVectors[ready];
      replies[ready].msg_hdr.msg_iovlen = 1;
      replies[ready].msg_hdr.msg_name = &peers[i];
      replies[ready].msg_hdr.msg_namelen = received[i].msg_hdr.msg_namelen;
      ++ready;
    }
    // A message that cannot be sent is counted and skipped; the rest of the batch still goes.
    for (unsigned sent = 0; sent < ready;) {
      const int result = sendmmsg(fd, replies.data() + sent, ready - sent, 0);
      if (result < 0 && errno == EINTR) continue;
      if (result <= 0) {
        counters.sendFailures.fetch_add(1, std::memory_order_relaxed);
        ++sent;
        continue;
      }
      counters.answered.fetch_add(static_cast<std::uint64_t>(result), std::memory_order_relaxed);
      sent += static_cast<unsigned>(result);
    }
  }
}

int openSocket(const sockaddr_in& address) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) fail("socket");
  const int one = 1, buffer = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("bind");
  return fd;
}

// Holds a listening socket that is never accepted from: connections complete in the kernel and
// then wait forever for a first byte.
int openTarpit(const std::string& where) {
  const auto colon = where.rfind(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "stub_upstream: --tarpit wants address:port\n");
    std::exit(2);
  }
  const sockaddr_in address = loopbackAddress(where.substr(0, colon), std::atoi(where.c_str() + colon + 1));
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0)
    fail("tarpit " + where);
  return fd;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--silent") {
      options.silent = true;
      continue;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!value) {
      std::fprintf(stderr, "stub_upstream: %s needs a value\n", argv[i]);
      std::exit(2);
    }
    ++i;
    if (flag == "--address") options.address = value;
    else if (flag == "--port")
      options.port = std::atoi(value);
    else if (flag == "--threads")
      options.threads = std::max(1, std::atoi(value));
    else if (flag == "--lifetime")
      options.lifetime = std::max(1, std::atoi(value));
    else if (flag == "--tarpit")
      options.tarpit = value;
    else if (flag == "--answer") {
      in_addr address{};
      if (inet_pton(AF_INET, value, &address) != 1) {
        std::fprintf(stderr, "stub_upstream: bad --answer %s\n", value);
        std::exit(2);
      }
      std::memcpy(options.answer, &address, 4);
    } else {
      std::fprintf(stderr,
                   "usage: stub_upstream [--address 127.0.0.2] [--port 53] [--threads N] [--lifetime S] "
                   "[--tarpit ADDR:PORT] [--answer A.B.C.D] [--silent]\n");
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const sockaddr_in address = loopbackAddress(options.address, options.port);

  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGUSR1);
  sigaddset(&stops, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // the workers inherit the mask
  silent = options.silent;

  std::vector<int> sockets;
  for (int i = 0; i < options.threads; ++i) sockets.push_back(openSocket(address));
  if (!options.tarpit.empty()) openTarpit(options.tarpit);
  std::vector<Counters> counters(sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i)
    std::thread(serve, sockets[i], std::cref(options), std::ref(counters[i])).detach();
  std::printf("stub_upstream: serving %s:%d with %d threads\n", options.address.c_str(), options.port, options.threads);
  std::fflush(stdout);

  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += options.lifetime;
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = (deadline.tv_sec - now.tv_sec) * 1'000'000'000LL + (deadline.tv_nsec - now.tv_nsec);
    if (left <= 0) break;
    const timespec wait{static_cast<time_t>(left / 1'000'000'000LL), static_cast<long>(left % 1'000'000'000LL)};
    const int signal = sigtimedwait(&stops, nullptr, &wait);
    if (signal == SIGUSR1 || signal == SIGUSR2) {
      silent = signal == SIGUSR1;
      continue;
    }
    if (signal < 0 && errno == EINTR) continue;
    break;  // SIGTERM, SIGINT or the lifetime is over
  }
  std::uint64_t received = 0, answered = 0, failures = 0, ignored = 0;
  for (const auto& counter : counters) {
    received += counter.received.load();
    answered += counter.answered.load();
    failures += counter.sendFailures.load();
    ignored += counter.ignored.load();
  }
  std::printf("stub_upstream: received %llu, answered %llu, send failures %llu, ignored while silent %llu\n",
              static_cast<unsigned long long>(received), static_cast<unsigned long long>(answered),
              static_cast<unsigned long long>(failures), static_cast<unsigned long long>(ignored));
  std::fflush(stdout);
  std::_Exit(0);
}
