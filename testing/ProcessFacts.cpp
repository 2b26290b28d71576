#include "testing/ProcessFacts.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace hearthwall {

std::vector<std::string> processStatFields(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  // The command's name may hold spaces and parentheses; it ends at the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return {};
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

}  // namespace hearthwall
