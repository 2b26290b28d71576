#pragma once
// What /proc says of a process a test started, for tests of how processes are split and ended.
#include <sys/types.h>

#include <string>
#include <vector>

namespace hearthwall {

// The fields of /proc/<pid>/stat after the command's name: [0] the state, [3] the session,
// [4] the controlling terminal (0 for none). Empty when the process is not there.
std::vector<std::string> processStatFields(pid_t pid);

}  // namespace hearthwall
