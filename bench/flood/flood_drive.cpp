// One row of the flood benchmark against one DNS server on loopback: a paced flood of datagrams
// for --duration seconds, and around it everything that row measures.
//  - Senders (one thread and socket per --sender-cpus entry, each from its own source address
//    127.0.1.N) send with sendmmsg at --rate datagrams per second in all, and read every reply,
//    counting what each kind of query got (answered, SERVFAIL, other codes, nothing).
//  - The probe asks --probe-name every --probe-interval seconds from 127.0.0.1 and notes when
//    each correct answer arrives; it keeps asking until the drain ends.
//  - The watcher reads the server's resident memory and open descriptors from /proc every 50 ms.
//  - At the flood's end the stub upstream is told to answer again (when it was made silent for the
//    flood), and fresh forwarded names are asked every 50 ms for two seconds: how soon after the
//    flood the server forwards normally.
// After --drain seconds (late replies still count) it writes one "key value" line per figure to
// --out. Loads: forward (unique allowed names), blocked (unique names under listed ones),
// malformed (see malformed.h), normal (household traffic: repeating and unique allowed names and
// blocked ones). Talks to 127.0.0.0/8 only.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dns_wire.h"
#include "malformed.h"
#include "random.h"

namespace {

// ---- options ---------------------------------------------------------------------------------

enum class Load { forward, blocked, malformed, normal };

// parse fills this once and it is not changed afterwards, so the threads read it without a lock.
// Times are in seconds, a CPU of -1 means the thread is left unpinned, and a PID of 0 means none
// was given.
struct Options {
  sockaddr_in server{};
  Load load = Load::forward;
  // This is the total over all senders; each sender divides it by the number of senders to get its
  // own pace.
  double rate = 200000;
  double duration = 20;
  double drain = 10;
  std::vector<int> senderCPUs;
  int probeCPU = -1;
  std::string allowedNames;  // base names no list covers
  std::string listedNames;   // the list's names
  std::string tag = "x";     // keeps the names of one run apart from every other run
  std::string probeName = "probe.hearthwall.test";
  std::uint8_t probeExpect[4] = {192, 0, 2, 53};
  double probeInterval = 0.2;
  double probeDeadline = 1.0;
  std::uint8_t forwardExpect[4] = {198, 51, 100, 7};
  pid_t serverPID = 0;
  pid_t stubPID = 0;
  bool silentUpstream = false;  // SIGUSR1 to the stub before the flood, SIGUSR2 at its end
  std::string out;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(
      stderr,
      "flood_drive: %s\n"
      "usage: flood_drive --server 127.0.0.1:PORT --load forward|blocked|malformed|normal --allowed FILE\n"
      "         [--listed FILE] [--rate N] [--duration S] [--drain S] [--sender-cpus 4,5,6] [--probe-cpu 7]\n"
      "         [--tag T] [--probe-name NAME] [--probe-expect A.B.C.D] [--probe-interval S] [--probe-deadline S]\n"
      "         [--forward-expect A.B.C.D] [--server-pid PID] [--stub-pid PID] [--silent-upstream] --out FILE\n",
      why);
  std::exit(2);
}

bool isLoopback(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

void parseAddress(const char* text, std::uint8_t out[4]) {
  if (inet_pton(AF_INET, text, out) != 1) usage("bad address");
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // This is the one flag without a value, so it has to be handled before the check below, which
    // would otherwise take the next flag as its value or fail at the end of the line.
    if (flag == "--silent-upstream") {
      options.silentUpstream = true;
      continue;
    }
    if (i + 1 >= argc) usage("an option needs a value");
    const char* value = argv[++i];
    if (flag == "--server") {
      const std::string text = value;
      // The last colon splits address from port. Port text that isn't a number turns into 0 and is
      // rejected by the check after the loop.
      const auto colon = text.rfind(':');
      if (colon == std::string::npos) usage("--server wants address:port");
      options.server.sin_family = AF_INET;
      options.server.sin_port = htons(static_cast<std::uint16_t>(std::atoi(text.c_str() + colon + 1)));
      if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &options.server.sin_addr) != 1 ||
          !isLoopback(options.server.sin_addr)) {
        usage("--server must be a loopback address");
      }
    } else if (flag == "--load") {
      const std::string_view load = value;
      if (load == "forward") options.load = Load::forward;
      else if (load == "blocked")
        options.load = Load::blocked;
      else if (load == "malformed")
        options.load = Load::malformed;
      else if (load == "normal")
        options.load = Load::normal;
      else
        usage("unknown --load");
    } else if (flag == "--rate")
      options.rate = std::atof(value);
    else if (flag == "--duration")
      options.duration = std::atof(value);
    else if (flag == "--drain")
      options.drain = std::atof(value);
    else if (flag == "--sender-cpus") {
      std::stringstream list(value);
      std::string cpu;
      while (std::getline(list, cpu, ',')) options.senderCPUs.push_back(std::atoi(cpu.c_str()));
    } else if (flag == "--probe-cpu")
      options.probeCPU = std::atoi(value);
    else if (flag == "--allowed")
      options.allowedNames = value;
    else if (flag == "--listed")
      options.listedNames = value;
    else if (flag == "--tag")
      options.tag = value;
    else if (flag == "--probe-name")
      options.probeName = value;
    else if (flag == "--probe-expect")
      parseAddress(value, options.probeExpect);
    else if (flag == "--probe-interval")
      options.probeInterval = std::atof(value);
    else if (flag == "--probe-deadline")
      options.probeDeadline = std::atof(value);
    else if (flag == "--forward-expect")
      parseAddress(value, options.forwardExpect);
    else if (flag == "--server-pid")
      options.serverPID = std::atoi(value);
    else if (flag == "--stub-pid")
      options.stubPID = std::atoi(value);
    else if (flag == "--out")
      options.out = value;
    else
      usage("unknown option");
  }
  if (options.server.sin_port == 0 || options.out.empty() || options.allowedNames.empty()) usage("missing option");
  if ((options.load == Load::blocked || options.load == Load::normal) && options.listedNames.empty()) {
    usage("--listed is needed for this load");
  }
  // One entry of -1 gives a single unpinned sender, and keeps the division by the number of
  // senders away from zero.
  if (options.senderCPUs.empty()) options.senderCPUs = {-1};
  // The rate and duration are used as a pace and a divisor, and a probe interval of zero would
  // leave the probe's next moment standing still, so it would send without pause.
  if (options.rate <= 0 || options.duration <= 0 || options.probeInterval <= 0) usage("bad number");
  return options;
}

