#include "ServiceHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "HearthwallDNS/DNSTCPFrameDecoder.h"
#include "core/Constants.h"
#include "base/FileDescriptor.h"

namespace hearthwall::testsupport {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

unsigned permissions(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

namespace {

class Socket {
 public:
  explicit Socket(int type) : descriptor_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
  int fd() const { return descriptor_.get(); }

  bool connectLoopback(std::uint16_t port, std::chrono::milliseconds timeout) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  bool sendAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd(), data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool receiveAll(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::recv(fd(), data, size, 0);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  FileDescriptor descriptor_;
};

asio::awaitable<void> passGate(std::shared_ptr<ServiceHarness::StartGate> gate) {
  ++gate->held;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (gate->closed) {
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

std::optional<DNSBytes> askUDP(std::uint16_t port, const DNSBytes& query, std::chrono::milliseconds timeout) {
  Socket socket(SOCK_DGRAM);
  if (!socket.connectLoopback(port, timeout)) return std::nullopt;
  if (::send(socket.fd(), query.data(), query.size(), 0) != static_cast<ssize_t>(query.size())) return std::nullopt;
  DNSBytes reply(65535);
  const ssize_t n = ::recv(socket.fd(), reply.data(), reply.size(), 0);
  if (n <= 0) return std::nullopt;
  reply.resize(static_cast<std::size_t>(n));
  return reply;
}

std::optional<DNSBytes> askTCP(std::uint16_t port, const DNSBytes& query, std::chrono::milliseconds timeout) {
  Socket socket(SOCK_STREAM);
  if (!socket.connectLoopback(port, timeout)) return std::nullopt;
  const auto frame = DNSTCPFrameDecoder::frame(query);
  if (!frame || !socket.sendAll(frame->data(), frame->size())) return std::nullopt;
  std::uint8_t length[2];
  if (!socket.receiveAll(length, 2)) return std::nullopt;
  DNSBytes reply(static_cast<std::size_t>(length[0] << 8 | length[1]));
  if (!socket.receiveAll(reply.data(), reply.size())) return std::nullopt;
  return reply;
}

std::optional<AReply> readAReply(const std::optional<DNSBytes>& reply) {
  if (!reply) return std::nullopt;
  const auto answers = DNSResponseReader::answers(*reply, DNSRecordType::a);
  if (!answers) return std::nullopt;
  AReply result;
  result.rcode = answers->rcode;
  for (const auto& record : answers->records) {
    if (record.data.size() == 4) {
      result.addresses.push_back(IPv4::fromOctets(record.data[0], record.data[1], record.data[2], record.data[3]));
    }
  }
  return result;
}

FilterConfiguration configuration(const std::string& upstream, std::vector<std::string> blocked) {
  FilterConfiguration configuration;
  configuration.generatedAt = Moment{760000000};
  configuration.dnsEnabled = true;
  configuration.upstreamResolver = upstream;
  configuration.failMode = FailMode::open;
  for (auto& domain : blocked) configuration.defaultPolicy.blockedDomains.push_back({std::move(domain), std::nullopt});
  return configuration;
}

ServiceHarness::ServiceHarness(Settings settings) {
  if (settings.stateDirectory.empty()) {
    temporary_ = std::make_unique<TemporaryDirectory>("hearthwall-service-");
    stateDirectory_ = temporary_->path() / "state";
  } else {
    stateDirectory_ = settings.stateDirectory;
  }
  upstream_.setFallback([](const DNSQuery& query) {
    if (query.type == DNSRecordType::a) return StubUpstream::addressAnswer(upstreamAnswer);
    return StubUpstream::Answer{};
  });

  FilterService::Options options;
  options.logger = logger_;
  options.sleepInhibitor = inhibitor_;
  options.upstreamPort = upstream_.port();
  options.blocklists.logger = logger_;
  if (settings.redirectResolvers) options.makeUpstream = [this, failing = settings.failingUpstreams](IPv4 host, std::uint16_t port,
                                                                     asio::any_io_executor group) {
    {
      std::lock_guard lock(mutex_);
      made_.push_back(host.description());
    }
    if (std::find(failing.begin(), failing.end(), host.description()) != failing.end()) {
      throw std::system_error(std::make_error_code(std::errc::address_not_available), "bind");
    }
    // Whatever the configuration names, the test's upstream answers.
    return UpstreamResolver::makeUDPUpstream(StubUpstream::address(), port, std::move(group),
                                             std::chrono::milliseconds(500), 1);
  };
  options.beforeServerStart = [gate = gate_] { return passGate(gate); };
  FilterService::BlocklistFetch fetch = [](URL) -> asio::awaitable<std::string> {
    throw std::runtime_error("no downloads in tests");
    co_return std::string();
  };
  service_ = FilterService::create(stateDirectory_, "127.0.0.1", settings.port, loop_.context(),
                                   std::move(settings.clients), std::move(fetch), settings.retryInterval,
                                   std::move(options));
}

ServiceHarness::~ServiceHarness() {
  if (!stopped_) stop();
  service_.reset();
}

void ServiceHarness::start() { loop_.run(service_->start()); }

void ServiceHarness::apply(FilterConfiguration configuration) { loop_.run(service_->apply(std::move(configuration))); }

void ServiceHarness::stop() {
  stopped_ = true;
  loop_.run(service_->stop());
}

HelperStatus ServiceHarness::status() {
  return loop_.run(service_->status(HearthwallConstants::protocolVersion, "1.0", Moment{770000000}));
}

std::optional<std::uint16_t> ServiceHarness::listeningPort() { return loop_.run(service_->listeningPort()); }

std::uint16_t ServiceHarness::servingPort() {
  const auto port = listeningPort();
  EXPECT_TRUE(port.has_value()) << "no DNS server runs: " << status().dnsServerError.value_or("no error");
  return port.value_or(0);
}

bool ServiceHarness::waitForHeldStarts(int count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (gate_->held < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::string> ServiceHarness::resolversMade() const {
  std::lock_guard lock(mutex_);
  return made_;
}

}  // namespace hearthwall::testsupport
