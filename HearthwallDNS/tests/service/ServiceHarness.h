#pragma once
// What the filter service's tests share: configuration builders and a harness that runs one
// service on a test event loop with a stub upstream, a fake sleep inhibitor and a recording logger.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HearthwallDNS/FilterService.h"
#include "core/DNSMessage.h"
#include "testing/FakeSleepInhibitor.h"
#include "testing/RecordingLogger.h"
#include "testing/TemporaryDirectory.h"
#include "testing/DNSTestClient.h"
#include "testing/Files.h"
#include "testing/StubUpstream.h"
#include "testing/TestEventLoop.h"

namespace hearthwall::testsupport {

// A valid configuration that serves DNS through `upstream` and blocks `blocked`.
FilterConfiguration configuration(const std::string& upstream = "127.0.0.1", std::vector<std::string> blocked = {});

// The address every test upstream answers names with.
inline const IPv4 upstreamAnswer = IPv4::fromOctets(93, 184, 216, 34);

// Runs one filter service on 127.0.0.1, port 0 unless given, on a test event loop. Every resolver
// it makes is a real one pointed at the stub upstream, whatever address the configuration names;
// the harness records which addresses were asked for.
class ServiceHarness {
 public:
  struct Settings {
    std::filesystem::path stateDirectory{};  // a fresh temporary one when empty
    std::uint16_t port = 0;
    std::chrono::nanoseconds retryInterval = std::chrono::seconds(30);
    std::shared_ptr<ClientDirectory> clients{};
    // When set, resolver creation for these addresses fails.
    std::vector<std::string> failingUpstreams{};
    // False: the service makes its resolvers itself (configurations must then name 127.0.0.1).
    bool redirectResolvers = true;
    std::chrono::nanoseconds sleepRetryInterval = std::chrono::seconds(30);
    std::chrono::nanoseconds startRetryInterval = std::chrono::seconds(2);
    // Runs right before the saved configuration is decoded at start.
    std::function<void()> beforeDecode{};
  };

  explicit ServiceHarness(Settings settings);
  ServiceHarness() : ServiceHarness(Settings{}) {}
  // Stops the service when the test did not.
  ~ServiceHarness();

  FilterService& service() { return *service_; }
  std::shared_ptr<FilterService> shared() { return service_; }
  TestEventLoop& loop() { return loop_; }
  StubUpstream& upstream() { return upstream_; }
  FakeSleepInhibitor& inhibitor() { return *inhibitor_; }
  RecordingLogger& logger() { return *logger_; }
  const std::filesystem::path& stateDirectory() const { return stateDirectory_; }

  void start();
  void apply(FilterConfiguration configuration);
  void stop();
  HelperStatus status();
  std::optional<std::uint16_t> listeningPort();
  // The port the running server answers on; fails the test when none runs.
  std::uint16_t servingPort();

  // The addresses resolvers were made for, in order.
  std::vector<std::string> resolversMade() const;

  // While held, every server start waits just before it binds.
  struct StartGate {
    std::atomic<bool> closed{false};
    std::atomic<int> held{0};  // starts that reached the gate
  };
  void holdServerStarts() { gate_->closed = true; }
  void releaseServerStarts() { gate_->closed = false; }
  // Whether `count` starts have reached the gate within `limit`.
  bool waitForHeldStarts(int count, std::chrono::milliseconds limit = std::chrono::seconds(5));

  // While held, every filter engine's compilation waits on its worker before it begins.
  struct CompileGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    int held = 0;     // compilations that reached the gate
    int failing = 0;  // compilations still to fail for want of memory
  };
  // The next `count` compilations fail as a failed allocation would.
  void failCompiles(int count);
  void holdCompiles();
  void releaseCompiles();
  // Whether `count` compilations have reached the gate within `limit`.
  bool waitForHeldCompiles(int count, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  TestEventLoop loop_{2};
  StubUpstream upstream_;
  std::unique_ptr<TemporaryDirectory> temporary_;
  std::filesystem::path stateDirectory_;
  std::shared_ptr<FakeSleepInhibitor> inhibitor_ = std::make_shared<FakeSleepInhibitor>();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  mutable std::mutex mutex_;
  std::vector<std::string> made_;
  std::shared_ptr<StartGate> gate_ = std::make_shared<StartGate>();
  std::shared_ptr<CompileGate> compileGate_ = std::make_shared<CompileGate>();
  std::shared_ptr<FilterService> service_;
  bool stopped_ = false;
};

}  // namespace hearthwall::testsupport