// ---- small helpers ---------------------------------------------------------------------------

double now() {
  // The monotonic clock doesn't jump when the system time is set. Moments from different threads
  // can be compared directly, which the shared start, flood end and drain end depend on.
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

void sleepUntil(double moment) {
  // A moment already past returns at once, so a late thread goes straight to work. Otherwise the
  // remainder is split for nanosleep: 1.25 s left becomes 1 s and 250,000,000 ns.
  const double left = moment - now();
  if (left <= 0) return;
  const timespec wait{static_cast<time_t>(left), static_cast<long>((left - std::floor(left)) * 1e9)};
  nanosleep(&wait, nullptr);
}

void pin(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// The first field of every line (query files carry a type after the name).
std::vector<std::string> readNames(const std::string& path) {
  std::ifstream file(path);
  if (!file) {
    std::fprintf(stderr, "flood_drive: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<std::string> names;
  std::string line;
  while (std::getline(file, line)) {
    const auto end = line.find_first_of(" \t");
    // Without a blank or tab, end is npos and substr takes the whole line. Empty lines and lines
    // that start with a blank are skipped, so "example.com A" yields "example.com" and " A" yields
    // nothing.
    if (end != 0 && !line.empty()) names.push_back(line.substr(0, end));
  }
  // An empty list must stop the run here, because names are later picked with a random index below
  // the list's size and with a modulo by it.
  if (names.empty()) {
    std::fprintf(stderr, "flood_drive: no names in %s\n", path.c_str());
    std::exit(1);
  }
  return names;
}

// A UDP socket from `source` (port chosen by the system) connected to the server.
int openSocket(const Options& options, const char* source, int buffer) {
  // Non-blocking matters to the receive loops: they read until the call fails, which is how they
  // learn that the queue is empty. A blocking socket would hang them there.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    std::perror("flood_drive: socket");
    std::exit(1);
  }
  // The sizes are requests that the kernel may cap at its own limits. Large buffers let replies
  // wait while a thread is busy sending or descheduled.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  // The local port is still 0, so bind picks a free one. Connecting makes the kernel deliver only
  // datagrams from the server, and lets the callers send without giving an address.
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<const sockaddr*>(&options.server), sizeof options.server) != 0) {
    std::fprintf(stderr, "flood_drive: socket from %s: %s\n", source, std::strerror(errno));
    std::exit(1);
  }
  return fd;
}

// Digits come out lowest first, so 36 becomes "01" and not "10". That is enough here, since
// different numbers still give different text. The do-while makes 0 give "0" and not an empty
// string.
std::string base36(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text;
  do {
    text.push_back(digits[value % 36]);
    value /= 36;
  } while (value != 0);
  return text;
}

// ---- the flood -------------------------------------------------------------------------------

// What a query stands for; its two low ID bits carry it, so a reply says what it answers. The
// malformed load's replies are all counted as malformed (their IDs are random).
enum Kind : unsigned { forwardUnique = 0, forwardRepeat = 1, blockedUnique = 2, malformedKind = 3, kinds = 4 };
// Indexed by Kind, so the order must match the enum; the report builds its keys from these names.
constexpr std::array<const char*, kinds> kindNames{"forward", "repeat", "blocked", "malformed"};

// sent counts datagrams the kernel accepted, while the other fields count replies by their
// response code. Each reply lands in exactly one of those, so replies() is their plain sum.
struct Tally {
  std::uint64_t sent = 0, noError = 0, serverFailure = 0, nameError = 0, refused = 0, formatError = 0, other = 0;
  std::uint64_t replies() const { return noError + serverFailure + nameError + refused + formatError + other; }
  void add(const Tally& t) {
    sent += t.sent;
    noError += t.noError;
    serverFailure += t.serverFailure;
    nameError += t.nameError;
    refused += t.refused;
    formatError += t.formatError;
    other += t.other;
  }
};

// Each sender thread writes its own instance and main reads it only after the join, so the
// counters need neither atomics nor a lock.
struct SenderResult {
  std::array<Tally, kinds> tallies{};
  std::uint64_t sendErrors = 0;  // datagrams the kernel refused (a full buffer, the port closed)
  std::uint64_t skipped = 0;     // datagrams given up when the sender fell behind its pace
};

// main fills this in before it starts any thread, and the threads get it as const. The three
// moments are values of now(); pool stays null except for the malformed load.
struct Shared {
  const Options& options;
  std::vector<std::string> allowed;
  std::vector<std::string> listed;
  std::unique_ptr<flood::MalformedPool> pool;
  double start = 0, floodEnd = 0, drainEnd = 0;
};

// A DNS header has 12 bytes; the top bit of byte 2 marks a response and the low four bits of byte
// 3 hold its code. With byte 3 at 0x83 the code is 3, a name error. A reply that is too short or
// isn't marked as a response goes to other, so it still counts as a reply.
void classify(Tally& tally, const std::uint8_t* reply, std::size_t length) {
  if (length < 12 || !(reply[2] & 0x80)) {
    ++tally.other;
    return;
  }
  switch (reply[3] & 0x0F) {
    case 0: ++tally.noError; break;
    case 1: ++tally.formatError; break;
    case 2: ++tally.serverFailure; break;
    case 3: ++tally.nameError; break;
    case 5: ++tally.refused; break;
    default: ++tally.other; break;
  }
}

// Runs one sender from the start to the drain's end: it works out how many datagrams are due,
// sends up to one batch, reads the replies that are there, and waits briefly once it has caught
// up. After the flood it only reads.
void sender(const Shared& shared, std::size_t index, SenderResult& result) {
  const Options& options = shared.options;
  pin(options.senderCPUs[index]);
  const std::string source = "127.0.1." + std::to_string(index + 1);
  const int fd = openSocket(options, source.c_str(), 8 << 20);
  // The seed depends on the sender's index and the tag but not on the time, so senders are seeded
  // differently from each other.
  peers::Random random(0xF100D000 + index * 7919 + std::hash<std::string>{}(options.tag));

  constexpr std::size_t batch = 64;
  constexpr std::size_t querySize = 512;
  constexpr std::size_t replySize = 4096;
  // The send and receive vectors point into these buffers, one fixed slot per datagram, so the
  // buffers must not be resized after this.
  std::vector<std::uint8_t> queries(batch * querySize), replies(batch * replySize);
  std::array<iovec, batch> sendVectors{}, receiveVectors{};
  std::array<mmsghdr, batch> outgoing{}, incoming{};
  for (std::size_t i = 0; i < batch; ++i) receiveVectors[i] = {replies.data() + i * replySize, replySize};

  const double pace = options.rate / static_cast<double>(options.senderCPUs.size());
  // The backlog allowed is 50 ms of this sender's pace, but at least one batch. At 50,000 per
  // second that is 2,500 datagrams; at 100 per second the 5 is raised to 64.
  const auto maxBehind = static_cast<std::uint64_t>(std::max(pace * 0.05, 1.0 * batch));
  // Tag, sender index and a serial number together keep one sender's unique names apart from those
  // of the others.
  const std::string prefix = options.tag + "-" + std::to_string(index) + "-";
  std::uint64_t sent = 0, serial = 0;
  std::size_t poolAt = index * 7777;

  auto receiveAll = [&] {
    for (;;) {
      for (std::size_t i = 0; i < batch; ++i) {
        // recvmmsg writes lengths and flags back into these headers, so they are rebuilt before
        // each call. The outer loop goes on until a call returns nothing or fails.
        incoming[i] = {};
        incoming[i].msg_hdr.msg_iov = &receiveVectors[i];
        incoming[i].msg_hdr.msg_iovlen = 1;
      }
      const int count = recvmmsg(fd, incoming.data(), batch, MSG_DONTWAIT, nullptr);
      if (count <= 0) return;
      for (int i = 0; i < count; ++i) {
        const std::uint8_t* reply = replies.data() + static_cast<std::size_t>(i) * replySize;
        const std::size_t length = std::min<std::size_t>(incoming[i].msg_len, replySize);
        // The ID is big-endian, so its two low bits sit in byte 1: a reply with ID 0x1A2E has 0x2E
        // there, and 0x2E & 3 is 2, blocked. A reply too short to hold an ID is counted under 3.
        const unsigned kind = options.load == Load::malformed ? malformedKind : (length >= 2 ? reply[1] & 3u : 3u);
        classify(result.tallies[kind], reply, length);
      }
    }
  };

  // One query of the load into `slot`; gives its kind and fills the send vector.
  auto makeQuery = [&](std::size_t slot) -> unsigned {
    if (options.load == Load::malformed) {
      const auto& datagram = (*shared.pool)[poolAt++];
      // These datagrams are sent straight from the pool without a copy. The cast is needed because
      // iovec takes a non-const pointer; sending only reads the bytes.
      sendVectors[slot] = {const_cast<std::uint8_t*>(datagram.data), datagram.size};
      return malformedKind;
    }
    unsigned kind = options.load == Load::forward ? forwardUnique : blockedUnique;
    if (options.load == Load::normal) {
      const auto roll = random.below(10);  // 6 in 10 repeating allowed names, 2 unique, 2 blocked
      kind = roll < 6 ? forwardRepeat : roll < 8 ? forwardUnique : blockedUnique;
    }
    std::string name;
    // The serial advances for repeated names too. That leaves gaps in the numbering but never
    // reuses a number.
    const std::uint64_t number = serial++;
    if (kind == forwardRepeat) {
      // Drawing from at most the first 200 names makes the same ones come round often, which is
      // what sets this kind apart from the unique one.
      name = shared.allowed[random.below(std::min<std::size_t>(shared.allowed.size(), 200))];
    } else {
      const auto& bases = kind == blockedUnique ? shared.listed : shared.allowed;
      // With tag x, sender 0 and number 36 this gives "x-0-01." followed by a base name. Blocked
      // queries take a listed base, so they are new names under a listed one.
      name = prefix + base36(number) + "." + bases[random.below(bases.size())];
    }
    // The mask clears the two low bits and the kind fills them: a random 0x1A2F with kind 2
    // becomes 0x1A2C | 2 = 0x1A2E. receiveAll depends on this to credit the reply.
    const auto id = static_cast<std::uint16_t>((random.next() & 0xFFFC) | kind);
    std::uint8_t* query = queries.data() + slot * querySize;
    std::size_t length = peers::buildQuery(query, querySize, id, name);
    // A length of 0 means the query couldn't be built from that name. The short fallback name
    // keeps the slot filled, so the batch still has the size the pace asked for, and the query
    // keeps its kind.
    if (length == 0) length = peers::buildQuery(query, querySize, id, prefix + base36(number) + ".flood.example");
    sendVectors[slot] = {query, length};
    return kind;
  };

  sleepUntil(shared.start);
  std::array<unsigned, batch> kindOf{};
  for (;;) {
    const double moment = now();
    if (moment >= shared.floodEnd) break;
    // This is the total that should have gone out since the start, not an amount per pass, so
    // small delays correct themselves. At 50,000 per second, 0.1 s in, 5,000 are due; with 4,950
    // sent, the next batch has 50.
    const auto due = static_cast<std::uint64_t>((moment - shared.start) * pace);
    if (due > sent + maxBehind) {  // fell behind (descheduled): give up the backlog, keep the pace
      // With a limit of 2,500, 10,000 due and 5,000 sent, 2,500 are counted as skipped and sent
      // moves to 7,500. Without this a long stall would be followed by a burst far above the
      // chosen rate.
      result.skipped += due - maxBehind - sent;
      sent = due - maxBehind;
    }
    if (due > sent) {
      // At most one batch of 64 goes out per pass, so replies are read between batches even when
      // there is a backlog.
      const std::size_t count = std::min<std::uint64_t>(batch, due - sent);
      for (std::size_t i = 0; i < count; ++i) {
        kindOf[i] = makeQuery(i);
        outgoing[i] = {};
        outgoing[i].msg_hdr.msg_iov = &sendVectors[i];
        outgoing[i].msg_hdr.msg_iovlen = 1;
      }
      std::size_t done = 0;
      while (done < count) {
        // sendmmsg may take only part of the batch, and it returns an error only when the first
        // datagram offered fails. So each call starts at done, and an error costs exactly that one
        // datagram.
        const int accepted = sendmmsg(fd, outgoing.data() + done, static_cast<unsigned>(count - done), 0);
        if (accepted < 0) {
          if (errno == EINTR) continue;
          ++result.sendErrors;  // this datagram is lost; the rest of the batch still goes
          ++done;
          continue;
        }
        // The accepted datagrams start at done within the batch, so their kinds must be looked up
        // from that offset.
        for (int i = 0; i < accepted; ++i) ++result.tallies[kindOf[done + static_cast<std::size_t>(i)]].sent;
        done += static_cast<std::size_t>(accepted);
      }
      // This sent is the pace counter and moves by the whole batch, failed datagrams included, so
      // those aren't tried again. The tallies hold what really went out.
      sent += count;
    }
    receiveAll();
    // It waits only once nothing is due, for at most 200 microseconds or until a reply arrives.
    // ppoll is used because poll's timeout can't go below a millisecond.
    if (due <= sent) {
      pollfd waiting{fd, POLLIN, 0};
      const timespec pause{0, 200'000};
      ppoll(&waiting, 1, &pause, nullptr);
    }
  }
  // The drain: replies that come late still count.
  while (now() < shared.drainEnd) {
    // The 50 ms limit makes the loop look at the clock again even when no replies come.
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 50) > 0) receiveAll();
  }
  // One last read picks up replies that were queued after the last poll, before the socket and its
  // queue go away.
  receiveAll();
  close(fd);
}

