#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDiscovery/ServiceBrowse.h"
#include "support/MDNSFixtures.h"

namespace hearthwall {
namespace {

using namespace hearthwall::testing;

const auto airplay = typeLabels("_airplay._tcp");
const auto livingRoom = instanceName("Living Room (2)", "_airplay._tcp");
const MDNS::Labels host{"living-room", "local"};

std::vector<MDNSObservation> observe(const ServiceBrowse& browse) {
  auto list = browse.observations({});
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.serviceType < b.serviceType; });
  return list;
}

TEST(MDNSMessage, QueryAndResponseRoundTrip) {
  const auto query = MDNS::query(0x1234, livingRoom, MDNS::typeSRV);
  EXPECT_EQ(query[0], 0x12);
  EXPECT_EQ(query[2], 0);  // a query, no flags
  const auto message = response(
      0x1234, {}, {pointerRecord(airplay, livingRoom), serviceRecord(livingRoom, host, 7000)},
      {textRecord(livingRoom, {"model=AppleTV11,1"}), addressRecord(host, IPv4::fromOctets(10, 0, 0, 7)),
       record(host, 28, Bytes(16, 0))});  // AAAA: skipped
  const auto parsed = MDNS::parseResponse(message);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->id, 0x1234);
  ASSERT_EQ(parsed->records.size(), 4u);
  EXPECT_EQ(std::get<MDNS::Labels>(parsed->records[0].data), livingRoom);
  EXPECT_EQ(std::get<MDNS::Service>(parsed->records[1].data), (MDNS::Service{7000, host}));
  EXPECT_EQ(std::get<IPv4>(parsed->records[3].data), IPv4::fromOctets(10, 0, 0, 7));

  auto notResponse = message;
  notResponse[2] = 0;
  EXPECT_FALSE(MDNS::parseResponse(notResponse));
}

TEST(ServiceBrowse, AnnouncementWithAdditionalsGivesAFullObservation) {
  ServiceBrowse browse;
  browse.take(response(1, {}, {pointerRecord(airplay, livingRoom)},
                       {serviceRecord(livingRoom, host), textRecord(livingRoom, {"model=AppleTV11,1", "flag", "=x"}),
                        addressRecord(host, IPv4::fromOctets(10, 0, 0, 7))}));
  const auto list = observe(browse);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], MDNSObservation("Living Room (2)", "_airplay._tcp", IPv4::fromOctets(10, 0, 0, 7), false,
                                     {{"model", "AppleTV11,1"}, {"flag", ""}}));
  EXPECT_EQ(list[0].name, "Living Room");
  EXPECT_TRUE(browse.followUps(0).empty());
}

TEST(ServiceBrowse, FollowUpsForMissingPiecesAreBounded) {
  ServiceBrowse browse;
  browse.take(response(1, {}, {pointerRecord(airplay, livingRoom)}));
  auto questions = browse.followUps(0);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0], (ServiceBrowse::Question{livingRoom, MDNS::typeSRV}));
  EXPECT_EQ(questions[1], (ServiceBrowse::Question{livingRoom, MDNS::typeTXT}));
  EXPECT_TRUE(browse.followUps(0.1).empty());  // asked too recently
  EXPECT_EQ(browse.followUps(0.6).size(), 2u);
  EXPECT_EQ(browse.followUps(1.2).size(), 2u);
  EXPECT_TRUE(browse.followUps(1.8).empty());  // asked three times

  browse.take(response(2, {}, {serviceRecord(livingRoom, host)}));
  questions = browse.followUps(2.0);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], (ServiceBrowse::Question{host, MDNS::typeA}));
}

