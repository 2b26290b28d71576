#pragma once
// What the router sync service's files share and nobody else uses: the keyring account of a
// router, the credentials a stored router gives, the text of a removal that failed, and the way
// the service asks the keyring (on its own worker, with a deadline).
#include <string>

#include "Hearthwall/services/RouterService.h"

namespace hearthwall::routersync {

inline std::string accountFor(const std::string& host) { return "openwrt@" + host; }

// The stored router's credentials, without the password (which is in the keyring).
inline OpenWrtCredentials storedCredentials(const Router& router) {
  OpenWrtCredentials credentials;
  credentials.host = router.gatewayIP;
  credentials.useHTTPS = router.useHTTPS;
  credentials.username = router.username.value_or("root");
  return credentials;
}

inline const std::string removalPrefix =
    "Switched to DNS-only, but couldn't remove Hearthwall's rules from the router: ";

}  // namespace hearthwall::routersync

namespace hearthwall {

template <class Job, class Finish>
void RouterService::askKeyring(Job job, Finish finish) {
  BlockingWorker& worker = dependencies_.keyringWorker ? *dependencies_.keyringWorker : work_.worker();
  work_.runWithin(
      worker, keyringDeadline, std::move(job), std::move(finish), [] { return KeyringError::notAnswering(); },
      [keyring = dependencies_.keyring] { keyring->cancelPending(); });
}

}  // namespace hearthwall