// ---- the probe -------------------------------------------------------------------------------

struct ProbeResult {
  // The two vectors grow together, and a probe's position in them is its ID minus the first ID,
  // which is how replies are matched.
  std::vector<double> sentAt;
  std::vector<double> answeredAt;  // 0: no answer
};

// Asks `name` every interval from the flood's start to the drain's end with IDs first, first+1...
void probe(const Shared& shared, const std::string& name, const std::uint8_t expect[4], std::uint16_t firstID,
           ProbeResult& result) {
  const Options& options = shared.options;
  const int fd = openSocket(options, "127.0.0.1", 1 << 20);
  std::uint8_t query[512], reply[4096];
  sleepUntil(shared.start);
  double next = shared.start;
  for (;;) {
    const double moment = now();
    if (moment >= shared.drainEnd) break;
    // The cap of 0x4000 probes keeps the IDs from wrapping: from 0x5000 they reach at most 0x8FFF.
    // After that no more are sent, but answers are still read until the drain ends.
    if (moment >= next && result.sentAt.size() < 0x4000) {
      const auto id = static_cast<std::uint16_t>(firstID + result.sentAt.size());
      const std::size_t length = peers::buildQuery(query, sizeof query, id, name);
      result.sentAt.push_back(moment);
      result.answeredAt.push_back(0);
      send(fd, query, length, 0);
      // The next moment is counted from the schedule and not from when this probe went out, so
      // delays don't add up. After a stall the missed probes follow at once.
      next += options.probeInterval;
      continue;
    }
    const double wait = std::min(next, shared.drainEnd) - moment;
    pollfd waiting{fd, POLLIN, 0};
    // The wait is cut to whole milliseconds and kept at 1 or more, because a timeout of 0 would
    // make the loop spin just before a probe is due.
    if (poll(&waiting, 1, std::max(1, static_cast<int>(wait * 1000))) <= 0) continue;
    for (;;) {
      const ssize_t length = recv(fd, reply, sizeof reply, 0);
      // An empty queue gives -1 here, which ends the reading; so does a datagram shorter than a
      // DNS header.
      if (length < 12) break;
      const double arrived = now();
      // The 16-bit difference sends IDs below the first one far out of range: 0x5003 gives 3,
      // while 0x4FFF gives 65535 and fails the size check.
      const std::size_t index = static_cast<std::uint16_t>(peers::readU16(reply) - firstID);
      // Only the first correct answer sets the time. Duplicates don't move it, and a wrong reply
      // leaves the probe open for a right one that comes later.
      if (index < result.sentAt.size() && result.answeredAt[index] == 0 &&
          peers::answersWithAddress(reply, static_cast<std::size_t>(length), peers::readU16(reply), expect)) {
        result.answeredAt[index] = arrived;
      }
    }
  }
  close(fd);
}

