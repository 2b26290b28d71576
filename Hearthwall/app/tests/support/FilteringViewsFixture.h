#pragma once
// What the tests of the views of the filter's state (the categories screen, the DNS filter, lock
// and notification sections, the daemon badge, the scan item and banner, the tray window) stand
// on: the whole service set on fakes over a household of two people and four devices (one
// blocked, one paused), a list whose download failed and a running daemon; the pictures go under
// build/screenshots/filtering/.
// The test rig before any Qt header: its fakes name members "emit" and "slots".
#include "Hearthwall/testing/AppRig.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/viewmodels/filtering/DNSFilterSettingsViewModel.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "HearthwallData/DeviceRepository.h"

namespace hearthwall::testsupport {

inline QString shot(const char* name) { return QStringLiteral(HEARTHWALL_SCREENSHOTS "/filtering/%1.png").arg(name); }

class FilteringViewsTest : public testing::Test {
 protected:
  FilteringViewsTest() {
    kit::applyTheme(*qApp);
    DeviceRepository repository(context());
    repository.seedBlocklists();
    ann = repository.createProfile("Ann", "figure.child");
    repository.replaceCategoryRules({BlockCategory::adult, BlockCategory::social, BlockCategory::gambling}, *ann);
    bob = repository.createProfile("Bob", "person.fill");
    repository.replaceCategoryRules({BlockCategory::adult, BlockCategory::vpnProxy}, *bob);
    repository.addDomainRule(RuleKind::blockDomain, "tiktok.com", *ann);
    phone = device("Ann's phone", "aa:bb:cc:00:00:01", 10);
    repository.assign(*phone, ann.get());
    tablet = device("Bob's tablet", "aa:bb:cc:00:00:02", 20);
    repository.assign(*tablet, bob.get());
    console = device("Console", "aa:bb:cc:00:00:03", 30);
    repository.setBlocked(*console, true);
    laptop = device("Laptop", "aa:bb:cc:00:00:04", 40);
    repository.pause(*laptop, rig.clock.now().adding(3600));
    repository.assign(*laptop, bob.get());
    for (const auto& list : context().fetch<Blocklist>()) {
      if (list->category() == BlockCategory::adult) {
        list->domainCount = 1'234'567;
        list->lastUpdated = rig.clock.now().adding(-7200);
      }
    }
    context().save();
    auto status = runningStatus();
    status.queriesAnswered = 48'213;
    status.queriesFiltered = 1'907;
    BlocklistStatus failing;
    failing.category = BlockCategory::adult;
    for (const auto& list : context().fetch<Blocklist>()) {
      if (list->category() == BlockCategory::adult) failing.url = list->sourceURL;
    }
    failing.lastError = "HTTP 503 from the list's server";
    status.blocklists = std::vector<BlocklistStatus>{failing};
    rig.daemon->answerStatus(status);
    refresh();
  }
  ModelContext& context() { return app->services()->container->mainContext(); }
  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }
  std::shared_ptr<Device> device(const std::string& name, const char* mac, double firstSeen) {
    auto record = std::make_shared<Device>(UUID::random(), std::vector<MACAddress>{*MACAddress::parse(mac)},
                                           std::nullopt, std::nullopt, name, std::nullopt, DeviceType::unknown,
                                           Moment{firstSeen}, Moment{firstSeen}, true, false, std::nullopt);
    context().insert(record);
    return record;
  }
  void refresh() {
    app->helperManager()->refresh();
    rig.settle();
  }
  // No real address, desktop entry or network probe.
  static DNSFilterSettingsViewModel::SystemAccess access() {
    return {[] { return std::optional<std::string>("192.168.1.10"); },
            [](const LegacyHelper&) { return std::optional<QString>(); },
            [](std::string_view, std::int64_t, std::string_view, std::uint16_t, std::chrono::milliseconds) -> DNSBytes {
              throw std::runtime_error("The DNS server didn't answer.");
            }};
  }

  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app = rig.make();
  std::shared_ptr<Profile> ann, bob;
  std::shared_ptr<Device> phone, tablet, console, laptop;
};

}  // namespace hearthwall::testsupport