TEST(ServiceBrowse, InstancesTypesAndTheFirstTXT) {
  ServiceBrowse browse;
  const auto raop = instanceName("Living Room (2)", "_raop._tcp");
  browse.take(response(1, {}, {pointerRecord(airplay, livingRoom), pointerRecord(typeLabels("_raop._tcp"), raop)},
                       {textRecord(livingRoom, {"model=first"})}));
  browse.take(response(2, {}, {textRecord(livingRoom, {"model=second"})}));
  // Case differs, same name: still the same instance.
  browse.take(
      response(3, {}, {pointerRecord(typeLabels("_AirPlay._TCP"), instanceName("Living Room (2)", "_AIRPLAY._tcp"))}));
  const auto list = observe(browse);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].serviceType, "_airplay._tcp");
  EXPECT_EQ(list[0].model(), "first");
  EXPECT_EQ(list[1].serviceType, "_raop._tcp");
}

TEST(ServiceBrowse, UnaskedTypesAndMismatchedPointersAreIgnored) {
  ServiceBrowse browse;
  browse.take(response(1, {},
                       {pointerRecord(typeLabels("_http._tcp"), instanceName("Web", "_http._tcp")),
                        pointerRecord(airplay, instanceName("Other", "_raop._tcp")),
                        pointerRecord(airplay, MDNS::Labels{"_airplay", "_tcp", "local"})}));
  EXPECT_EQ(browse.instanceCount(), 0u);
}

TEST(ServiceBrowse, LocalAddresses) {
  ServiceBrowse browse;
  const auto other = instanceName("Own", "_ssh._tcp");
  const MDNS::Labels ownHost{"me", "local"};
  browse.take(response(1, {}, {pointerRecord(airplay, livingRoom), pointerRecord(typeLabels("_ssh._tcp"), other)},
                       {serviceRecord(livingRoom, host), addressRecord(host, IPv4::fromOctets(127, 0, 1, 1)),
                        serviceRecord(other, ownHost), addressRecord(ownHost, IPv4::fromOctets(10, 0, 0, 2))}));
  const auto list = browse.observations([](IPv4 address) { return address == IPv4::fromOctets(10, 0, 0, 2); });
  ASSERT_EQ(list.size(), 2u);
  for (const auto& observation : list) {
    EXPECT_TRUE(observation.isLocal) << observation.name;
    EXPECT_FALSE(observation.ipv4) << observation.name;
  }
}

TEST(ServiceBrowse, CapsOnUntrustedInput) {
  ServiceBrowse::Limits limits;
  limits.maxInstances = 3;
  limits.maxTXTBytes = 20;
  ServiceBrowse browse(limits);
  std::vector<Bytes> pointers;
  for (int i = 0; i < 10; ++i)
    pointers.push_back(pointerRecord(airplay, instanceName("Device " + std::to_string(i), "_airplay._tcp")));
  browse.take(response(1, {}, pointers));
  EXPECT_EQ(browse.instanceCount(), 3u);

  const auto first = instanceName("Device 0", "_airplay._tcp");
  browse.take(response(2, {}, {textRecord(first, {"model=12345", "a=1234567890", "b=1"})}));
  const auto list = observe(browse);
  const auto device = std::find_if(list.begin(), list.end(), [](const auto& o) { return o.name == "Device 0"; });
  ASSERT_NE(device, list.end());
  EXPECT_EQ(device->txt, (std::map<std::string, std::string>{{"model", "12345"}}));  // the rest passed 20 bytes

  // A value of invalid bytes grows when they are replaced; what is kept is cut to the cap.
  ServiceBrowse wide;
  wide.take(response(4, {},
                     {pointerRecord(airplay, livingRoom), textRecord(livingRoom, {"md=" + std::string(250, '\xFF')})}));
  const auto model = observe(wide).at(0).model();
  ASSERT_TRUE(model);
  EXPECT_LE(model->size(), ServiceBrowse::Limits{}.maxValueBytes);
  EXPECT_TRUE(model->ends_with("\u2026"));
}

