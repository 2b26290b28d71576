#pragma once
// A network namespace of its own for one test: its interfaces, routes and sockets are invisible to
// the machine and to other tests, so a test can build the network it needs (veth pairs, addresses,
// a default route) and run real sockets in it. Made and removed with iproute2; code runs inside on
// a thread that has entered it. Needs root: tests skip themselves when create() gives nothing.
// Owned by one test; run() may be called from several test threads at once.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hearthwall {

class NetworkNamespace {
 public:
  // A new namespace with its loopback up, or nothing with the reason in `why` (not root, no `ip`
  // tool, namespaces refused by the kernel).
  static std::unique_ptr<NetworkNamespace> create(std::string_view tag, std::string& why);
  // Deletes the namespace and every interface in it.
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& name() const { return name_; }

  // Runs `ip <arguments>` inside the namespace; throws std::runtime_error with the tool's output
  // when it fails.
  void ip(const std::vector<std::string>& arguments) const;

  // Writes a sysctl inside the namespace ("net.ipv4.ping_group_range", "0 2147483647").
  void sysctl(const std::string& key, const std::string& value) const;

  // Opens unprivileged ICMP echo sockets to every group, as systemd does on a normal machine; a
  // fresh namespace has them closed.
  void allowUnprivilegedPing() const { sysctl("net.ipv4.ping_group_range", "0 2147483647"); }

  // Runs `work` on a thread that has entered the namespace and waits for it; its exception is
  // passed on. Sockets made inside stay in the namespace when handed out.
  void run(const std::function<void()>& work) const;

  // A veth pair: `localName` in this namespace, `peerName` in `peer`'s.
  void addVeth(const std::string& localName, const NetworkNamespace& peer, const std::string& peerName) const;

 private:
  explicit NetworkNamespace(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace hearthwall