// ---- the watcher -----------------------------------------------------------------------------

struct WatchResult {
  // A value of -1 means the figure was not read, either because no PID was given or because /proc
  // had nothing for it.
  long rssStartKB = -1, rssPeakKB = -1, hwmKB = -1;
  long fdsStart = -1, fdsPeak = -1, fdsAfter = -1;
  bool alive = true;
};

long statusField(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    // The colon check keeps a field from matching a longer name that begins the same way. From
    // "VmRSS: 5120 kB" atol skips the blanks and stops at the unit, giving 5120.
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::atol(line.c_str() + length + 1);
    }
  }
  return -1;
}

long openDescriptors(pid_t pid) {
  DIR* directory = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!directory) return -1;
  long count = 0;
  while (const dirent* entry = readdir(directory)) {
    // This leaves out the "." and ".." entries, so only descriptors are counted.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count;
}

void watch(const Shared& shared, WatchResult& result) {
  const pid_t pid = shared.options.serverPID;
  if (pid <= 0) return;
  // The watcher doesn't wait for the shared start, so these first readings are meant to fall in
  // the short lead before the flood and serve as the baseline.
  result.rssStartKB = statusField(pid, "VmRSS");
  result.fdsStart = openDescriptors(pid);
  result.rssPeakKB = result.rssStartKB;
  result.fdsPeak = result.fdsStart;
  {
    // "5" resets the peak resident size, so VmHWM afterwards is this row's peak alone.
    std::ofstream reset("/proc/" + std::to_string(pid) + "/clear_refs");
    // The block ends right after this, which closes the stream and so carries out the write before
    // sampling begins.
    reset << "5";
  }
  while (now() < shared.drainEnd) {
    const long rss = statusField(pid, "VmRSS");
    const long fds = openDescriptors(pid);
    // A process that has exited loses its VmRSS line even before its parent collects it, so it
    // counts as dead here. The peaks seen so far are kept.
    if (rss < 0 || fds < 0) {
      result.alive = false;
      return;
    }
    result.rssPeakKB = std::max(result.rssPeakKB, rss);
    result.fdsPeak = std::max(result.fdsPeak, fds);
    sleepUntil(now() + 0.05);
  }
  result.hwmKB = statusField(pid, "VmHWM");
  result.fdsAfter = openDescriptors(pid);
  result.alive = result.fdsAfter >= 0;
  // Samples 50 ms apart can miss a short spike; the kernel's own high mark catches it. If it
  // couldn't be read it is -1 and changes nothing.
  if (result.hwmKB > result.rssPeakKB) result.rssPeakKB = result.hwmKB;
}

