// The shell scripts' unit names (helper/hearthwall-units, which hearthwall-setup sources and the
// package's maintainer scripts carry) against the programs' own (HearthwallConstants): one list,
// written twice only because a shell script can't include a header.
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Constants.h"

namespace hearthwall {
namespace {

// name="words" assignments of the file.
std::map<std::string, std::string> shellAssignments() {
  std::ifstream file(std::string(HEARTHWALL_TEST_DATA) + "/../../hearthwall-units");
  EXPECT_TRUE(file) << "no helper/hearthwall-units";
  std::map<std::string, std::string> assignments;
  const std::regex assignment("^([a-z_]+)=\"([^\"]*)\"$");
  std::string line;
  while (std::getline(file, line)) {
    std::smatch match;
    if (std::regex_match(line, match, assignment)) assignments[match[1]] = match[2];
  }
  return assignments;
}

template <typename List>
std::string joined(const List& units) {
  std::string words;
  for (const auto& unit : units) words += (words.empty() ? "" : " ") + std::string(unit);
  return words;
}

TEST(UnitNamesTest, TheShellScriptsNameTheUnitsAsTheProgramsDo) {
  const auto shell = shellAssignments();
  EXPECT_EQ(shell.at("hearthwall_service"), HearthwallConstants::helperUnitName);
  EXPECT_EQ(shell.at("hearthwall_units_start"), joined(HearthwallConstants::helperUnitsToStart));
  EXPECT_EQ(shell.at("hearthwall_units_stop"), joined(HearthwallConstants::helperUnitsToStop));
  // The firewall service is among the units the programs switch.
  EXPECT_NE(joined(HearthwallConstants::helperUnitsToStop).find(shell.at("hearthwall_firewall_service")),
            std::string::npos);
}

}  // namespace
}  // namespace hearthwall
