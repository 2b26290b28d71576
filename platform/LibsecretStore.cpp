#include <libsecret/secret.h>

#include "platform/SecretStore.h"

namespace hearthwall {

namespace {

const SecretSchema& schema() {
  static const SecretSchema value = {"com.velm.Hearthwall.Password",
                                     SECRET_SCHEMA_NONE,
                                     {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                     0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return value;
}

// Takes ownership of a GError and throws it as ours.
[[noreturn]] void fail(GError* error, const char* fallback) {
  const int code = error ? error->code : 0;
  const std::string message = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  throw SecretStoreError(code, message);
}

struct ValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueDeleter>;

class LibsecretStore final : public SecretStore {
 public:
  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    Value value(secret_password_lookup_binary_sync(&schema(), nullptr, &error, "service", service.c_str(), "account",
                                                   account.c_str(), nullptr));
    if (error) fail(error, "The secret could not be read.");
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
  }

  void save(const std::string& service, const std::string& account, const std::string& secret,
            const std::string& label) override {
    Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GHashTable* attributes =
        secret_attributes_build(&schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
    GError* error = nullptr;
    GList* found = secret_service_search_sync(nullptr, &schema(), attributes, SECRET_SEARCH_UNLOCK, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) fail(error, "The keyring could not be searched.");
    if (found != nullptr) {
      // An existing item keeps the label it was made with; only its secret changes.
      auto* item = static_cast<SecretItem*>(found->data);
      const gboolean stored = secret_item_set_secret_sync(item, value.get(), nullptr, &error);
      g_list_free_full(found, g_object_unref);
      if (!stored) fail(error, "The secret could not be stored.");
      return;
    }
    if (!secret_password_store_binary_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                           &error, "service", service.c_str(), "account", account.c_str(), nullptr)) {
      fail(error, "The secret could not be stored.");
    }
  }

  void remove(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    // FALSE without an error: there was nothing to remove.
    secret_password_clear_sync(&schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) fail(error, "The secret could not be removed.");
  }
};

}  // namespace

std::shared_ptr<SecretStore> makeLibsecretStore() { return std::make_shared<LibsecretStore>(); }

}  // namespace hearthwall
