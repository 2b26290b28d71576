#pragma once
// What the router sync's tests stand on: the service on virtual time over an in-memory store, a
// scripted keyring (one that can stop answering) and two scripted routers, with the helpers the
// tests share (a started service with a blocked phone, a settings save run to its end, counts of
// what the routers were sent, every text a person or a log could see).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Hearthwall/services/HouseholdSaveObserver.h"
#include "Hearthwall/services/RouterService.h"
#include "Hearthwall/testing/FakeRouter.h"
#include "Hearthwall/testing/ServiceRig.h"
#include "HearthwallData/DeviceRepository.h"
#include "support/Household.h"
#include "testing/FakeSecretStore.h"
#include "testing/RecordingLogger.h"

namespace hearthwall::routertests {

using namespace std::chrono_literals;
using Kind = RouterService::Connection::Kind;
using testsupport::FakeRouter;
using testsupport::FakeRouterAdapter;

inline MACAddress mac(std::string_view text) { return *MACAddress::parse(text); }

class RouterServiceTest : public testing::Test {
 protected:
  void SetUp() override { service = makeService(); }

  std::shared_ptr<RouterService> makeService() {
    RouterService::Dependencies dependencies;
    dependencies.context = &home.context;
    dependencies.keyring = keyring;
    dependencies.makeAdapter = [this](const OpenWrtCredentials& credentials) -> std::shared_ptr<RouterAdapter> {
      if (!isRouterHost(credentials.host)) throw RouterError::unreachable("invalid address “" + credentials.host + "”");
      made.push_back(credentials.host);
      return std::make_shared<FakeRouterAdapter>(routerAt(credentials.host), credentials);
    };
    dependencies.clock = &rig.clock;
    dependencies.calendar = [] { return std::make_shared<FixedOffsetCalendar>(0); };
    dependencies.logger = log;
    dependencies.keyringWorker = keyringWorker;
    auto made = RouterService::make(rig.work, dependencies);
    // The store's saves reach the new service as they do in the app.
    saves.emplace(std::weak_ptr<FilterSyncService>(), made);
    return made;
  }

  FakeRouter& routerAt(const std::string& host) { return host == "192.168.1.1" ? router : otherRouter; }

  // A stored OpenWrt router at 192.168.1.1 with its password in the keyring.
  void storeOpenWrtRouter(bool withPassword = true) {
    auto record = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "Archer C7", "192.168.1.1",
                                           RouterAdapterType::openWrt, std::string("openwrt@192.168.1.1"),
                                           std::nullopt);
    record->username = "root";
    home.context.insert(record);
    home.context.save();
    if (withPassword) secrets->put("com.velm.Hearthwall.router", "openwrt@192.168.1.1", router.password);
  }

  void after(std::chrono::nanoseconds duration) {
    rig.main.advance(duration);
    rig.settle();
  }
  // A started service over the stored router and one blocked device, its first push made.
  std::shared_ptr<Device> startWithABlockedPhone() {
    storeOpenWrtRouter();
    auto phone = home.device({"aa:bb:cc:00:00:01"});
    phone->isBlocked = true;
    home.context.save();
    service->start();
    rig.settle();
    return phone;
  }
  // saveSettings() and its outcome once everything that can run has run.
  std::optional<Outcome<void>> saveSettings(OpenWrtCredentials credentials) {
    std::optional<Outcome<void>> result;
    service->saveSettings(std::move(credentials),
                          [&result](Outcome<void> outcome) { result.emplace(std::move(outcome)); });
    rig.settle();
    return result;
  }
  std::size_t pushes() const { return router.synced.size(); }
  // The pushes that changed what the router carries (every tick reads the router back too).
  std::size_t changes() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < router.synced.size(); ++i) count += i == 0 || router.synced[i] != router.synced[i - 1];
    return count;
  }
  RouterBlockSet lastPushed() const { return router.synced.empty() ? RouterBlockSet{} : router.synced.back(); }
  DeviceRepository repository() { return DeviceRepository(home.context); }

  // Everything a person or a log could see, to look for the password in.
  std::string visibleTexts() const {
    std::string all;
    for (const auto& line : log->messages()) all += line + "\n";
    all += service->applyError().get().value_or("") + "\n" + service->connection().get().message();
    return all;
  }

  testsupport::ServiceRig rig;
  // The keyring's calls run on the rig's worker while it answers; while it doesn't, they wait for
  // ever (never run).
  bool keyringAnswers = true;
  struct KeyringWorker final : BlockingWorker {
    explicit KeyringWorker(RouterServiceTest& test) : test(test) {}
    void submit(std::function<void()> job) override {
      if (test.keyringAnswers) {
        test.rig.worker.submit(std::move(job));
      } else {
        unanswered.submit(std::move(job));
      }
    }
    RouterServiceTest& test;
    ManualWorker unanswered;
  };
  std::shared_ptr<KeyringWorker> keyringWorker = std::make_shared<KeyringWorker>(*this);
  testsupport::Household home;
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
  std::shared_ptr<Keyring> keyring = std::make_shared<Keyring>(secrets);
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  FakeRouter router;
  FakeRouter otherRouter;
  std::vector<std::string> made;
  std::optional<HouseholdSaveObserver> saves;
  std::shared_ptr<RouterService> service;
};

}  // namespace hearthwall::routertests
