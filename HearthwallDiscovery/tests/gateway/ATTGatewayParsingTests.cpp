#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDiscovery/ATTGatewayClient.h"

namespace hearthwall {
namespace {

std::string row(const std::string& label, const std::string& value) {
  return "<tr><th class=\"label\">" + label + "</th>\n  <td colspan=2>" + value + "</td></tr>\n";
}

MACAddress mac(const char* text) { return *MACAddress::parse(text); }

TEST(ATTGatewayParsing, CellCleanup) {
  const std::pair<const char*, const char*> cases[] = {
      {"Living&nbsp;Room<br/>TV", "Living Room TV"},
      {"&amp;lt;", "<"},  // "&amp;" is decoded before "&lt;"
      {"<b>Bold</b> &quot;quoted&quot; &#39;s", "Bold \"quoted\" 's"},
      {"  a \n\t b<br >c<BR/>d  ", "a b cd"},  // only a lower-case <br> becomes a space
      {"x&gt;y", "x>y"},
      {"\u00A0spaced\u2003out\u00A0", "spaced out"},
      {"", ""},
  };
  for (const auto& [cell, cleaned] : cases) EXPECT_EQ(ATTGatewayClient::cleanCell(cell), cleaned) << cell;
}

// A cell of entities as the pages were first read: each entity replaced over the whole text in
// turn, then the spaces collapsed.
std::string cleanedInTurn(std::string text) {
  const std::pair<std::string, std::string> entities[] = {{"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"},
                                                          {"&gt;", ">"},   {"&#39;", "'"}, {"&quot;", "\""}};
  for (const auto& [from, to] : entities) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  std::string collapsed;
  for (const char c : text) {
    if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
    collapsed.push_back(c);
  }
  if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  return collapsed;
}

TEST(ATTGatewayParsing, EntitiesReadAsIfReplacedInTurn) {
  // Every sequence of up to four of these pieces: entities, their parts, and what "&amp;" can
  // make of them.
  const std::vector<std::string> pieces{"&",    "amp;",  "&amp;", "lt;",    "&lt;", "gt;",
                                        "#39;", "quot;", "nbsp;", "&nbsp;", "x"};
  std::vector<std::string> cells{""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const auto& cell : cells) {
      for (const auto& piece : pieces) longer.push_back(cell + piece);
    }
    for (const auto& cell : longer) ASSERT_EQ(ATTGatewayClient::cleanCell(cell), cleanedInTurn(cell)) << cell;
    cells = std::move(longer);
  }
}

TEST(ATTGatewayParsing, ACellOfManyEntitiesDecodesWhole) {
  constexpr int repeats = 50'000;
  std::string cell;
  std::string expected;
  for (int i = 0; i < repeats; ++i) {
    cell += "&amp;&lt;&amp;lt;&nbsp;&quot;";
    expected += "&<< \"";
  }
  EXPECT_EQ(ATTGatewayClient::cleanCell(cell), expected);
}

TEST(ATTGatewayParsing, TablePairsAcrossLinesInOrder) {
  const auto pairs = ATTGatewayClient::tablePairs(row("A", "1") + "<th>B</th><td>multi\nline</td><td>ignored</td>" +
                                                  "<th>C<i>x</i></th><td>not a pair</td>" + row("D", "4"));
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"B", "multi line"}));
  EXPECT_EQ(pairs[2].first, "D");
}

TEST(ATTGatewayParsing, SystemPage) {
  const std::string page = row("Manufacturer", "Arris") + row("Manufacturer", "Second") +
                           row("Model Number", "BGW210-700") + row("MAC Address", "d4:04:cd:01:02:03") +
                           row("Software Version", "4.27.7");
  const auto info = ATTGatewayClient::parseSystemInfo(page, "192.168.1.254");
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (GatewayInfo{"192.168.1.254", mac("d4:04:cd:01:02:03"), "Arris", "BGW210-700", "4.27.7"}));

  EXPECT_FALSE(ATTGatewayClient::parseSystemInfo(row("Model Number", " ") + row("MAC Address", "x"), "1.1.1.1"));
  EXPECT_FALSE(ATTGatewayClient::parseSystemInfo("<html>no table</html>", "1.1.1.1"));
  const auto noMAC = ATTGatewayClient::parseSystemInfo(row("Model Number", "5268AC"), "1.1.1.1");
  ASSERT_TRUE(noMAC);
  EXPECT_FALSE(noMAC->mac);
  EXPECT_FALSE(noMAC->manufacturer);
}

