#include "Hearthwall/services/RouterSyncSupport.h"

#include <cstdio>

namespace hearthwall {

std::shared_ptr<Router> RouterSyncSupport::currentRouter() const {
  // The context reads from memory, but a damaged or unreadable store must not pass for "no router"
  // in silence: say so once, where the router's problems are logged.
  try {
    const auto routers = context().fetch<Router>();
    storeUnreadLogged_ = false;
    return routers.empty() ? nullptr : routers.front();
  } catch (const std::exception& error) {
    if (!storeUnreadLogged_) log().error(formatLog("Couldn't read the stored router: %s", error.what()));
    storeUnreadLogged_ = true;
    return nullptr;
  }
}

void RouterSyncSupport::saveStore() const {
  try {
    context().save();
  } catch (const std::exception& error) {
    // The edits stay in the context and go with the next save.
    log().error(formatLog("Couldn't save the router's record: %s", error.what()));
  }
}

std::string RouterSyncSupport::clockTime(Moment moment) const {
  const LocalTime local = calendar()->localTime(moment);
  char text[16];
  std::snprintf(text, sizeof text, "%d:%02d %s", local.hour % 12 == 0 ? 12 : local.hour % 12, local.minute,
                local.hour < 12 ? "AM" : "PM");
  return text;
}

const std::string& RouterSyncSupport::missingPasswordText() {
  static const std::string text = "The OpenWrt password is missing from the keyring. Enter it again in Settings.";
  return text;
}

const std::string& RouterSyncSupport::removalPasswordText() {
  static const std::string text =
      "The OpenWrt password is missing from the keyring. Type the router's password to remove its rules.";
  return text;
}

const std::string& RouterSyncSupport::removalPrefix() {
  static const std::string text = "Switched to DNS-only, but couldn't remove Hearthwall's rules from the router: ";
  return text;
}

OpenWrtCredentials RouterSyncSupport::storedCredentials(const Router& router) {
  OpenWrtCredentials credentials;
  credentials.host = router.gatewayIP;
  credentials.useHTTPS = router.useHTTPS;
  credentials.username = router.username.value_or("root");
  return credentials;
}

}  // namespace hearthwall