// ---- after the flood: how soon forwarded names are answered again ------------------------------

struct RecoveryResult {
  double firstAnswerMs = -1;  // from the flood's end to the first normal answer
  int asked = 0, answered = 0, answeredWithinSecond = 0;
};

// Runs on the main thread once the stub has been told to answer again, while senders, probe and
// watcher are in their drain. It asks names that haven't been asked before, so a cached answer
// can't pass for a working upstream.
void recover(const Shared& shared, RecoveryResult& result) {
  const Options& options = shared.options;
  const int fd = openSocket(options, "127.0.0.1", 1 << 20);
  constexpr std::uint16_t firstID = 0x6000;
  constexpr double window = 2.0, spacing = 0.05;
  std::vector<double> askedAt;
  std::vector<bool> done;
  std::uint8_t query[512], reply[4096];
  // Names are asked for 2 s and the last ones still get the probe deadline to be answered. With a
  // deadline of 1 s this ends 3 s after the flood, or at the drain's end if that is sooner.
  const double end = std::min(shared.floodEnd + window + options.probeDeadline, shared.drainEnd);
  double next = shared.floodEnd;
  for (;;) {
    const double moment = now();
    if (moment >= end) break;
    if (moment >= next && moment < shared.floodEnd + window) {
      const auto id = static_cast<std::uint16_t>(firstID + askedAt.size());
      // The leading "r" sets these names apart from the senders': with tag x the first is "rx-0."
      // and a base name. The modulo starts the list over when it is shorter than the number of
      // names asked.
      const std::string name = "r" + options.tag + "-" + std::to_string(askedAt.size()) + "." +
                               shared.allowed[askedAt.size() % shared.allowed.size()];
      const std::size_t length = peers::buildQuery(query, sizeof query, id, name);
      askedAt.push_back(moment);
      done.push_back(false);
      send(fd, query, length, 0);
      next += spacing;
      continue;
    }
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 5) <= 0) continue;
    for (;;) {
      const ssize_t length = recv(fd, reply, sizeof reply, 0);
      if (length < 12) break;
      const double arrived = now();
      const std::size_t index = static_cast<std::uint16_t>(peers::readU16(reply) - firstID);
      if (index >= askedAt.size() || done[index]) continue;
      // Only the expected address counts as forwarding normally. An error reply leaves the name
      // open, so a later good answer to it is still counted.
      if (!peers::answersWithAddress(reply, static_cast<std::size_t>(length), peers::readU16(reply),
                                     options.forwardExpect)) {
        continue;
      }
      done[index] = true;
      ++result.answered;
      // The two figures have different starting points. A name asked 400 ms after the flood and
      // answered at 450 ms took 50 ms, but as the first answer it gives 450.
      if (arrived - askedAt[index] <= 1.0) ++result.answeredWithinSecond;
      if (result.firstAnswerMs < 0) result.firstAnswerMs = (arrived - shared.floodEnd) * 1000;
    }
  }
  result.asked = static_cast<int>(askedAt.size());
  close(fd);
}

