#pragma once
// A stand-in D-Bus service for the platform's D-Bus layers, served peer to peer on a socket in a
// temporary folder (what sdbus::open reaches through an address), one client at a time, from a
// thread of its own. `objects` puts the service's objects on each client's connection;
// `afterWork`, when given, runs on that thread after each message it handled, with the connection
// (to emit signals on it). The destructor stops the thread.
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <systemd/sd-bus.h>

#include "base/FileDescriptor.h"

namespace hearthwall {

class StandInBusPeer {
 public:
  using ConnectionWork = std::function<void(sd_bus*)>;

  StandInBusPeer(const std::filesystem::path& socketPath, ConnectionWork objects, ConnectionWork afterWork = {});
  ~StandInBusPeer();
  StandInBusPeer(const StandInBusPeer&) = delete;
  StandInBusPeer& operator=(const StandInBusPeer&) = delete;

  // The bus address a layer under test is given.
  std::string address() const { return "unix:path=" + path_; }

 private:
  void serve();
  // One client until it hangs up; false when the test is over.
  bool serveConnection(int fd);

  std::string path_;
  ConnectionWork objects_;
  ConnectionWork afterWork_;
  FileDescriptor listener_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace hearthwall
