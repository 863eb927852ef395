// Secrets kept for the user by the system: the device token lives in the Secret Service (GNOME
// keyring, KWallet) through libsecret, never in a file. The device-token layer of the commands
// uses it; the headless bridge and tests may use the in-memory store instead.
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace orvella {

// One secret per (service, user). Every operation may be called from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret; fails with "no credential stored" when there is none (a locked or missing
  // keyring reads the same way), or with the store's text when the store fails.
  virtual std::expected<std::string, std::string> get(const std::string& service, const std::string& user) = 0;
  // Stores the secret, replacing an earlier one; fails with the store's text.
  virtual std::expected<void, std::string> set(const std::string& service, const std::string& user,
                                               const std::string& secret) = 0;
  // Deletes the secret; a secret that is not there is no failure.
  virtual std::expected<void, std::string> remove(const std::string& service, const std::string& user) = 0;
};

// The Secret Service store of the session bus, or null when no Secret Service can be reached.
std::unique_ptr<CredentialStore> secret_service_store();

// A store that keeps secrets in this process only, for runs without a Secret Service.
std::unique_ptr<CredentialStore> memory_credential_store();

}  // namespace orvella
