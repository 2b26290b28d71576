#pragma once
// The router connection as the screens show it: connected with the router's facts, failed with
// why (and what stands in the way, so the screens can name the help), DNS-only, or a check under
// way. A plain value, compared whole.
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/DiscoveryRecords.h"

namespace hearthwall {

class RouterConnection {
 public:
  enum class Kind {
    // The router answered with its facts.
    connected,
    // The router cannot be used; `message` says why.
    failed,
    // No router is controlled: blocking rests on the DNS filter alone.
    dnsOnly,
    // A check of the router is under way.
    checking,
  };

  // What stands in the way, so the screens name it: a missing password, a refused one and a
  // keyring that doesn't answer need different help than a router that doesn't answer.
  enum class Reason {
    // The router didn't answer, or failed in a way of its own.
    router,
    // The router's answer could not be read: nothing was written on it.
    unreadableAnswer,
    passwordMissing,
    passwordRefused,
    // The keyring gave no answer (locked, its prompt unanswered); while `checking`, it is being
    // asked.
    keyringSilent,
  };

  static RouterConnection connected(GatewayInfo facts) {
    return RouterConnection(Kind::connected, std::move(facts), {});
  }
  static RouterConnection failed(std::string message, Reason reason = Reason::router) {
    return RouterConnection(Kind::failed, std::nullopt, std::move(message), reason);
  }
  static RouterConnection dnsOnly() { return RouterConnection(Kind::dnsOnly, std::nullopt, {}); }
  static RouterConnection checking() { return RouterConnection(Kind::checking, std::nullopt, {}); }
  // The password is being fetched from the keyring (which may sit behind its unlock prompt).
  static RouterConnection waitingForKeyring() {
    return RouterConnection(Kind::checking, std::nullopt, {}, Reason::keyringSilent);
  }
  // The failed connection a router error gives: its description, and what stands in the way.
  static RouterConnection failedWith(const std::exception_ptr& error);

  Kind kind() const { return kind_; }
  const std::optional<GatewayInfo>& facts() const { return facts_; }
  const std::string& message() const { return message_; }
  Reason reason() const { return reason_; }

  friend bool operator==(const RouterConnection&, const RouterConnection&) = default;

 private:
  RouterConnection(Kind kind, std::optional<GatewayInfo> facts, std::string message, Reason reason = Reason::router)
      : kind_(kind), facts_(std::move(facts)), message_(std::move(message)), reason_(reason) {}
  Kind kind_;
  std::optional<GatewayInfo> facts_;
  std::string message_;
  Reason reason_;
};

}  // namespace hearthwall
