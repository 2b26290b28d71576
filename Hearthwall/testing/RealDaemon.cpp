#include "Hearthwall/testing/RealDaemon.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "testing/Files.h"

namespace hearthwall::testsupport {

RealDaemon::RealDaemon(const std::string& program, const NetworkNamespace& space, const TemporaryDirectory& folder)
    : folder_(folder) {
  const auto tool = folder.path() / "ufw";
  std::ofstream(tool) << "#!/bin/sh\necho 'Status: inactive'\n";
  ::chmod(tool.c_str(), 0755);
  ::chmod(folder.path().c_str(), 0711);
  const std::vector<std::string> arguments{
      program,    "--state-dir", folder.file("state"), "--dns-host",  "127.0.0.1", "--dns-port", "53",
      "--socket", socketPath(),  "--firewall-tool",    tool.string(), "--user",    "nobody"};
  space.run([&] { process_ = ChildProcess::start(arguments, folder.file("helper.log")); });
}

RealDaemon::~RealDaemon() {
  // Not the bare SIGKILL of ChildProcess: the root part would go at once and its serving process
  // a moment later, after the test. A daemon that does not stop in time is killed all the same.
  if (process_) process_->stop(SIGTERM, std::chrono::seconds(10));
}

std::string RealDaemon::log() const { return readFile(folder_.path() / "helper.log").value_or(""); }

}  // namespace hearthwall::testsupport
