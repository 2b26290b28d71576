#pragma once
// The user's secret store (the desktop keyring, through the Secret Service API): passwords kept
// encrypted under the user's login, one item per service and account, never in the app's own
// files. Items are found by the app's schema and their two attributes, service and account; a
// label names each item in the keyring's own tools. Every call blocks on D-Bus (a locked keyring
// may ask to be unlocked), so the app calls from a worker; calls share no state.
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"

namespace hearthwall {

enum class SecretStoreErrorKind {
  // The secret store failed or refused; `code` and the message are its own.
  failed,
};

class SecretStoreError : public TypedError<SecretStoreErrorKind> {
 public:
  SecretStoreError(int code, const std::string& message)
      : TypedError(SecretStoreErrorKind::failed, message), code_(code) {}
  // The store's own error code (0 when it gave none).
  int code() const { return code_; }

 private:
  int code_;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret's bytes, as stored; nothing when there is no such item. Throws SecretStoreError.
  virtual std::optional<std::string> read(const std::string& service, const std::string& account) = 0;
  // Replaces the secret of the matching item, which keeps its label; with no such item, creates
  // one with `label` in the default keyring. Throws SecretStoreError.
  virtual void save(const std::string& service, const std::string& account, const std::string& secret,
                    const std::string& label) = 0;
  // Removes the matching items; none is no failure. Throws SecretStoreError.
  virtual void remove(const std::string& service, const std::string& account) = 0;
  // Cuts short every call under way (a locked keyring's unlock prompt is dismissed); each fails.
  // Any thread. The caller gives up on a keyring that doesn't answer with this, so no worker waits
  // on it for ever.
  virtual void cancelPending() {}
};

// The Secret Service on the session bus (GNOME Keyring, KWallet...) through libsecret, under the
// schema "com.velm.Hearthwall.Password" with the string attributes "service" and "account".
std::shared_ptr<SecretStore> makeLibsecretStore();

}  // namespace hearthwall
