// The gateway client and the router detector against a real HTTP server on loopback.
#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "HearthwallDiscovery/ATTGatewayClient.h"
#include "HearthwallDiscovery/DiscoveryError.h"
#include "HearthwallDiscovery/RouterDetector.h"
#include "testing/LoopbackHttpServer.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;

const IPv4 gatewayIP = IPv4::fromOctets(192, 168, 1, 254);

const std::string systemPage =
    "<table><tr><th>Manufacturer</th><td>Arris</td></tr><tr><th>Model Number</th><td>BGW210-700</td></tr>"
    "<tr><th>MAC Address</th><td>d4:04:cd:01:02:03</td></tr></table>";

// Serves fixed pages by path; every other path is a 404.
LoopbackHttpServer::Handler pages(std::map<std::string, LoopbackHttpResponse> byPath) {
  return [byPath = std::move(byPath)](const LoopbackHttpRequest& request) {
    const auto found = byPath.find(request.target);
    return found == byPath.end() ? LoopbackHttpResponse::with(404, "not here") : found->second;
  };
}

DiscoveryError fetchFailure(const ATTGatewayClient& client, std::string_view path) {
  try {
    client.fetch(path);
  } catch (const DiscoveryError& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return DiscoveryError::noActiveNetwork();
}

// A loopback port nothing listens on: a server is started and stopped to find one.
std::string closedBase() {
  std::string base;
  {
    LoopbackHttpServer server(pages({}));
    base = "http://" + server.authority();
  }
  return base;
}

TEST(GatewayFetch, StatusesAndTransportFailures) {
  LoopbackHttpResponse redirect = LoopbackHttpResponse::with(302, "", {{"Location", "/cgi-bin/login.ha"}});
  LoopbackHttpServer server(pages({{"/moved", redirect}}));
  const ATTGatewayClient client(gatewayIP, makeHttpClient(), "http://" + server.authority());
  EXPECT_EQ(fetchFailure(client, "/moved"), DiscoveryError::routerHTTPStatus(302));
  EXPECT_EQ(fetchFailure(client, "/cgi-bin/sysinfo.ha"), DiscoveryError::routerHTTPStatus(404));
  EXPECT_EQ(server.requests().size(), 2u);  // the redirect was not followed

  const ATTGatewayClient unreachable(gatewayIP, makeHttpClient(), closedBase());
  const auto error = fetchFailure(unreachable, "/cgi-bin/sysinfo.ha");
  EXPECT_EQ(error.kind(), DiscoveryErrorKind::routerUnreachable);
  EXPECT_TRUE(error.message().starts_with("Couldn't reach the router: ")) << error.message();
}

TEST(GatewayFetch, AnAnswerThatIsNotHttpIsARouterOfAnotherKind) {
  LoopbackHttpServer server([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::notHttp("SSH-2.0-x\r\n"); });
  const ATTGatewayClient client(gatewayIP, makeHttpClient(), "http://" + server.authority());
  EXPECT_EQ(fetchFailure(client, ATTGatewayClient::systemPagePath), DiscoveryError::routerUnrecognized());
  EXPECT_EQ(fetchFailure(client, ATTGatewayClient::devicePagePath), DiscoveryError::routerUnrecognized());
}

TEST(GatewayFetch, Latin1IsReplacedAndOversizedPagesAreRefusedEarly) {
  LoopbackHttpResponse huge = LoopbackHttpResponse::with(200, "<html>");
  huge.announcedLength = ATTGatewayClient::maxPageBytes + 1;
  huge.keepOpen = true;  // the body never completes: only an early refusal ends this quickly
  LoopbackHttpServer server(pages({{"/latin1", LoopbackHttpResponse::with(200, "Caf\xE9")}, {"/huge", huge}}));
  const ATTGatewayClient client(gatewayIP, makeHttpClient(), "http://" + server.authority(), 5s);
  EXPECT_EQ(client.fetch("/latin1"), "Caf\uFFFD");
  EXPECT_EQ(fetchFailure(client, "/huge"), DiscoveryError::routerUnrecognized());
}

TEST(GatewayFetch, GatewayInfoAndClientsFromThePages) {
  const std::string devices =
      "<h2>Device List</h2><table><tr><th>MAC Address</th><td>00:11:22:33:44:01</td></tr>"
      "<tr><th>IPv4 Address / Name</th><td>192.168.1.64 / Johns-iPhone</td></tr><tr><th>Status</th><td>on</td></tr></table>";
  LoopbackHttpServer server(pages({{"/cgi-bin/sysinfo.ha", LoopbackHttpResponse::with(200, systemPage)},
                                   {"/cgi-bin/devices.ha", LoopbackHttpResponse::with(200, devices)}}));
  ATTGatewayClient client(gatewayIP, makeHttpClient(), "http://" + server.authority());
  EXPECT_EQ(client.gatewayInfo().model, "BGW210-700");
  EXPECT_EQ(client.gatewayInfo().ipv4, "192.168.1.254");
  const auto clients = client.clients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].name, "Johns-iPhone");
  EXPECT_TRUE(clients[0].isOnline);

  LoopbackHttpServer other(pages({{"/cgi-bin/sysinfo.ha", LoopbackHttpResponse::with(200, "<html>Login</html>")},
                                  {"/cgi-bin/devices.ha", LoopbackHttpResponse::with(200, "<table></table>")}}));
  ATTGatewayClient stranger(gatewayIP, makeHttpClient(), "http://" + other.authority());
  EXPECT_THROW(stranger.gatewayInfo(), DiscoveryError);
  EXPECT_THROW(stranger.clients(), DiscoveryError);
}

