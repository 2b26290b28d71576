#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "HearthwallDiscovery/OUIDatabase.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

const std::filesystem::path fixtures = HEARTHWALL_TEST_DATA;

MACAddress mac(const char* text) { return *MACAddress::parse(text); }

TEST(OUIDatabase, ParsesTheFixtureLineRules) {
  const auto table = OUIDatabase::load({fixtures});
  const auto& vendors = table->vendors();
  EXPECT_EQ(vendors.at(0x001A2B), "Acme Corp.");
  EXPECT_EQ(vendors.at(0x3C22FC), "lowercase prefix\twith a tab inside");
  EXPECT_EQ(vendors.at(0x0A0B0C), "Plus-signed prefix");
  EXPECT_EQ(vendors.at(0x3C22FB), "Apple Inc.");  // the later line wins
  EXPECT_EQ(vendors.size(), 5u);                  // the other lines are skipped
}

TEST(OUIDatabase, VendorLookup) {
  const auto table = OUIDatabase::load({fixtures});
  EXPECT_EQ(table->vendor(mac("00:1a:2b:00:00:01")), "Acme");
  EXPECT_EQ(table->vendor(mac("18:fe:34:12:34:56")), "Espressif");
  EXPECT_EQ(table->vendor(mac("3c:22:fb:01:a0:7e")), "Apple");
  EXPECT_FALSE(table->vendor(mac("00:1a:2d:00:00:01")));  // not in the table
  // Locally administered (bit 0x02): 02:1a:2b is no maker's, even if listed.
  const OUIDatabase listed("021A2B\tRandomised\n");
  EXPECT_FALSE(listed.vendor(mac("02:1a:2b:00:00:01")));
}

TEST(OUIDatabase, CleanVendorName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Acme Technology Co., Ltd.", "Acme"},
      {"Espressif Inc.", "Espressif"},
      {"Foo Inc.", "Foo"},
      {"AB Inc.", "AB Inc."},  // 7 characters: not more than " Inc." plus 2
      {"Cisco Systems, Inc", "Cisco Systems"},
      {"Samsung Electronics Co.,Ltd", "Samsung"},
      {"Hon Hai Precision Ind. Co.,Ltd.", "Hon Hai Precision Ind."},
      {"Intel Corporate", "Intel Corporate"},
      {"Sony Interactive Entertainment Inc.", "Sony Interactive Entertainment"},
      {"AVM Audiovisuelles Marketing und Computersysteme GmbH", "AVM Audiovisuelles Marketing und Computersysteme"},
      {"Ubiquiti Networks Inc.", "Ubiquiti Networks"},
      {"Raspberry Pi Trading Ltd", "Raspberry Pi Trading"},
      {"Shenzhen Foo Electronics Technology Limited", "Shenzhen Foo"},
      {"Üñ Inc.", "Üñ Inc."},  // 7 characters (9 bytes): counted as a person counts
      {"", ""},
  };
  for (const auto& [raw, cleaned] : cases) EXPECT_EQ(OUIDatabase::cleanVendorName(raw), cleaned) << raw;
}

TEST(OUIDatabase, MissingTableIsAnErrorNotACrash) {
  TemporaryDirectory empty;
  try {
    OUIDatabase::load({empty.path(), empty.path() / "absent"});
    FAIL() << "no error";
  } catch (const OUIDatabaseError& error) {
    EXPECT_EQ(error.kind(), OUIDatabaseErrorKind::missing);
    EXPECT_STREQ(error.what(), "oui.tsv missing from HearthwallDiscovery resources");
  }
}

TEST(OUIDatabase, FirstDirectoryHoldingTheTableWinsAndBadTextIsRefused) {
  TemporaryDirectory first;
  TemporaryDirectory second;
  std::ofstream(first.file("oui.tsv"), std::ios::binary) << "001A2B\tFirst\n";
  std::ofstream(second.file("oui.tsv"), std::ios::binary) << "001A2B\tSecond\n";
  EXPECT_EQ(OUIDatabase::load({first.path(), second.path()})->vendors().at(0x001A2B), "First");

  std::ofstream(first.file("oui.tsv"), std::ios::binary) << "001A2B\tLatin-1 \xE9\n";
  try {
    OUIDatabase::load({first.path(), second.path()});
    FAIL() << "no error";
  } catch (const OUIDatabaseError& error) {
    EXPECT_EQ(error.kind(), OUIDatabaseErrorKind::unreadable);
  }
}

TEST(OUIDatabase, GeneratedTableLoadsFromTheBuild) {
  const auto table = OUIDatabase::load();
  EXPECT_GT(table->vendors().size(), 20000u);
  EXPECT_EQ(table->vendor(mac("3c:22:fb:01:a0:7e")), "Apple");
  EXPECT_EQ(table->vendor(mac("b8:27:eb:00:00:01")), "Raspberry Pi Foundation");
}

}  // namespace
}  // namespace hearthwall