TEST(ATTGatewayParsing, DeviceBlocks) {
  const std::string page = "<h1>Device List</h1>" + row("Name", "before any block") +
                           row("MAC Address", "00:11:22:33:44:01") +
                           row("IPv4 Address / Name", "192.168.1.64 / Johns-iPhone") +
                           row("Name", "Ignored Because Combined Row Wins") + row("Status", "On") +
                           row("Connection Type", "Ethernet LAN-2") + row("MAC Address", "00:11:22:33:44:02") +
                           row("Name", "Kitchen") + row("Name", "Second name") +
                           row("IPv4 Address / Name", "192.168.1.65") + row("Status", "Online") +
                           row("Connection Type", "Wi-Fi: 2.4 GHz") + row("MAC Address", "not a mac") +
                           row("Name", "Dropped") + row("MAC Address", "00:11:22:33:44:03") +
                           row("IPv4 Address / Name", "garbage / A / B") + row("Status", "off") +
                           row("Connection Type", "Wi-Fi: 5 GHz Type: Guest");
  const auto clients = ATTGatewayClient::parseDevices(page);
  ASSERT_EQ(clients.size(), 3u);
  EXPECT_EQ(clients[0],
            (RouterClient{mac("00:11:22:33:44:01"), "192.168.1.64", "Johns-iPhone", true, "Ethernet LAN-2"}));
  EXPECT_EQ(clients[1], (RouterClient{mac("00:11:22:33:44:02"), "192.168.1.65", "Kitchen", false, "Wi-Fi 2.4 GHz"}));
  EXPECT_EQ(clients[2],
            (RouterClient{mac("00:11:22:33:44:03"), std::nullopt, "A / B", false, "Wi-Fi 5 GHz \u00B7 Guest"}));
}

TEST(ATTGatewayParsing, EveryTextKeptIsCutToTheCap) {
  // Two-byte characters after one ASCII byte: no cut at 256 - 3 bytes falls between characters.
  const std::string huge = "A" + [] {
    std::string text;
    for (int i = 0; i < 500'000; ++i) text += "\u00E9";
    return text;
  }();
  const auto expectCut = [&](const std::optional<std::string>& text, const char* what) {
    ASSERT_TRUE(text) << what;
    EXPECT_LE(text->size(), ATTGatewayClient::maxCellBytes) << what;
    EXPECT_TRUE(text->ends_with("\u2026")) << what;
    EXPECT_TRUE(huge.starts_with(text->substr(0, text->size() - 3))) << what;
  };
  const auto info = ATTGatewayClient::parseSystemInfo(
      row("Model Number", huge) + row("Manufacturer", huge) + row("Software Version", huge), "192.168.1.254");
  ASSERT_TRUE(info);
  expectCut(info->model, "model");
  expectCut(info->manufacturer, "manufacturer");
  expectCut(info->firmwareVersion, "firmware");

  const auto clients = ATTGatewayClient::parseDevices(
      row("MAC Address", "00:11:22:33:44:01") + row("Name", huge) + row("Connection Type", huge) +
      row("MAC Address", "00:11:22:33:44:02") + row("IPv4 Address / Name", "192.168.1.9 / " + huge));
  ASSERT_EQ(clients.size(), 2u);
  expectCut(clients[0].name, "name");
  expectCut(clients[0].connection, "connection");
  expectCut(clients[1].name, "combined name");
  EXPECT_EQ(clients[1].ipv4, "192.168.1.9");

  // Texts within the cap are kept as they are.
  const std::string longest(ATTGatewayClient::maxCellBytes, 'm');
  EXPECT_EQ(ATTGatewayClient::parseSystemInfo(row("Model Number", longest), "192.168.1.254")->model, longest);
}

TEST(ATTGatewayParsing, NameRules) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"unknownA1B2C3D4E5F6", std::nullopt},
      {"UnknownA1B2C3D4E5F6", "UnknownA1B2C3D4E5F6"},  // the placeholder is lower case
      {"unknownA1B2C3D4E5F", "unknownA1B2C3D4E5F"},    // 11 digits: a name
      {"Android", std::nullopt},
      {"localhost", std::nullopt},
      {"ESPRESSIF", std::nullopt},
      {"   ", std::nullopt},
      {"\tDen TV ", "Den TV"},
      {"bad\uFFFDbyte", std::nullopt},
      {"bell\x07", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [raw, cleaned] : cases)
    EXPECT_EQ(ATTGatewayClient::cleanName(raw), cleaned) << raw.value_or("(none)");
}

TEST(ATTGatewayParsing, ConnectionText) {
  EXPECT_EQ(ATTGatewayClient::connectionDescription("Ethernet LAN-2"), "Ethernet LAN-2");
  EXPECT_EQ(ATTGatewayClient::connectionDescription("Wi-Fi"), "Wi-Fi");
  EXPECT_EQ(ATTGatewayClient::connectionDescription("Wi-Fi: 2.4 GHz"), "Wi-Fi 2.4 GHz");
  EXPECT_EQ(ATTGatewayClient::connectionDescription("Wi-Fi: Type: Home 5 GHz"), "Wi-Fi 5 GHz \u00B7 Home");
  EXPECT_EQ(ATTGatewayClient::connectionDescription("wi-fi 5 GHz"), "wi-fi 5 GHz");
}

}  // namespace
}  // namespace hearthwall