// ---- the report ------------------------------------------------------------------------------

struct ProbeFigures {
  // These three cover only probes sent during the flood. late and missing don't overlap, so the
  // number on time is sent - late - missing.
  int sent = 0, late = 0, missing = 0;
  double longestGapMs = 0, slowestMs = 0;
};

// Probes sent during the flood: on time within the deadline, late after it, missing when never
// answered. The longest gap is the longest time without a correct answer from the flood's start
// until answers resume after it (to the drain's end when they never do).
ProbeFigures probeFigures(const Shared& shared, const ProbeResult& probe, double deadline) {
  ProbeFigures figures;
  std::vector<double> arrivals;
  for (std::size_t i = 0; i < probe.sentAt.size(); ++i) {
    const double answered = probe.answeredAt[i];
    // Answers to probes from the drain are kept too, because the longest gap may run past the
    // flood's end. The check on the next line leaves those probes out of the counts.
    if (answered > 0) arrivals.push_back(answered);
    if (probe.sentAt[i] >= shared.floodEnd) continue;
    ++figures.sent;
    if (answered == 0) {
      ++figures.missing;
      continue;
    }
    const double latency = answered - probe.sentAt[i];
    figures.slowestMs = std::max(figures.slowestMs, latency * 1000);
    if (latency > deadline) ++figures.late;
  }
  // The times were collected in the order of asking, and a slow answer can arrive after a later
  // probe's. The gaps below need them in order of arrival.
  std::sort(arrivals.begin(), arrivals.end());
  double last = shared.start;
  bool closed = false;
  for (const double arrival : arrivals) {
    // With the start at 100 s, the flood's end at 120 s and answers at 100.2, 104.0, 119.9 and
    // 120.1 s, the gaps are 0.2, 3.8, 15.9 and 0.2 s, so the figure is 15900 ms. The answer at
    // 120.1 s closes the search.
    figures.longestGapMs = std::max(figures.longestGapMs, (arrival - last) * 1000);
    last = arrival;
    if (arrival >= shared.floodEnd) {
      closed = true;
      break;
    }
  }
  // No answer came after the flood, so the gap stays open to the drain's end. With no answers at
  // all it covers the whole run.
  if (!closed) figures.longestGapMs = std::max(figures.longestGapMs, (shared.drainEnd - last) * 1000);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  // The main thread later runs recover itself, so it is pinned like the probe.
  pin(options.probeCPU);

  Shared shared{options, readNames(options.allowedNames), {}, nullptr, 0, 0, 0};
  if (!options.listedNames.empty()) shared.listed = readNames(options.listedNames);
  if (options.load == Load::malformed) {
    shared.pool = std::make_unique<flood::MalformedPool>(1 << 16, 0xBAD0DA7A, shared.allowed);
  }

  // Everything starts together a moment from now, once every thread is ready.
  shared.start = now() + 0.3;
  shared.floodEnd = shared.start + options.duration;
  shared.drainEnd = shared.floodEnd + options.drain;
  // The signal goes out ahead of the shared start, which gives the stub the lead time to fall
  // silent before the first datagrams.
  if (options.silentUpstream && options.stubPID > 0) kill(options.stubPID, SIGUSR1);

  // The vector gets its full size before any thread starts, since the threads hold references to
  // its elements and growth would move them.
  std::vector<SenderResult> senders(options.senderCPUs.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < senders.size(); ++i)
    threads.emplace_back(sender, std::cref(shared), i, std::ref(senders[i]));
  ProbeResult probed;
  threads.emplace_back([&] {
    pin(options.probeCPU);
    probe(shared, options.probeName, options.probeExpect, 0x5000, probed);
  });
  WatchResult watched;
  threads.emplace_back([&] {
    pin(options.probeCPU);
    watch(shared, watched);
  });

  sleepUntil(shared.floodEnd);
  // This must come before recover, whose names can only be forwarded normally once the stub
  // answers again.
  if (options.silentUpstream && options.stubPID > 0) kill(options.stubPID, SIGUSR2);
  RecoveryResult recovered;
  recover(shared, recovered);
  // Results are written without locks, so nothing below may read them before these joins.
  for (auto& thread : threads) thread.join();

  SenderResult total;
  for (const auto& result : senders) {
    for (unsigned k = 0; k < kinds; ++k) total.tallies[k].add(result.tallies[k]);
    total.sendErrors += result.sendErrors;
    total.skipped += result.skipped;
  }
  std::uint64_t sent = 0;
  for (const auto& tally : total.tallies) sent += tally.sent;
  const ProbeFigures figures = probeFigures(shared, probed, options.probeDeadline);

  std::FILE* out = std::fopen(options.out.c_str(), "w");
  if (!out) {
    std::perror(options.out.c_str());
    return 1;
  }
  // Ten significant digits keep counts below ten thousand million exact while still printing
  // fractions.
  auto put = [&](const std::string& key, double value) { std::fprintf(out, "%s %.10g\n", key.c_str(), value); };
  put("duration_s", options.duration);
  put("sent", static_cast<double>(sent));
  // The divisor is the requested duration, not a measured one.
  put("rate_achieved", static_cast<double>(sent) / options.duration);
  put("send_errors", static_cast<double>(total.sendErrors));
  put("skipped", static_cast<double>(total.skipped));
  for (unsigned k = 0; k < kinds; ++k) {
    const Tally& tally = total.tallies[k];
    // Kinds that were not sent get no lines at all, so a reader of the file must expect those keys
    // to be absent.
    if (tally.sent == 0) continue;
    const std::string name = kindNames[k];
    put(name + ".sent", static_cast<double>(tally.sent));
    put(name + ".noerror", static_cast<double>(tally.noError));
    put(name + ".servfail", static_cast<double>(tally.serverFailure));
    put(name + ".nxdomain", static_cast<double>(tally.nameError));
    put(name + ".refused", static_cast<double>(tally.refused));
    put(name + ".formerr", static_cast<double>(tally.formatError));
    put(name + ".other", static_cast<double>(tally.other));
    // Duplicate replies can push the replies above the number sent, and the unsigned difference
    // would then wrap to a huge value. With 10 sent and 12 replies this gives 0.
    put(name + ".none", static_cast<double>(tally.sent > tally.replies() ? tally.sent - tally.replies() : 0));
  }
  put("probes_sent", figures.sent);
  put("probes_late", figures.late);
  put("probes_missing", figures.missing);
  put("probe_longest_gap_ms", figures.longestGapMs);
  put("probe_slowest_ms", figures.slowestMs);
  put("rss_start_kb", static_cast<double>(watched.rssStartKB));
  put("rss_peak_kb", static_cast<double>(watched.rssPeakKB));
  put("fds_start", static_cast<double>(watched.fdsStart));
  put("fds_peak", static_cast<double>(watched.fdsPeak));
  put("fds_after", static_cast<double>(watched.fdsAfter));
  // Without a server PID the watcher returns at once, so this keeps its initial value and prints
  // 1.
  put("server_alive", watched.alive ? 1 : 0);
  // This is -1 when none of the names got a normal answer, so it must not be read as a time then.
  put("recover_first_ms", recovered.firstAnswerMs);
  put("recover_asked", recovered.asked);
  put("recover_answered", recovered.answered);
  put("recover_within_1s", recovered.answeredWithinSecond);
  std::fclose(out);
  return 0;
}
