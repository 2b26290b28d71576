#include "testing/NetworkNamespace.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "base/FileDescriptor.h"
#include "platform/ProcessRunner.h"

namespace hearthwall {
namespace {

std::string ipTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

ProcessRunResult runIp(const std::vector<std::string>& arguments) { return runProcess(ipTool(), arguments); }

void runOrThrow(const std::string& executable, const std::vector<std::string>& arguments) {
  const auto result = runProcess(executable, arguments);
  if (result.exitStatus != 0 || result.timedOut) {
    std::string command = executable;
    for (const auto& argument : arguments) command += " " + argument;
    throw std::runtime_error(command + ": " + result.output);
  }
}

}  // namespace

std::unique_ptr<NetworkNamespace> NetworkNamespace::create(std::string_view tag, std::string& why) {
  if (::geteuid() != 0) {
    why = "network namespaces need root";
    return nullptr;
  }
  if (ipTool().empty()) {
    why = "iproute2's ip tool is not installed";
    return nullptr;
  }
  static std::atomic<int> counter{0};
  std::string name = "hw-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const auto made = runIp({"netns", "add", name});
  if (made.exitStatus != 0) {
    why = "ip netns add failed: " + made.output;
    return nullptr;
  }
  std::unique_ptr<NetworkNamespace> space(new NetworkNamespace(name));
  try {
    space->ip({"link", "set", "lo", "up"});
  } catch (const std::exception& error) {
    why = error.what();
    return nullptr;
  }
  return space;
}

NetworkNamespace::~NetworkNamespace() { runIp({"netns", "del", name_}); }

void NetworkNamespace::ip(const std::vector<std::string>& arguments) const {
  std::vector<std::string> full{"-n", name_};
  full.insert(full.end(), arguments.begin(), arguments.end());
  runOrThrow(ipTool(), full);
}

void NetworkNamespace::sysctl(const std::string& key, const std::string& value) const {
  std::string path = "/proc/sys/" + key;
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  // /proc/sys/net shows the namespace of the thread that opens it.
  run([&] {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!file || ::write(file.get(), value.data(), value.size()) != static_cast<ssize_t>(value.size())) {
      throw std::runtime_error("cannot write " + path);
    }
  });
}

void NetworkNamespace::run(const std::function<void()>& work) const {
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      FileDescriptor handle(::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
      if (!handle || ::setns(handle.get(), CLONE_NEWNET) != 0) {
        throw std::runtime_error("cannot enter network namespace " + name_);
      }
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

void NetworkNamespace::addVeth(const std::string& localName, const NetworkNamespace& peer,
                               const std::string& peerName) const {
  ip({"link", "add", localName, "type", "veth", "peer", "name", peerName, "netns", peer.name()});
}

}  // namespace hearthwall
