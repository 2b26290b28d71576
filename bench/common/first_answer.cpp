// Starts a DNS server for the peer benchmark, times it from the fork that execs it to its first
// answer carrying an expected address (a listed name answered with 0.0.0.0, so the list is loaded),
// writes "pid N" and "startup_ms X" (or "error TEXT") to the result file, then stays as the
// server's supervisor: it stops the server (SIGTERM, then SIGKILL after 10 s) when it gets SIGTERM
// or SIGINT itself, when its own parent dies, or when --lifetime runs out, so nothing it started
// outlives the benchmark. Polls 127.0.0.1 only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dns_wire.h"

namespace {

struct Options {
  int port = 0;
  std::string name;
  std::uint8_t expect[4] = {0, 0, 0, 0};
  std::string result;
  std::string log = "/dev/null";
  std::string cpus;
  double timeout = 120;
  double lifetime = 900;
  std::vector<char*> command;
};

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: first_answer --port P --name NAME --result FILE [--expect A.B.C.D] [--log FILE] "
               "[--cpus 2,3] [--timeout S] [--lifetime S] -- COMMAND ARGS...\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (flag == "--port") options.port = std::atoi(value);
    else if (flag == "--name")
      options.name = value;
    else if (flag == "--result")
      options.result = value;
    else if (flag == "--log")
      options.log = value;
    else if (flag == "--cpus")
      options.cpus = value;
    else if (flag == "--timeout")
      options.timeout = std::atof(value);
    else if (flag == "--lifetime")
      options.lifetime = std::atof(value);
    else if (flag == "--expect") {
      if (inet_pton(AF_INET, value, options.expect) != 1) usage();
    } else
      usage();
  }
  for (; i < argc; ++i) options.command.push_back(argv[i]);
  options.command.push_back(nullptr);
  if (options.port <= 0 || options.name.empty() || options.result.empty() || options.command.size() < 2) usage();
  return options;
}

void writeResult(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) return;
  std::fputs(text.c_str(), file);
  std::fclose(file);
  std::rename(temporary.c_str(), path.c_str());
}

// "2,3" or "4-7" (or a mix) to a CPU set.
cpu_set_t parseCPUs(const std::string& text) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    const auto dash = part.find('-');
    const int first = std::atoi(part.c_str());
    const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
    for (int cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
    at = end + 1;
  }
  return set;
}

// Polls until the first expected answer; gives the seconds since `started`, or a negative value
// when the server exited or the timeout passed.
double pollFirstAnswer(const Options& options, pid_t server, double started, std::string& failure) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(options.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    failure = "socket";
    return -1;
  }
  std::uint8_t query[512], reply[4096];
  const std::uint16_t firstID = 0x4000;
  std::uint16_t id = firstID;
  while (monotonicSeconds() - started < options.timeout) {
    const std::size_t length = peers::buildQuery(query, sizeof query, id, options.name);
    if (length == 0) {
      failure = "bad probe name";
      return -1;
    }
    send(fd, query, length, 0);  // refused until the server binds: ignored
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 1) > 0) {
      for (;;) {
        const ssize_t received = recv(fd, reply, sizeof reply, 0);
        if (received < 0) break;
        const std::uint16_t replyID = peers::readU16(reply);
        if (received >= 12 && replyID >= firstID && replyID <= id &&
            peers::answersWithAddress(reply, static_cast<std::size_t>(received), replyID, options.expect)) {
          const double elapsed = monotonicSeconds() - started;
          close(fd);
          return elapsed;
        }
      }
    }
    ++id;
    if (id == 0xFFFF) id = firstID;
    int status = 0;
    if (waitpid(server, &status, WNOHANG) == server) {
      failure = "server exited with status " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      close(fd);
      return -1;
    }
  }
  failure = "no answer within " + std::to_string(options.timeout) + " s";
  close(fd);
  return -1;
}

void stopServer(pid_t server) {
  kill(server, SIGTERM);
  const double deadline = monotonicSeconds() + 10;
  while (monotonicSeconds() < deadline) {
    if (waitpid(server, nullptr, WNOHANG) == server) return;
    usleep(10'000);
  }
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 1;

  sigset_t watched, previous;
  sigemptyset(&watched);
  sigaddset(&watched, SIGTERM);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGCHLD);
  sigprocmask(SIG_BLOCK, &watched, &previous);

  const double started = monotonicSeconds();
  const pid_t server = fork();
  if (server < 0) {
    writeResult(options.result, "error fork failed\n");
    return 1;
  }
  if (server == 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (!options.cpus.empty()) {
      const cpu_set_t set = parseCPUs(options.cpus);
      sched_setaffinity(0, sizeof set, &set);
    }
    const int log = open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int nothing = open("/dev/null", O_RDONLY);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    if (nothing >= 0) dup2(nothing, 0);
    execvp(options.command[0], options.command.data());
    std::fprintf(stderr, "first_answer: cannot run %s: %s\n", options.command[0], std::strerror(errno));
    _exit(127);
  }

  std::string failure;
  const double elapsed = pollFirstAnswer(options, server, started, failure);
  if (elapsed < 0) {
    writeResult(options.result, "pid " + std::to_string(server) + "\nerror " + failure + "\n");
    stopServer(server);
    return 1;
  }
  char line[64];
  std::snprintf(line, sizeof line, "startup_ms %.3f\n", elapsed * 1000);
  writeResult(options.result, "pid " + std::to_string(server) + "\n" + line);

  for (;;) {
    const double left = options.lifetime - (monotonicSeconds() - started);
    if (left <= 0) break;
    const double wait = left < 0.5 ? left : 0.5;
    const timespec timeout{static_cast<time_t>(wait),
                           static_cast<long>((wait - static_cast<double>(static_cast<time_t>(wait))) * 1e9)};
    const int signal = sigtimedwait(&watched, nullptr, &timeout);
    if (signal == SIGTERM || signal == SIGINT) break;
    if (waitpid(server, nullptr, WNOHANG) == server) return 0;
  }
  stopServer(server);
  return 0;
}
