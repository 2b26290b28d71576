#include <libsecret/secret.h>

#include <mutex>
#include <set>

#include "platform/SecretStore.h"

namespace hearthwall {

namespace {

const SecretSchema& schema() {
  static const SecretSchema value = {"com.velm.Hearthwall.Password",
                                     SECRET_SCHEMA_NONE,
                                     {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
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

class LibsecretStore;

// One call's cancellable, known to the store while the call runs, so cancelPending() can cut it
// short from another thread (a GCancellable may be cancelled from any thread).
class PendingCall {
 public:
  explicit PendingCall(LibsecretStore& store);
  ~PendingCall();
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  GCancellable* cancellable() const { return cancellable_; }

 private:
  LibsecretStore& store_;
  GCancellable* cancellable_;
};

class LibsecretStore final : public SecretStore {
 public:
  void cancelPending() override {
    std::lock_guard lock(mutex_);
    for (GCancellable* call : pending_) g_cancellable_cancel(call);
  }

  void add(GCancellable* call) {
    std::lock_guard lock(mutex_);
    pending_.insert(call);
  }
  void drop(GCancellable* call) {
    std::lock_guard lock(mutex_);
    pending_.erase(call);
  }

  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    const PendingCall call(*this);
    Value value(secret_password_lookup_binary_sync(&schema(), call.cancellable(), &error, "service", service.c_str(),
                                                   "account", account.c_str(), nullptr));
    if (error) fail(error, "The secret could not be read.");
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
  }

  void save(const std::string& service, const std::string& account, const std::string& secret,
            const std::string& label) override {
    Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GHashTable* attributes = secret_attributes_build(&schema(), "service", service.c_str(), "account", account.c_str(),
                                                     nullptr);
    GError* error = nullptr;
    const PendingCall call(*this);
    GList* found = secret_service_search_sync(nullptr, &schema(), attributes, SECRET_SEARCH_UNLOCK, call.cancellable(),
                                              &error);
    g_hash_table_unref(attributes);
    if (error) fail(error, "The keyring could not be searched.");
    if (found != nullptr) {
      // An existing item keeps the label it was made with; only its secret changes.
      auto* item = static_cast<SecretItem*>(found->data);
      const gboolean stored = secret_item_set_secret_sync(item, value.get(), call.cancellable(), &error);
      g_list_free_full(found, g_object_unref);
      if (!stored) fail(error, "The secret could not be stored.");
      return;
    }
    if (!secret_password_store_binary_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                           call.cancellable(), &error, "service", service.c_str(), "account",
                                           account.c_str(), nullptr)) {
      fail(error, "The secret could not be stored.");
    }
  }

  void remove(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    const PendingCall call(*this);
    // FALSE without an error: there was nothing to remove.
    secret_password_clear_sync(&schema(), call.cancellable(), &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error) fail(error, "The secret could not be removed.");
  }

 private:
  std::mutex mutex_;
  std::set<GCancellable*> pending_;
};

PendingCall::PendingCall(LibsecretStore& store) : store_(store), cancellable_(g_cancellable_new()) {
  store_.add(cancellable_);
}

PendingCall::~PendingCall() {
  store_.drop(cancellable_);
  g_object_unref(cancellable_);
}

}  // namespace

std::shared_ptr<SecretStore> makeLibsecretStore() { return std::make_shared<LibsecretStore>(); }

}  // namespace hearthwall