class Detection : public ::testing::Test {
 protected:
  DetectedRouter detect(const std::string& base, std::chrono::milliseconds timeout = 2s) const {
    RouterDetector::Options options;
    options.baseAddress = base;
    options.systemPageTimeout = timeout;
    options.probeTimeout = timeout;
    return RouterDetector(makeHttpClient(), options).detect(gatewayIP);
  }
};

TEST_F(Detection, ATTGatewayIsRecognisedByItsSystemPageAlone) {
  LoopbackHttpServer server(pages({{"/cgi-bin/sysinfo.ha", LoopbackHttpResponse::with(200, systemPage)}}));
  const auto router = detect("http://" + server.authority());
  EXPECT_EQ(router.brand, RouterBrand::att);
  ASSERT_TRUE(router.gateway);
  EXPECT_EQ(router.gateway->model, "BGW210-700");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Detection, OpenWrtThroughUbusEvenWithAnErrorStatus) {
  const std::string denied = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32002,"message":"Access denied"}})";
  LoopbackHttpServer server(pages({{"/ubus", LoopbackHttpResponse::with(403, denied)}}));
  EXPECT_EQ(detect("http://" + server.authority()), DetectedRouter::openWrt("192.168.1.254"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);  // system page (404), then the probe
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].body, RouterDetector::ubusProbeBody);
  EXPECT_EQ(requests[1].body.size(), 96u);
}

// A reply of many small members near the size cap is read in one pass: the reader that kept only
// the top level walked every member read so far at the end of each one.
TEST_F(Detection, AUbusReplyOfManyMembersIsReadWhole) {
  std::string reply = R"({"jsonrpc":"2.0")";
  for (int member = 0; reply.size() < RouterDetector::maxUbusReplyBytes - 32; ++member) {
    reply += ",\"m" + std::to_string(member) + "\":{}";
  }
  reply += "}";
  LoopbackHttpServer server(pages({{"/ubus", LoopbackHttpResponse::with(200, reply)}}));
  EXPECT_EQ(detect("http://" + server.authority()), DetectedRouter::openWrt("192.168.1.254"));
}

TEST_F(Detection, OpenWrtThroughItsWebPageOnlyWithinTheFirst64KiB) {
  LoopbackHttpServer early(
      pages({{"/ubus", LoopbackHttpResponse::with(200, "[\"jsonrpc\"]")},
             {"/cgi-bin/luci/", LoopbackHttpResponse::with(403, "<link href=\"/luci-static/x.css\">")}}));
  EXPECT_EQ(detect("http://" + early.authority()), DetectedRouter::openWrt("192.168.1.254"));

  const std::string late = std::string(RouterDetector::webPageBytesRead, 'x') + "LuCI luci-static";
  LoopbackHttpServer server(pages({{"/cgi-bin/luci/", LoopbackHttpResponse::with(200, late)}}));
  EXPECT_EQ(detect("http://" + server.authority()), DetectedRouter::unknown("192.168.1.254"));

  // However large the page, its start is read: a page announcing far more than it sends, over a
  // connection left open, is decided by its first 64 KiB and not by the time-out.
  LoopbackHttpResponse large = LoopbackHttpResponse::with(200, "<title>LuCI</title>" + std::string(1100 * 1024, 'x'));
  large.announcedLength = 64 * 1024 * 1024;
  large.keepOpen = true;
  LoopbackHttpServer big(pages({{"/cgi-bin/luci/", large}}));
  EXPECT_EQ(detect("http://" + big.authority(), 60s), DetectedRouter::openWrt("192.168.1.254"));
}

TEST_F(Detection, AnAnswerThatIsNotHttpIsAMissForEveryProbe) {
  LoopbackHttpServer server([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::notHttp("SSH-2.0-x\r\n"); });
  EXPECT_EQ(detect("http://" + server.authority()), DetectedRouter::unknown("192.168.1.254"));
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(Detection, NothingAnsweringIsUnknown) {
  EXPECT_EQ(detect(closedBase()), DetectedRouter::unknown("192.168.1.254"));
  LoopbackHttpServer server(pages({{"/ubus", LoopbackHttpResponse::with(200, R"({"jsonrpc":"1.0"})")}}));
  EXPECT_EQ(detect("http://" + server.authority()), DetectedRouter::unknown("192.168.1.254"));

  LoopbackHttpResponse silence;
  silence.silent = true;
  LoopbackHttpServer mute([silence](const LoopbackHttpRequest&) { return silence; });
  EXPECT_EQ(detect("http://" + mute.authority(), 200ms), DetectedRouter::unknown("192.168.1.254"));
  EXPECT_EQ(mute.requests().size(), 3u);  // every probe was tried and timed out
}

TEST(DetectedRouter, Equality) {
  EXPECT_EQ(DetectedRouter::openWrt("192.168.1.1"), DetectedRouter::openWrt("192.168.1.1"));
  EXPECT_NE(DetectedRouter::openWrt("192.168.1.1"), DetectedRouter::unknown("192.168.1.1"));
  EXPECT_NE(DetectedRouter::att(GatewayInfo{"192.168.1.1", {}, {}, "A", {}}),
            DetectedRouter::att(GatewayInfo{"192.168.1.1", {}, {}, "B", {}}));
}

}  // namespace
}  // namespace hearthwall
