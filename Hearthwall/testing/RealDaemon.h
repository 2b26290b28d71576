#pragma once
// The real HearthwallHelper of this build for the tests that talk to it: started as root inside
// the test's network namespace (DNS on 127.0.0.1:53 there), serving as "nobody" (the installed
// one serves as hearthwall-dns), with its state folder, socket, log and a stand-in firewall tool
// ("ufw" that reports inactive) in the test's folder, which is made 0711 for "nobody" to reach.
// Owned by one test thread; when it goes the daemon is stopped as a service manager stops it
// (SIGTERM, which its root part passes on), so its serving process has ended too.
#include <memory>
#include <string>

#include "testing/ChildProcess.h"
#include "testing/NetworkNamespace.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall::testsupport {

class RealDaemon {
 public:
  // Starts `program`. `folder` (short: a socket path has 108 bytes) must outlive the daemon.
  RealDaemon(const std::string& program, const NetworkNamespace& space, const TemporaryDirectory& folder);
  ~RealDaemon();
  RealDaemon(const RealDaemon&) = delete;
  RealDaemon& operator=(const RealDaemon&) = delete;

  std::string socketPath() const { return folder_.file("run/helper.sock"); }
  // What the daemon has said so far.
  std::string log() const;
  ChildProcess& process() { return *process_; }

 private:
  const TemporaryDirectory& folder_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace hearthwall::testsupport
