// The adapters' interface, blocks, errors and credentials, and the OpenWrt adapter's router facts
// and client list against the fake router.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "router/OpenWrtAdapter.h"
#include "router/RouterError.h"
#include "testing/FakeUbusServer.h"
#include "testing/FakeHttpClient.h"

namespace hearthwall {
namespace {

using ::testing::ElementsAre;
using testing::FakeUbusServer;
using ::testing::HasSubstr;
using ::testing::Not;

MACAddress mac(const char* text) { return *MACAddress::parse(text); }

const std::string login = R"x(1 anon session.login {"password":"(correct)","username":"root"})x";

TEST(RouterBlockTest, BlocksAreSetElementsByAddressAndEnd) {
  const RouterBlockSet blocks{
      {mac("aa:bb:cc:dd:ee:01"), std::nullopt},
      {mac("aa:bb:cc:dd:ee:01"), Moment{800000000}},
      {mac("aa:bb:cc:dd:ee:01"), Moment{800000000}},
      {mac("aa:bb:cc:dd:ee:02"), std::nullopt},
  };
  EXPECT_EQ(blocks.size(), 3u);
  EXPECT_NE((RouterBlock{mac("aa:bb:cc:dd:ee:01"), std::nullopt}), (RouterBlock{mac("aa:bb:cc:dd:ee:01"), Moment{0}}));
}

TEST(RouterErrorTest, MessagesAreFixed) {
  EXPECT_STREQ(RouterError::unreachable("timed out").what(), "Couldn't reach the router: timed out");
  EXPECT_STREQ(
      RouterError::permissionDenied("uci.set").what(),
      "The router account isn't allowed to call uci.set. Log in as root, or grant it in /usr/share/rpcd/acl.d.");
  EXPECT_STREQ(RouterError::unsupported("uci.get").what(),
               "The router doesn't support uci.get. Is this OpenWrt 21.02 or newer with LuCI installed?");
  EXPECT_STREQ(RouterError::unexpectedResponse("invalid JSON").what(),
               "The router sent an unexpected response (invalid JSON).");
  EXPECT_STREQ(RouterError::rpc(-32000, "Object not found").what(), "Router error -32000: Object not found");
  EXPECT_STREQ(RouterError::reloadFailed("x").what(),
               "The block was saved on the router but its firewall couldn't be reloaded: x");
  EXPECT_STREQ(RouterError::badCredentials().what(), "The router rejected the username or password.");
  EXPECT_EQ(RouterError::rpc(1, "a"), RouterError::rpc(1, "a"));
  EXPECT_NE(RouterError::rpc(1, "a"), RouterError::rpc(2, "a"));
  EXPECT_NE(RouterError::unsupported("a"), RouterError::unexpectedResponse("a"));
}

TEST(DNSOnlyAdapterTest, LeavesTheRouterAloneAndNeverFails) {
  DNSOnlyAdapter adapter("192.168.1.1");
  EXPECT_EQ(adapter.adapterType(), RouterAdapterType::dnsOnly);
  EXPECT_FALSE(adapter.canEnforceBlocks());
  EXPECT_EQ(adapter.routerInfo(), (GatewayInfo{"192.168.1.1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_NO_THROW(adapter.sync({{mac("aa:bb:cc:dd:ee:01"), std::nullopt}}));
}

TEST(OpenWrtCredentialsTest, TheEndpointFollowsTheSchemeChoice) {
  OpenWrtCredentials credentials{"192.168.1.1", false, "root", "secret"};
  EXPECT_EQ(credentials.endpoint()->absoluteString(), "http://192.168.1.1/ubus");
  credentials.useHTTPS = true;
  EXPECT_EQ(credentials.endpoint()->absoluteString(), "https://192.168.1.1/ubus");
  EXPECT_NE(credentials, (OpenWrtCredentials{"192.168.1.1", false, "root", "secret"}));
}

TEST(OpenWrtCredentialsTest, PrintingNeverShowsThePassword) {
  std::ostringstream out;
  out << OpenWrtCredentials{"192.168.1.1", true, "root", "hunter2-secret"};
  EXPECT_THAT(out.str(), HasSubstr("192.168.1.1"));
  EXPECT_THAT(out.str(), Not(HasSubstr("hunter2")));
  EXPECT_EQ(::testing::PrintToString(OpenWrtCredentials{"r", false, "root", "hunter2-secret"}).find("hunter2"),
            std::string::npos);
}

TEST(OpenWrtCredentialsTest, OnlyAPlainHostAndPortFormAnEndpoint) {
  for (const std::string host : {"192.168.1.1", "192.168.1.1:8443", "10.0.0.254:80", "openwrt.lan", "OpenWrt",
                                 "router-1.home.arpa", "[fd00::1]", "[::1]:8080", "[fe80::1%25br-lan]"}) {
    EXPECT_TRUE(isRouterHost(host)) << host;
  }
  for (const std::string host : {"",
                                 " 192.168.1.1",
                                 "192.168.1.1 ",
                                 "192.168.1.1/admin",
                                 "192.168.1.1?next=x",
                                 "192.168.1.1#top",
                                 "root:pw@192.168.1.1",
                                 "evil.example@192.168.1.1",
                                 "http://192.168.1.1",
                                 "192.168.1.1\r\nX: y",
                                 "192.168.001.001",
                                 "192.168.1",
                                 "256.1.1.1",
                                 "1.2.3.4.5",
                                 "0x7f.1",
                                 "router.lan.",
                                 "-router",
                                 "router-",
                                 "rou_ter",
                                 "ex ample",
                                 "r\xc3\xbcter",
                                 "fd00::1",
                                 "[fd00::1",
                                 "[fd00::1]x",
                                 "[fd00::zz]",
                                 "[fe80::1%eth0]",
                                 "host:0",
                                 "host:65536",
                                 "host:",
                                 "host:8080x",
                                 "host:80:81",
                                 "a..b"}) {
    EXPECT_FALSE(isRouterHost(host)) << host;
    EXPECT_EQ((OpenWrtCredentials{host, false, "root", "secret"}.endpoint()), std::nullopt) << host;
  }
}

TEST(OpenWrtAdapterTest, AnAddressThatFormsNoEndpointFailsBeforeAnythingIsSent) {
  auto http = std::make_shared<FakeHttpClient>();
  try {
    OpenWrtAdapter adapter(OpenWrtCredentials{"192.168.1.1/cgi-bin", false, "root", "secret"}, http);
    ADD_FAILURE() << "made";
  } catch (const RouterError& error) {
    EXPECT_EQ(error, RouterError::unreachable("invalid address \u201c192.168.1.1/cgi-bin\u201d"));
    EXPECT_STREQ(error.what(), "Couldn't reach the router: invalid address \u201c192.168.1.1/cgi-bin\u201d");
  }
  EXPECT_TRUE(http->requests().empty());
}

TEST(OpenWrtAdapterTest, RouterFactsComeFromTheBoardWithDefaults) {
  FakeUbusServer server;
  OpenWrtAdapter adapter(server.credentials(), makeHttpClient());
  EXPECT_EQ(adapter.adapterType(), RouterAdapterType::openWrt);
  EXPECT_TRUE(adapter.canEnforceBlocks());
  struct Case {
    std::string board;
    std::optional<std::string> model;
    std::optional<std::string> firmware;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"model":"GL-MT3000","release":{"distribution":"OpenWrt","version":"23.05.2"}})", "GL-MT3000",
            "OpenWrt 23.05.2"},
           {R"({"model":"GL-MT3000","release":{"version":"23.05.2"}})", "GL-MT3000", "23.05.2"},
           {R"({"model":"GL-MT3000","release":{"distribution":"OpenWrt","version":5}})", "GL-MT3000", "OpenWrt"},
           {R"({"model":"GL-MT3000"})", "GL-MT3000", std::nullopt},
           // Texts are cut (at a character) to the length kept.
           {R"({"model":")" + std::string(100'000, 'm') + R"(","release":{"distribution":"OpenWrt","version":")" +
                std::string(300, 'v') + R"("}})",
            std::string(253, 'm') + "\u2026", "OpenWrt " + std::string(245, 'v') + "\u2026"},
           {R"({"model":7,"release":"23.05"})", "OpenWrt router", std::nullopt},
           {R"(null)", "OpenWrt router", std::nullopt},
           {R"([1,2])", "OpenWrt router", std::nullopt},
       }) {
    server.setBoard(JSONValue::parse(c.board));
    EXPECT_EQ(adapter.routerInfo(), (GatewayInfo{server.host(), std::nullopt, std::nullopt, c.model, c.firmware}))
        << c.board;
  }
  // The listing interface gives the same facts.
  EXPECT_EQ(adapter.gatewayInfo().model, "OpenWrt router");
  EXPECT_EQ(server.callTexts().size(), 10u);
  EXPECT_EQ(server.callTexts()[0], login);
  EXPECT_EQ(server.callTexts()[9], "10 s1 system.board {}");
}

