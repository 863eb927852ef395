/*
 * Keeps one secret per service and user, either in the desktop Secret Service through libsecret's
 * blocking password calls or in a map guarded by a mutex. Both names are attributes of one schema,
 * so lookup, store and clear address the same keyring item. The Secret Service store is handed out
 * only after a session with the service opens. Its failures carry the GError's message.
 */
#include "platform/credentials.hpp"

#include <map>
#include <mutex>
#include <utility>

#include <libsecret/secret.h>

#include "platform/glib_handle.hpp"

namespace orvella {
namespace {

// Both stores fail with this same text when nothing matches, so callers cannot tell them apart.
constexpr const char* kNoCredential = "no credential stored";

// Takes ownership of the error, so it is freed after its message is copied into the returned
// string.
std::string take_message(GError* raw_error) {
  GErrorPtr error(raw_error);
  return error->message;
}

// A password item in the default collection, found by its "service" and "user" attributes.
const SecretSchema* credential_schema() {
  // Built once on first use; the static keeps the pointer valid for every later libsecret call.
  // Attribute slots left zero by `s{}` end the attribute list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "ru.orvella.desktop.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Deleter for the returned password, so it is released through libsecret rather than plain free.
struct SecretPasswordFree {
  void operator()(gchar* secret) const { secret_password_free(secret); }
};

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::string, std::string> get(const std::string& service, const std::string& user) override {
    GError* error = nullptr;
    // The lookup returns null with no error when no item matches both attributes.
    std::unique_ptr<gchar, SecretPasswordFree> secret(secret_password_lookup_sync(
        credential_schema(), nullptr, &error, "service", service.c_str(), "user", user.c_str(), nullptr));
    // The error is checked first, so a failing service reports its own text rather than "no
    // credential stored".
    if (error != nullptr) return std::unexpected(take_message(error));
    if (!secret) return std::unexpected(kNoCredential);
    return std::string(secret.get());
  }

  std::expected<void, std::string> set(const std::string& service, const std::string& user,
                                       const std::string& secret) override {
    // The label is the item's visible name in the keyring, e.g. "Orvella device-token".
    const std::string label = service + " " + user;
    GError* error = nullptr;
    // Storing with the same attributes replaces the earlier item in the default collection.
    if (secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                   nullptr, &error, "service", service.c_str(), "user", user.c_str(), nullptr)) {
      return {};
    }
    if (error != nullptr) return std::unexpected(take_message(error));
    // A false result with no error still counts as a failure.
    return std::unexpected("the secret was not stored");
  }

  std::expected<void, std::string> remove(const std::string& service, const std::string& user) override {
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete.
    secret_password_clear_sync(credential_schema(), nullptr, &error, "service", service.c_str(), "user",
                               user.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_message(error));
    return {};
  }
};

// Each operation holds the mutex, so calls from any thread see a consistent map.
class MemoryStore final : public CredentialStore {
 public:
  std::expected<std::string, std::string> get(const std::string& service, const std::string& user) override {
    const std::lock_guard lock(mutex_);
    const auto it = secrets_.find({service, user});
    if (it == secrets_.end()) return std::unexpected(kNoCredential);
    return it->second;
  }

  std::expected<void, std::string> set(const std::string& service, const std::string& user,
                                       const std::string& secret) override {
    const std::lock_guard lock(mutex_);
    // operator[] inserts a new pair or overwrites the earlier secret.
    secrets_[{service, user}] = secret;
    return {};
  }

  std::expected<void, std::string> remove(const std::string& service, const std::string& user) override {
    const std::lock_guard lock(mutex_);
    // Erasing an absent key does nothing, which keeps remove from failing on a missing secret.
    secrets_.erase({service, user});
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_store() {
  // Opening a session is a round trip to the service: it fails when there is no session bus or
  // nothing on it answers as the Secret Service. The service object stays cached by libsecret.
  GError* raw_error = nullptr;
  GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
  // The error is wrapped only so that it is freed; its text is dropped and null is the only
  // signal.
  GErrorPtr error(raw_error);
  if (!service) return nullptr;
  // The store keeps no service object; its calls pass no service and let libsecret use the default
  // one.
  return std::make_unique<SecretServiceStore>();
}

std::unique_ptr<CredentialStore> memory_credential_store() { return std::make_unique<MemoryStore>(); }

}  // namespace orvella
