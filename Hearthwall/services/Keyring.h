#pragma once
// The router's administrator password in the user's keyring: one item per router account under
// the service "com.velm.Hearthwall.router", labelled "Hearthwall router (<account>)", never in the
// app's store or settings. The router sync service is its only user: it saves the password with
// new router settings, removes an item when the router is removed or its account changes, and
// looks the password up whenever it connects. Passwords saved by the two earlier app names under
// their own services are still found, and moved into the current service on the way.
//
// Stateless over a secret store; every operation blocks on the keyring (a locked one until its
// unlock prompt is answered), so the app calls from a worker and gives up after a deadline.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Error.h"
#include "platform/SecretStore.h"

namespace hearthwall {

enum class KeyringErrorKind {
  // The keyring failed; carries its code.
  status,
  // The keyring gave no answer in time (locked, its unlock prompt unanswered).
  notAnswering,
};

class KeyringError : public TypedError<KeyringErrorKind> {
 public:
  // "Keyring: <the store's message>", or "Keyring: error <code>" when it gave none.
  static KeyringError status(int code, const std::string& storeMessage);
  // "The keyring didn't answer: unlock it and try again"
  static KeyringError notAnswering();
  int code() const { return code_; }

 private:
  KeyringError(KeyringErrorKind kind, int code, const std::string& message) : TypedError(kind, message), code_(code) {}
  int code_;
};

class Keyring {
 public:
  static constexpr std::string_view service = "com.velm.Hearthwall.router";
  // The earlier app names' services, searched in this order.
  static constexpr std::array<std::string_view, 2> legacyServices{"com.velm.Brightmoor.router",
                                                                  "com.velm.Corvalis.router"};

  explicit Keyring(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}

  // Creates or updates the account's item in the current service (an updated item keeps its
  // label). Throws KeyringError.
  void save(const std::string& password, const std::string& account) const;
  // The account's password in `fromService`, with bytes that are not UTF-8 replaced by U+FFFD;
  // nothing when there is no item. Throws KeyringError.
  std::optional<std::string> read(const std::string& account, std::string_view fromService) const;
  // The account's password from the current service, else from the earlier services (moving it
  // into the current one), else nothing. A failure reading the current service, or moving a found
  // password, throws KeyringError; the earlier services' failures count as not found.
  std::optional<std::string> routerPassword(const std::string& account) const;
  // Removes the account's item from the current service; a missing item is no failure. Throws
  // KeyringError.
  void remove(const std::string& account) const;
  // Cuts short the calls under way (their unlock prompts too); they fail. Any thread.
  void cancelPending() const { store_->cancelPending(); }

 private:
  std::shared_ptr<SecretStore> store_;
};

}  // namespace hearthwall
