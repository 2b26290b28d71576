#pragma once
// A repository over an empty in-memory store, with a count of the store's saves and small makers
// of records and scan results, for the repository's tests.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "HearthwallData/DeviceRepository.h"
#include "HearthwallData/ModelContainer.h"
#include "HearthwallData/SaveSignal.h"

namespace hearthwall {

class RepositoryTest : public ::testing::Test {
 protected:
  static MACAddress mac(std::string_view text) { return *MACAddress::parse(text); }

  std::shared_ptr<Device> device(std::vector<std::string> macs, bool online = true) {
    auto device = std::make_shared<Device>(UUID::random(), std::vector<MACAddress>{}, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, DeviceType::unknown, Moment{100}, Moment{100},
                                           online, false, std::nullopt);
    device->macAddresses = std::move(macs);
    context.insert(device);
    return device;
  }
  std::shared_ptr<Profile> profile(std::string name) {
    auto profile = std::make_shared<Profile>(UUID::random(), std::move(name), "person", FilterLevel::moderate, true,
                                             false);
    context.insert(profile);
    return profile;
  }
  static DiscoveredDevice discovered(std::string_view macText, bool online) {
    DiscoveredDevice device;
    device.mac = mac(macText);
    device.isOnline = online;
    return device;
  }
  // Saves of this test's store since the last call.
  int takeSaves() { return std::exchange(saves_, 0); }

  // Expects `edit` to throw exactly `expected` (case, payload and message) without saving.
  void expectRefusal(const std::function<void()>& edit, const RepositoryError& expected, const std::string& message) {
    takeSaves();
    try {
      edit();
      ADD_FAILURE() << "not refused: " << message;
    } catch (const RepositoryError& error) {
      EXPECT_EQ(error, expected);
      EXPECT_EQ(error.message(), message);
    }
    EXPECT_EQ(takeSaves(), 0);
  }

  std::unique_ptr<ModelContainer> container = ModelContainer::openInMemory();
  ModelContext& context = container->mainContext();
  DeviceRepository repository{context};

 private:
  int saves_ = 0;
  SaveSubscription subscription_ = StoreSaves::subscribe([this](const SaveEvent& event) {
    if (event.context == &context) ++saves_;
  });
};

}  // namespace hearthwall