TEST(ServiceBrowse, AFloodOfOneTypeLeavesRoomForEveryOther) {
  ServiceBrowse browse;
  const auto announce = [&](const std::string& instance, const std::string& type, std::uint8_t last) {
    const auto name = instanceName(instance, type);
    const MDNS::Labels hostName{instance, "local"};
    browse.take(response(1, {}, {pointerRecord(typeLabels(type), name)},
                         {serviceRecord(name, hostName), textRecord(name, {"model=" + instance}),
                          addressRecord(hostName, IPv4::fromOctets(10, 0, 1, last))}));
  };
  for (int i = 0; i < 600; ++i) announce("flood-" + std::to_string(i), "_airplay._tcp", 1);
  const auto& types = ServiceBrowse::serviceTypes();
  for (std::uint8_t i = 0; i < 10; ++i) announce("real-" + std::to_string(i), std::string(types[1 + i]), 100 + i);

  std::size_t flood = 0;
  std::vector<std::string> real;
  for (const auto& observation : browse.observations({})) {
    if (observation.serviceType == "_airplay._tcp") {
      ++flood;
      continue;
    }
    real.push_back(observation.name);
    EXPECT_TRUE(observation.ipv4) << observation.name;
    EXPECT_EQ(observation.model(), observation.name);
  }
  EXPECT_EQ(flood, ServiceBrowse::Limits{}.maxInstancesPerType);
  EXPECT_EQ(real.size(), 10u);

  // The total stays bounded whatever the spread over types.
  ServiceBrowse::Limits limits;
  limits.maxInstancesPerType = 2;
  limits.maxInstances = 5;
  ServiceBrowse small(limits);
  for (const auto type : types) {
    for (int i = 0; i < 3; ++i) {
      small.take(response(
          1, {}, {pointerRecord(typeLabels(std::string(type)), instanceName(std::to_string(i), std::string(type)))}));
    }
  }
  EXPECT_EQ(small.instanceCount(), 5u);
}

TEST(ServiceBrowse, OnlyRecordsAboutInstancesKeptAreTaken) {
  ServiceBrowse::Limits limits;
  limits.maxNames = 4;
  ServiceBrowse browse(limits);
  // Service, TXT and address records of names never announced: none of them takes a place.
  std::vector<Bytes> strays;
  for (int i = 0; i < 20; ++i) {
    const auto stranger = instanceName("stranger-" + std::to_string(i), "_airplay._tcp");
    const MDNS::Labels strangerHost{"stranger-" + std::to_string(i), "local"};
    strays.push_back(serviceRecord(stranger, strangerHost));
    strays.push_back(textRecord(stranger, {"model=x"}));
    strays.push_back(addressRecord(strangerHost, IPv4::fromOctets(10, 9, 9, 9)));
  }
  browse.take(response(1, {}, strays));
  // The address before the service record and the pointer last: read alike.
  browse.take(response(2, {},
                       {addressRecord(host, IPv4::fromOctets(10, 0, 0, 7)), textRecord(livingRoom, {"model=AppleTV"}),
                        serviceRecord(livingRoom, host), pointerRecord(airplay, livingRoom)}));
  const auto list = observe(browse);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], MDNSObservation("Living Room (2)", "_airplay._tcp", IPv4::fromOctets(10, 0, 0, 7), false,
                                     {{"model", "AppleTV"}}));
  EXPECT_TRUE(browse.followUps(0).empty());
}

TEST(ServiceBrowse, MalformedMessagesChangeNothing) {
  ServiceBrowse browse;
  const auto good = response(1, {}, {pointerRecord(airplay, livingRoom)});
  for (std::size_t cut = 0; cut < good.size(); ++cut)
    browse.take(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
  EXPECT_EQ(browse.instanceCount(), 0u);
  Bytes loop = response(1, {}, {});
  loop[7] = 1;
  loop.insert(loop.end(), {0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 1, 0, 2, 0xC0, 12});
  browse.take(loop);
  auto badTXT = textRecord(livingRoom, {"model=x"});
  badTXT[badTXT.size() - 8] = 200;  // a string length running past the record
  browse.take(response(1, {}, {pointerRecord(airplay, livingRoom), badTXT}));
  const auto list = observe(browse);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].txt.empty());
}

}  // namespace
}  // namespace hearthwall
