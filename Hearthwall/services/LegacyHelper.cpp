#include "Hearthwall/services/LegacyHelper.h"

#include <cctype>

#include "platform/ProcessRunner.h"

namespace hearthwall {

std::string LegacyHelper::unitName() const {
  std::string name;
  for (const char c : appName) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name + "-helper.service";
}

const std::vector<LegacyHelper>& LegacyHelper::known() {
  static const std::vector<LegacyHelper> table{{"Brightmoor", "com.velm.Brightmoor"},
                                               {"Corvalis", "com.velm.Corvalis"}};
  return table;
}

bool LegacyHelper::isRunning(const LegacyHelper& helper, const std::string& systemctl) {
  try {
    const auto result = runProcess(systemctl, {"is-active", "--quiet", helper.unitName()});
    return !result.timedOut && result.exitStatus == 0;
  } catch (const ProcessRunError&) {
    return false;
  }
}

std::optional<LegacyHelper> LegacyHelper::detect(const std::function<bool(const LegacyHelper&)>& isRunning) {
  for (const auto& helper : known()) {
    if (isRunning(helper)) return helper;
  }
  return std::nullopt;
}

}  // namespace hearthwall
