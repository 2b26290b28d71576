#pragma once
// A secret store in memory that tests script: items by service and account with their labels,
// failures for chosen calls, and a count of the calls. Any thread may call it (the app calls from
// workers).
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/SecretStore.h"

namespace hearthwall {

class FakeSecretStore final : public SecretStore {
 public:
  struct Item {
    std::string secret;
    std::string label;
  };
  using Key = std::pair<std::string, std::string>;  // service, account

  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    failIfAsked("read", service);
    const auto found = items_.find({service, account});
    if (found == items_.end()) return std::nullopt;
    return found->second.secret;
  }
  void save(const std::string& service, const std::string& account, const std::string& secret,
            const std::string& label) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    failIfAsked("save", service);
    const auto found = items_.find({service, account});
    if (found != items_.end()) {
      found->second.secret = secret;
    } else {
      items_[{service, account}] = Item{secret, label};
    }
  }
  void remove(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    failIfAsked("remove", service);
    items_.erase({service, account});
  }

  // Puts an item in place as another program (or an earlier app) left it.
  void put(const std::string& service, const std::string& account, std::string secret, std::string label = {}) {
    std::lock_guard lock(mutex_);
    items_[{service, account}] = Item{std::move(secret), std::move(label)};
  }
  std::optional<Item> item(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    const auto found = items_.find({service, account});
    if (found == items_.end()) return std::nullopt;
    return found->second;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  // Every call of `operation` ("read", "save", "remove") for `service` fails until cleared.
  void fail(const std::string& operation, const std::string& service) {
    std::lock_guard lock(mutex_);
    failing_.insert({operation, service});
  }
  void clearFailures() {
    std::lock_guard lock(mutex_);
    failing_.clear();
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // What a refused call throws: code 2, "Cannot autolaunch D-Bus without X11 $DISPLAY".
  static SecretStoreError refusal() { return SecretStoreError(2, "Cannot autolaunch D-Bus without X11 $DISPLAY"); }

 private:
  void failIfAsked(const std::string& operation, const std::string& service) const {
    if (failing_.count({operation, service}) != 0) throw refusal();
  }

  mutable std::mutex mutex_;
  std::map<Key, Item> items_;
  std::set<std::pair<std::string, std::string>> failing_;
  int calls_ = 0;
};

}  // namespace hearthwall