TEST(OpenWrtAdapterTest, ClientsComeFromTheLeasesInTheRoutersOrder) {
  FakeUbusServer server;
  server.setLeases(JSONValue::parse(R"({"dhcp_leases":[
      {"macaddr":"AA:BB:CC:DD:EE:01","hostname":"kids-tablet","ipaddr":"192.168.1.20","expires":3600},
      {"macaddr":"aa:bb:cc:dd:ee:02","hostname":"*","ipaddr":"192.168.1.21"},
      {"macaddr":"aa:bb:cc:dd:ee:03"},
      {"macaddr":"11:22:33","hostname":"broken"},
      {"macaddr":42,"hostname":"number"},
      {"hostname":"no address"},
      "not a lease",
      {"macaddr":"aa:bb:cc:dd:ee:01","hostname":"kids-tablet","ipaddr":"192.168.1.30"}
    ],"dhcp6_leases":[{"macaddr":"aa:bb:cc:dd:ee:09"}]})"));
  OpenWrtAdapter adapter(server.credentials(), makeHttpClient());
  EXPECT_THAT(adapter.clients(),
              ElementsAre(RouterClient{mac("aa:bb:cc:dd:ee:01"), "192.168.1.20", "kids-tablet", true, std::nullopt},
                          RouterClient{mac("aa:bb:cc:dd:ee:02"), "192.168.1.21", std::nullopt, true, std::nullopt},
                          RouterClient{mac("aa:bb:cc:dd:ee:03"), std::nullopt, std::nullopt, true, std::nullopt},
                          RouterClient{mac("aa:bb:cc:dd:ee:01"), "192.168.1.30", "kids-tablet", true, std::nullopt}));
  EXPECT_THAT(server.callTexts(), ElementsAre(login, "2 s1 luci-rpc.getDHCPLeases {}"));

  // Names and addresses are cut (at a character) to the length kept.
  server.setLeases(JSONValue::parse(R"({"dhcp_leases":[{"macaddr":"aa:bb:cc:dd:ee:01","hostname":")" +
                                    std::string(100'000, 'n') + R"(","ipaddr":")" + std::string(100'000, '1') +
                                    R"("}]})"));
  EXPECT_THAT(adapter.clients(), ElementsAre(RouterClient{mac("aa:bb:cc:dd:ee:01"), std::string(253, '1') + "\u2026",
                                                          std::string(253, 'n') + "\u2026", true, std::nullopt}));

  for (const std::string leases : {R"({"dhcp_leases":{"macaddr":"aa:bb:cc:dd:ee:01"}})", R"({})", R"(null)"}) {
    server.setLeases(JSONValue::parse(leases));
    EXPECT_TRUE(adapter.clients().empty()) << leases;
  }
}

TEST(OpenWrtAdapterTest, AFailedRequestReachesTheCallerUnchanged) {
  FakeUbusServer server;
  server.answerNext("luci-rpc.getDHCPLeases", FakeUbusServer::Answer::status(6));
  OpenWrtAdapter adapter(server.credentials(), makeHttpClient());
  try {
    adapter.clients();
    ADD_FAILURE() << "no failure";
  } catch (const RouterError& error) {
    EXPECT_EQ(error, RouterError::permissionDenied("luci-rpc.getDHCPLeases"));
  }
}

TEST(OpenWrtAdapterTest, CopiesShareOneLoginAndOneRequestCounter) {
  FakeUbusServer server;
  OpenWrtAdapter adapter(server.credentials(), makeHttpClient());
  OpenWrtAdapter copy = adapter;
  adapter.routerInfo();
  copy.routerInfo();
  EXPECT_THAT(server.callTexts(), ElementsAre(login, "2 s1 system.board {}", "3 s1 system.board {}"));
}

}  // namespace
}  // namespace hearthwall
