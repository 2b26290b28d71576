/*
 * Stores router passwords in the secret store under one service name, keyed by account, and adopts
 * those saved under earlier service names. Store failures pass through one wrapper that turns them
 * into keyring errors, while an absent item is an empty result rather than an error.
 */
#include "Hearthwall/services/Keyring.h"

#include "base/UTF8.h"

namespace hearthwall {

namespace {

// Runs one secret-store call, turning its failure into the keyring's error.
template <class Call>
auto keyring(Call call) {
  // Only the store's own error is translated; other exceptions pass through. The deduced return
  // type lets the same wrapper serve calls that return nothing.
  try {
    return call();
  } catch (const SecretStoreError& error) {
    throw KeyringError::status(error.code(), error.message());
  }
}

}  // namespace

KeyringError KeyringError::status(int code, const std::string& storeMessage) {
  // An empty store message falls back to the number: code 5 gives "Keyring: error 5".
  return KeyringError(KeyringErrorKind::status, code,
                      "Keyring: " + (storeMessage.empty() ? "error " + std::to_string(code) : storeMessage));
}

KeyringError KeyringError::notAnswering() {
  return KeyringError(KeyringErrorKind::notAnswering, 0, "The keyring didn't answer: unlock it and try again");
}

void Keyring::save(const std::string& password, const std::string& account) const {
  keyring([&] { store_->save(std::string(service), account, password, "Hearthwall router (" + account + ")"); });
}

std::optional<std::string> Keyring::read(const std::string& account, std::string_view fromService) const {
  auto bytes = keyring([&] { return store_->read(std::string(fromService), account); });
  if (!bytes) return std::nullopt;
  return UTF8::decodeLossy(std::move(*bytes));
}

// A failure reading the current service is thrown on, not treated as absence, so earlier services
// are searched only when the item is truly missing. The first one found ends the search.
std::optional<std::string> Keyring::routerPassword(const std::string& account) const {
  if (auto current = read(account, service)) return current;
  for (const auto legacy : legacyServices) {
    std::optional<std::string> found;
    try {
      found = read(account, legacy);
    } catch (const KeyringError&) {
      continue;  // an earlier app's item that cannot be read is as good as none
    }
    if (!found) continue;
    // Saving comes before removal: if it throws, the earlier copy is still in place and the next
    // call can try again.
    save(*found, account);
    try {
      // Called without the wrapper, so the store's own error type reaches the catch below.
      store_->remove(std::string(legacy), account);
    } catch (const SecretStoreError&) {
      // Moved already; the earlier copy is only clutter.
    }
    return found;
  }
  return std::nullopt;
}

void Keyring::remove(const std::string& account) const {
  keyring([&] { store_->remove(std::string(service), account); });
}

}  // namespace hearthwall
