#include "ServiceHarness.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "core/Constants.h"

namespace hearthwall::testsupport {

namespace fs = std::filesystem;

namespace {

asio::awaitable<void> passGate(std::shared_ptr<ServiceHarness::StartGate> gate) {
  ++gate->held;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (gate->closed) {
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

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
  options.sleepRetryInterval = settings.sleepRetryInterval;
  options.startRetryInterval = settings.startRetryInterval;
  options.beforeDecode = std::move(settings.beforeDecode);
  options.upstreamPort = upstream_.port();
  options.blocklists.logger = logger_;
  if (settings.redirectResolvers)
    options.makeUpstream = [this, failing = settings.failingUpstreams](IPv4 host, std::uint16_t port,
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
  options.beforeCompile = [gate = compileGate_] {
    std::unique_lock lock(gate->mutex);
    ++gate->held;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return !gate->closed; });
    if (gate->failing > 0) {
      --gate->failing;
      throw std::bad_alloc();
    }
  };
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

void ServiceHarness::failCompiles(int count) {
  std::lock_guard lock(compileGate_->mutex);
  compileGate_->failing = count;
}

void ServiceHarness::holdCompiles() {
  std::lock_guard lock(compileGate_->mutex);
  compileGate_->closed = true;
}

void ServiceHarness::releaseCompiles() {
  std::lock_guard lock(compileGate_->mutex);
  compileGate_->closed = false;
  compileGate_->changed.notify_all();
}

bool ServiceHarness::waitForHeldCompiles(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(compileGate_->mutex);
  return compileGate_->changed.wait_for(lock, limit, [&] { return compileGate_->held >= count; });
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
